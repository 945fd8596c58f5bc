// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "console/screen_writer.h"

#include <algorithm>
#include <cstddef>

#include "console/control_codes.h"

namespace kestrobel {

namespace {

// The attribute a text-mode switch clears the screen with: light grey on black.
constexpr std::uint8_t kModeClearAttribute = 0x07;
constexpr std::uint8_t kBlinkBit = 0x80;

}  // namespace

// The member order in the class matters here: normalColour_ is declared before attr_, so attr_
// starts from the value with blink already dropped. A start attribute of 0x87 gives 0x07 in both.
ScreenWriter::ScreenWriter(std::uint8_t normalColour)
    : normalColour_(normalColour & ~kBlinkBit), attr_(normalColour_) {
  screen_.colour = normalColour_;
}

void ScreenWriter::Clear() {
  for (Cell& cell : screen_.cells) cell = Cell{' ', attr_};
  screen_.cursorX = 1;
  screen_.cursorY = 1;
}

void ScreenWriter::MoveTo(std::uint8_t x, std::uint8_t y) {
  if (x < 1 || x > screen_.columns || y < 1 || y > Screen::kRows) return;
  screen_.cursorX = x;
  screen_.cursorY = y;
}

void ScreenWriter::SetColour(std::uint8_t n) {
  screen_.colour = n;
  // With a normal colour of 0x17, colour number 20 gives 0x10 | 0x04 | 0x80 = 0x94: the blue
  // background stays, the foreground is 4, and blink is on because 20 is at least 16.
  attr_ =
      static_cast<std::uint8_t>((normalColour_ & 0x70) | (n & 0x0F) | (n >= 16 ? kBlinkBit : 0));
}

void ScreenWriter::SetAttribute(std::uint8_t attr) {
  screen_.colour = attr;
  attr_ = attr;
}

void ScreenWriter::SetTextMode(int columns) {
  screen_.columns = columns == 40 ? 40 : 80;
  // At() uses `columns` as its row stride, so the cell vector must be resized whenever the column
  // count changes.
  screen_.cells.assign(screen_.columns * Screen::kRows, Cell{' ', kModeClearAttribute});
  screen_.cursorX = 1;
  screen_.cursorY = 1;
  screen_.colour = normalColour_;
  attr_ = normalColour_;
}

void ScreenWriter::ScrollUp() {
  const auto rowLength = static_cast<std::ptrdiff_t>(screen_.columns);
  auto& cells = screen_.cells;
  // The ranges overlap, which std::copy allows because the destination starts before the source.
  std::copy(cells.begin() + rowLength, cells.end(), cells.begin());
  std::fill(cells.end() - rowLength, cells.end(), Cell{' ', attr_});
}

// Moves the cursor one row down, scrolling the screen instead at the bottom.
void ScreenWriter::LineDown() {
  if (screen_.cursorY == Screen::kRows) {
    ScrollUp();
  } else {
    ++screen_.cursorY;
  }
}

bool ScreenWriter::Put(std::uint8_t c, bool keepColour) {
  switch (c) {
    case kCr:
      screen_.cursorX = 1;
      return false;
    case kLf:
      LineDown();
      return false;
    case kBackspace:
      if (screen_.cursorX > 1) --screen_.cursorX;
      return false;
    case kBell:
      CountBeep();
      return true;
    default:
      break;
  }
  Cell& cell = screen_.At(screen_.cursorX, screen_.cursorY);
  cell.ch = c;
  if (!keepColour) cell.attr = attr_;
  // The wrap happens as soon as the last column is drawn, so the cursor is back on a valid cell
  // before the next At(). A glyph at column 80 of row 25 therefore scrolls the screen at once.
  if (++screen_.cursorX > screen_.columns) {
    screen_.cursorX = 1;
    LineDown();
  }
  return false;
}

}  // namespace kestrobel
