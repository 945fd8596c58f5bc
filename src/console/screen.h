// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrobel {

/// One character cell: a code page 437 character and its colour attribute
/// (foreground in the low nibble, background in bits 4-6, blink 0x80).
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

/// The text screen as plain data, together with the console's counters that
/// a snapshot reports. Positions are (column, row), counted from 1.
struct Screen {
  static constexpr int kRows = 25;
  int columns = 80;  // 80 or 40
  std::vector<Cell> cells = std::vector<Cell>(80 * kRows);
  int cursorX = 1;
  int cursorY = 1;
  int colour = 7;          // the current colour number as last set (0-255)
  int beeps = 0;           // beeps sounded so far
  long long clockMs = 0;   // sum of all delays so far, each beep's 100 ms included

  Cell& At(int x, int y) { return cells[(y - 1) * columns + (x - 1)]; }
  const Cell& At(int x, int y) const { return cells[(y - 1) * columns + (x - 1)]; }
  /// The characters of row y as CP437 bytes, `columns` of them.
  std::string RowText(int y) const {
    std::string row;
    for (int x = 1; x <= columns; ++x) row += static_cast<char>(At(x, y).ch);
    return row;
  }
};

}  // namespace kestrobel
