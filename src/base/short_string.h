// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <string>

namespace kestrobel {

/// The longest string the system keeps; a longer result is cut to this.
inline constexpr std::size_t kMaxString = 255;

/// Returns `s` cut to `max` characters (255 unless told otherwise).
inline std::string CutString(std::string s, std::size_t max = kMaxString) {
  if (s.size() > max) s.resize(max);
  return s;
}

}  // namespace kestrobel
