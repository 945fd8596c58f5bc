// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/picture_display.h"

#include <algorithm>

namespace kestrobel {

namespace {

// Draws a box of centred text in the middle of the screen and waits for a key. The prompt for the
// key counts as one of the lines, so it takes part in the sizing. The width follows the longest
// line up to what the console's columns allow.
constexpr char kTopLeft = '\xC9';
constexpr char kTopRight = '\xBB';
constexpr char kBottomLeft = '\xC8';
constexpr char kBottomRight = '\xBC';
constexpr char kAcross = '\xCD';
constexpr char kDown = '\xBA';
constexpr const char* kKeyLine = "Press any key";

}  // namespace

void ShowPicture(Console& console, std::uint8_t attribute, const std::vector<std::string>& lines) {
  std::vector<std::string> shown = lines;
  shown.push_back("");
  shown.push_back(kKeyLine);

  const int columns = console.screen().columns;
  std::size_t longest = 0;
  for (const std::string& line : shown) longest = std::max(longest, line.size());
  // Two blanks go on each side of the longest line and two columns to the frame: 30 characters on
  // 80 columns give inner 34 and left 23.
  const int inner = std::min(static_cast<int>(longest) + 4, columns - 2);
  const int left = (columns - inner - 2) / 2 + 1;
  const int rows = static_cast<int>(shown.size()) + 2;
  const int top = (25 - rows - 2) / 2 + 1;

  console.SetAttribute(attribute);
  console.ClearScreen();
  console.MoveTo(left, top);
  console.WriteText(kTopLeft + std::string(inner, kAcross) + kTopRight);
  for (int row = 1; row <= rows; ++row) {
    // The first and last rows inside the frame stay blank, so row 2 shows the first line.
    const std::string& line = row >= 2 && row <= rows - 1 ? shown[row - 2] : std::string();
    const std::string text = line.substr(0, inner);
    const int pad = (inner - static_cast<int>(text.size())) / 2;
    std::string content = std::string(pad, ' ') + text;
    content.resize(inner, ' ');
    console.MoveTo(left, top + row);
    console.WriteText(kDown + content + kDown);
  }
  console.MoveTo(left, top + rows + 1);
  console.WriteText(kBottomLeft + std::string(inner, kAcross) + kBottomRight);
  console.WaitForKey();
}

}  // namespace kestrobel
