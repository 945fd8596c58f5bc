// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "console/block_frame.h"

namespace kestrobel {

namespace {

constexpr std::uint8_t kFullBlock = 219;

}  // namespace

void DrawBlockFrame(Console& console, std::uint8_t top, std::uint8_t bottom) {
  for (std::uint8_t x = 1; x <= 80; ++x) {
    console.MoveTo(x, top);
    console.WriteChar(kFullBlock);
    // In row 25 the glyph at column 80 wraps and scrolls the screen up.
    console.MoveTo(x, bottom);
    console.WriteChar(kFullBlock);
  }
  for (std::uint8_t y = top; y <= bottom; ++y) {
    console.MoveTo(1, y);
    console.WriteChar(kFullBlock);
    console.WriteChar(kFullBlock);
    console.MoveTo(79, y);
    console.WriteChar(kFullBlock);
    console.WriteChar(kFullBlock);
  }
}

}  // namespace kestrobel
