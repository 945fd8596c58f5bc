// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <string>

#include "console/screen.h"

namespace kestrobel::test {

/// `length` characters of row y from column x, as CP437 bytes.
inline std::string TextAt(const Screen& screen, int x, int y, int length) {
  return screen.RowText(y).substr(x - 1, length);
}

/// The foreground colour (0-15) of a cell, with 0x80 added when it blinks.
inline int ColourAt(const Screen& screen, int x, int y) {
  std::uint8_t attr = screen.At(x, y).attr;
  return (attr & 0x0F) | (attr & 0x80);
}

/// True when row y holds only blanks.
inline bool RowBlank(const Screen& screen, int y) {
  return screen.RowText(y).find_first_not_of(' ') == std::string::npos;
}

}  // namespace kestrobel::test
