// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/intro_program.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/stand_in_screen.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

TEST(IntroProgramTest, ShowsItsPictureInItsOwnColoursUntilAKey) {
  SystemFixture f;
  PrepareToolScreen(f.console);
  f.keyboard.Type("x");
  IntroProgram(f.disk, f.console, " ");
  const auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), 1u);
  const std::string text = ScreenText(waits[0]);
  EXPECT_NE(text.find("Press any key"), std::string::npos);
  EXPECT_NE(text.find("Start Windows 95"), std::string::npos);
  EXPECT_EQ(text.find("Please Wait"), std::string::npos);
  // Bits 4 to 6 of an attribute hold the background colour, so 0x07, grey on black, would fail
  // here.
  for (const Cell& cell : waits[0].cells) ASSERT_NE(cell.attr & 0x70, 0) << "a cell left black";
  // The title is drawn in full blocks of several colours.
  std::set<int> blockColours;
  for (const Cell& cell : waits[0].cells) {
    // 0xDB is the full block, which hides its background; only the low four bits, the foreground,
    // show as its colour.
    if (cell.ch == 0xDB) blockColours.insert(cell.attr & 0x0F);
  }
  EXPECT_GE(blockColours.size(), 3u);
  // Nothing scrolled: the title's top row is still on row 3.
  EXPECT_NE(waits[0].RowText(3).find('\xDB'), std::string::npos);
  EXPECT_EQ(waits[0].RowText(1), std::string(80, ' '));
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

TEST(IntroProgramTest, ReturnsTheScreenTo80By25TextMode) {
  // Starting from 40 columns shows that the 80-column result does not merely survive from the
  // caller.
  for (int columns : {80, 40}) {
    SCOPED_TRACE(columns);
    SystemFixture f;
    f.console.SetTextMode(columns);
    f.console.SetColour(14);
    f.console.WriteText("left over");
    f.keyboard.Type("x");
    IntroProgram(f.disk, f.console, " ");
    const Screen& s = f.screen();
    EXPECT_EQ(s.columns, 80);
    ASSERT_EQ(s.cells.size(), 80u * 25u);
    for (const Cell& cell : s.cells) ASSERT_EQ(cell, (Cell{' ', 0x07}));
    EXPECT_EQ(s.cursorX, 1);
    EXPECT_EQ(s.cursorY, 1);
    EXPECT_EQ(s.beeps, 0);
    // No simulated time may pass: the picture waits for its key, not for a delay.
    EXPECT_EQ(s.clockMs, 0);
  }
}

// The key is read directly: the typed line after it is the next answer.
TEST(IntroProgramTest, ItsKeyNeverReachesATypedLine) {
  SystemFixture f;
  // The first newline dismisses the picture; left unread, it would come before the 2.
  f.keyboard.Type("\n2\n");
  IntroProgram(f.disk, f.console, " ");
  EXPECT_EQ(f.console.ReadKeyChar(), '2');
}

}  // namespace
}  // namespace kestrobel::test
