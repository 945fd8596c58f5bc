// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/intro_program.h"

#include <array>
#include <cstdint>
#include <string>

namespace kestrobel {

namespace {

constexpr char kBlock = '\xDB';      // full block
constexpr char kShade = '\xB1';      // medium shade
constexpr char kSquare = '\xDF';     // upper half block
constexpr char kLowerHalf = '\xDC';  // lower half block

// The product's name in letters five cells high: '#' is a block.
constexpr int kLetterRows = 5;
constexpr std::array<std::array<const char*, kLetterRows>, 9> kTitle = {{
    {"#  #", "# # ", "##  ", "# # ", "#  #"},  // K
    {"####", "#   ", "### ", "#   ", "####"},  // E
    {" ###", "#   ", " ## ", "   #", "### "},  // S
    {"####", " ## ", " ## ", " ## ", " ## "},  // T
    {"### ", "#  #", "### ", "# # ", "#  #"},  // R
    {" ## ", "#  #", "#  #", "#  #", " ## "},  // O
    {"### ", "#  #", "### ", "#  #", "### "},  // B
    {"####", "#   ", "### ", "#   ", "####"},  // E
    {"#   ", "#   ", "#   ", "#   ", "####"},  // L
}};
// Each letter in its own bright colour, on the blue sky.
constexpr std::array<std::uint8_t, 9> kLetterColours = {0x1E, 0x1C, 0x1D, 0x1B, 0x1A,
                                                        0x1E, 0x1C, 0x1D, 0x1B};
constexpr int kLetterWidth = 4;
constexpr int kTitleTop = 3;

void DrawTitle(Console& console) {
  const int width = static_cast<int>(kTitle.size()) * (kLetterWidth + 2) - 2;
  const int left = (80 - width) / 2 + 1;
  for (std::size_t letter = 0; letter < kTitle.size(); ++letter) {
    const int x = left + static_cast<int>(letter) * (kLetterWidth + 2);
    for (int row = 0; row < kLetterRows; ++row) {
      const std::string pattern = kTitle[letter][row];
      for (int col = 0; col < kLetterWidth; ++col) {
        if (pattern[col] != '#') continue;
        console.SetAttribute(kLetterColours[letter]);
        console.MoveTo(x + col, kTitleTop + row);
        console.WriteChar(static_cast<std::uint8_t>(kBlock));
      }
    }
  }
}

// A little start-up menu, as the PC will show it at boot.
void DrawBootMenu(Console& console) {
  constexpr int kLeft = 24;
  constexpr int kTop = 12;
  constexpr int kWidth = 32;
  const std::array<const char*, 3> items = {"1. Start Windows 95", "2. Start Windows 3.1",
                                            "3. Start Dos"};
  console.SetAttribute(0x70);
  for (int row = 0; row < 6; ++row) {
    console.MoveTo(kLeft, kTop + row);
    console.WriteText(std::string(kWidth, ' '));
  }
  console.SetAttribute(0x74);
  console.MoveTo(kLeft + 2, kTop);
  console.WriteText("Startup Menu");
  for (std::size_t i = 0; i < items.size(); ++i) {
    console.SetAttribute(i == 0 ? 0x1F : 0x70);
    console.MoveTo(kLeft + 3, kTop + 2 + static_cast<int>(i));
    std::string item = items[i];
    item.resize(kWidth - 6, ' ');
    console.WriteText(item);
  }
  // Its shadow, shaded into the sky.
  console.SetAttribute(0x10);
  for (int row = 1; row <= 6; ++row) {
    console.MoveTo(kLeft + kWidth, kTop + row);
    console.WriteText(std::string(2, kShade));
  }
  console.MoveTo(kLeft + 2, kTop + 6);
  console.WriteText(std::string(kWidth, kShade));
}

// The blue sky over green hills; the ground reaches the last cell, which
// only a clear can paint without scrolling.
void DrawLandscape(Console& console) {
  console.SetAttribute(0x22);
  console.ClearScreen();
  console.SetAttribute(0x1F);
  for (int row = 1; row <= 20; ++row) {
    console.MoveTo(1, row);
    console.WriteText(std::string(80, ' '));
  }
  console.SetAttribute(0x12);
  console.MoveTo(1, 21);
  std::string hills;
  for (int x = 0; x < 80; ++x) hills += (x / 7) % 2 == 0 ? kLowerHalf : ' ';
  console.WriteText(hills);
}

// The texts around the picture.
void DrawCaptions(Console& console) {
  console.SetAttribute(0x2E);
  console.MoveTo(34, 23);
  console.WriteText("Press any key");
  // The picture file's own caption, as the viewer shows it.
  console.SetAttribute(0x2A);
  console.MoveTo(2, 25);
  console.WriteText("INTRO.EXE");
  console.SetAttribute(0x1E);
  console.MoveTo(28, 9);
  console.WriteText("Windows 95 ");
  console.WriteChar(static_cast<std::uint8_t>(kSquare));
  console.WriteText(" Windows 3.1 ");
  console.WriteChar(static_cast<std::uint8_t>(kSquare));
  console.WriteText(" DOS");
}

}  // namespace

void IntroProgram(Disk&, Console& console, std::string_view) {
  console.SetTextMode(80);
  DrawLandscape(console);
  DrawTitle(console);
  DrawBootMenu(console);
  DrawCaptions(console);
  console.MoveTo(1, 1);
  console.WaitForKey();
  console.SetTextMode(80);
}

}  // namespace kestrobel
