// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/screen.h"
#include "programs/stand_in.h"
#include "support/system_fixture.h"

namespace kestrobel::test {

/// The screen a started tool finds: cleared in colour 0, the notice in
/// colour 15 at (32, 11), the colour 0 again and the cursor behind the notice.
inline void PrepareToolScreen(Console& console) {
  console.SetColour(0);
  console.ClearScreen();
  console.MoveTo(32, 11);
  console.SetColour(15);
  console.WriteText("Please Wait......");
  console.SetColour(0);
}

/// True when no cell but the 17 of the notice has a visible foreground.
inline bool OnlyNoticeVisible(const Screen& screen) {
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= screen.columns; ++x) {
      bool notice = y == 11 && x >= 32 && x < 49;
      if (!notice && (screen.At(x, y).attr & 0x0F) != 0) return false;
    }
  }
  return screen.RowText(11).substr(31, 17) == "Please Wait......";
}

/// Everything on the screen as one text, row after row, so that a line
/// that wrapped reads as it was written.
inline std::string ScreenText(const Screen& screen) {
  std::string text;
  for (int y = 1; y <= Screen::kRows; ++y) text += screen.RowText(y);
  return text;
}

/// Runs a closing picture's stand-in on a started tool's screen and checks
/// that it shows its own display (naming `name`, no cell left black) until
/// one key, read directly, and leaves that display standing.
inline void ExpectClosingPicture(StandIn program, const std::string& name) {
  SystemFixture f;
  PrepareToolScreen(f.console);
  f.keyboard.Type("\n2\n");
  program(f.disk, f.console, " ");
  const auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), 1u);
  const std::string text = ScreenText(waits[0]);
  EXPECT_NE(text.find(name), std::string::npos);
  EXPECT_NE(text.find("Press any key"), std::string::npos);
  EXPECT_EQ(text.find("Please Wait"), std::string::npos);
  for (const Cell& cell : waits[0].cells) ASSERT_NE(cell.attr & 0x70, 0) << "a cell left black";
  EXPECT_EQ(f.screen().cells, waits[0].cells);
  EXPECT_EQ(f.screen().beeps, 0);
  EXPECT_EQ(f.screen().clockMs, 0);
  EXPECT_EQ(f.console.ReadKeyChar(), '2');
}

}  // namespace kestrobel::test
