// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "console/console.h"
#include "support/memory_display.h"
#include "support/screen_check.h"
#include "support/scripted_keyboard.h"

namespace kestrobel::test {
namespace {

// Checks what Console does to the screen: writing, wrapping, scrolling, moving the cursor,
// choosing colours, changing the text mode and counting time. A test drives a console built on an
// in-memory display and a keyboard that gets no keys, then reads cells, cursor and colour back
// from the console's screen. The normal colour can be chosen per test because its background
// enters into the attributes that SetColour produces. Rows and columns count from 1, on 25 rows of
// 80 or 40 columns.
struct ConsoleScreenFixture {
  explicit ConsoleScreenFixture(std::uint8_t normalColour = 0x07)
      : console(display, keyboard, normalColour) {}
  // Members are built in the order of declaration, so display and keyboard have to come before the
  // console that receives them.
  MemoryDisplay display;
  ScriptedKeyboard keyboard;
  Console console;
};

struct WriteCase {
  const char* name;
  int x, y;
  std::string text;
  int cursorX, cursorY;
  bool scrolled;
};

class ConsoleWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ConsoleWrites, MoveTheCursorAndScrollAtTheBottom) {
  const WriteCase& c = GetParam();
  ConsoleScreenFixture f;
  // The marker starts on row 2, so after one scroll it is still visible, on row 1. On row 1 it
  // would be lost.
  f.console.MoveTo(1, 2);
  f.console.WriteText("M");
  f.console.MoveTo(static_cast<std::uint8_t>(c.x), static_cast<std::uint8_t>(c.y));
  f.console.WriteText(c.text);
  const Screen& s = f.console.screen();
  EXPECT_EQ(s.cursorX, c.cursorX);
  EXPECT_EQ(s.cursorY, c.cursorY);
  EXPECT_EQ(s.At(1, c.scrolled ? 1 : 2).ch, 'M');
}

// A row wraps as soon as its last cell is filled, not at the next character: 80 a's leave the
// cursor at (1, 2). From column 75, a to f fill the row, g and h go to the next one, and the
// cursor ends at column 3. For the same reason a character at (80, 25) scrolls at once.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleWrites,
    ::testing::Values(WriteCase{"Text", 1, 1, "abc", 4, 1, false},
                      WriteCase{"FullRowWrapsAtOnce", 1, 1, std::string(80, 'a'), 1, 2, false},
                      WriteCase{"WrapContinuesOnNextRow", 75, 10, "abcdefgh", 3, 11, false},
                      WriteCase{"CarriageReturn", 10, 5, "\r", 1, 5, false},
                      WriteCase{"LineFeedKeepsColumn", 10, 5, "\n", 10, 6, false},
                      WriteCase{"LineFeedOnLastRowScrolls", 10, 25, "\n", 10, 25, true},
                      WriteCase{"BackspaceMovesLeft", 5, 5, "\b\b", 3, 5, false},
                      WriteCase{"BackspaceStopsAtColumnOne", 2, 5, "\b\b\b", 1, 5, false},
                      WriteCase{"BellDoesNotMove", 3, 3, "\a", 3, 3, false},
                      WriteCase{"LastCellOfRow24DoesNotScroll", 80, 24, "x", 1, 25, false},
                      WriteCase{"LastCellOfScreenScrolls", 80, 25, "x", 1, 25, true},
                      WriteCase{"LineEndOnLastRowScrolls", 40, 25, "\r\n", 1, 25, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleScreen, ScrollMovesRowsUpAndBlanksTheLastInTheCurrentColour) {
  ConsoleScreenFixture f;
  f.console.MoveTo(1, 1);
  f.console.WriteText("first");
  f.console.MoveTo(1, 25);
  f.console.WriteText("last");
  f.console.SetColour(2);
  // Colour 2 is set after "last" was written, so the new bottom row shows which colour the scroll
  // uses: 0x02 in each cell, not the normal 0x07.
  f.console.WriteLineEnd();
  const Screen& s = f.console.screen();
  EXPECT_EQ(TextAt(s, 1, 24, 4), "last");
  EXPECT_TRUE(RowBlank(s, 1));  // "first" scrolled off
  for (int x = 1; x <= 80; ++x) {
    EXPECT_EQ(s.At(x, 25), (Cell{' ', 0x02})) << x;
  }
}

TEST(ConsoleScreen, ScrolledOutCharacterLandsAtTheEndOfRow24) {
  ConsoleScreenFixture f;
  f.console.MoveTo(80, 25);
  f.console.WriteChar('x');
  EXPECT_EQ(f.console.screen().At(80, 24).ch, 'x');
  EXPECT_TRUE(RowBlank(f.console.screen(), 25));
}

TEST(ConsoleScreen, EveryCodeButFourControlsIsDrawn) {
  for (int c = 0; c < 256; ++c) {
    // Bell, backspace, line feed and carriage return act instead of being drawn. The other codes
    // below 32, and 0, are drawn like letters.
    if (c == 7 || c == 8 || c == 10 || c == 13) continue;
    ConsoleScreenFixture f;
    f.console.MoveTo(5, 5);
    f.console.WriteChar(static_cast<std::uint8_t>(c));
    EXPECT_EQ(f.console.screen().At(5, 5).ch, c);
    // The cursor check also covers codes that look like an empty cell, such as the space, where
    // the cell alone would prove nothing.
    EXPECT_EQ(f.console.screen().cursorX, 6) << c;
  }
}

TEST(ConsoleScreen, MoveToOffScreenLeavesTheCursor) {
  struct Case {
    int columns, x, y;
    bool moves;
  };
  // A position outside the current mode is ignored as a whole, not clamped: (5, 26) changes
  // neither column nor row. The right limit follows the mode, so column 41 is refused in 40
  // columns.
  for (Case c : {Case{80, 0, 5, false}, Case{80, 81, 5, false}, Case{80, 5, 0, false},
                 Case{80, 5, 26, false}, Case{80, 80, 25, true}, Case{80, 1, 1, true},
                 Case{40, 41, 1, false}, Case{40, 40, 25, true}}) {
    SCOPED_TRACE(::testing::Message() << c.columns << ": " << c.x << "," << c.y);
    ConsoleScreenFixture f;
    f.console.SetTextMode(c.columns);
    f.console.MoveTo(7, 9);
    f.console.MoveTo(static_cast<std::uint8_t>(c.x), static_cast<std::uint8_t>(c.y));
    EXPECT_EQ(f.console.screen().cursorX, c.moves ? c.x : 7);
    EXPECT_EQ(f.console.screen().cursorY, c.moves ? c.y : 9);
  }
}

TEST(ConsoleScreen, ColourNumbersGiveAttributesOnTheNormalBackground) {
  struct Case {
    std::uint8_t normal;
    std::uint8_t n;
    std::uint8_t attr;
  };
  // The low four bits of the number give the foreground, a number above 15 adds blink (0x80), and
  // the background comes from bits 4 to 6 of the normal colour. So 140 on 0x17 gives 0x80 + 0x10 +
  // 0x0C = 0x9C, and 12 on 0x97 gives 0x1C without blink.
  for (Case c : {Case{0x07, 0, 0x00}, Case{0x07, 7, 0x07}, Case{0x07, 15, 0x0F},
                 Case{0x07, 140, 0x8C}, Case{0x07, 16, 0x80}, Case{0x07, 31, 0x8F},
                 Case{0x17, 14, 0x1E}, Case{0x17, 140, 0x9C}, Case{0x97, 12, 0x1C}}) {
    SCOPED_TRACE(::testing::Message() << int{c.normal} << " " << int{c.n});
    ConsoleScreenFixture f(c.normal);
    f.console.SetColour(c.n);
    f.console.WriteText("ab");
    EXPECT_EQ(f.console.screen().At(1, 1).attr, c.attr);
    EXPECT_EQ(f.console.screen().At(2, 1).attr, c.attr);
    // The screen keeps the number as it was given, not the attribute made from it.
    EXPECT_EQ(f.console.screen().colour, c.n);
  }
}

// The top bit is cleared when the console is built, 0x9E to 0x1E. Until a colour is set, the
// current colour is this whole attribute, background included.
TEST(ConsoleScreen, NormalColourLosesItsBlinkBit) {
  ConsoleScreenFixture f(0x9E);
  EXPECT_EQ(f.console.normalColour(), 0x1E);
  EXPECT_EQ(f.console.screen().colour, 0x1E);
  f.console.WriteText("a");
  EXPECT_EQ(f.console.screen().At(1, 1).attr, 0x1E);
}

TEST(ConsoleScreen, SetColourChangesNothingOnTheScreen) {
  ConsoleScreenFixture f;
  f.console.WriteText("ab");
  const Screen before = f.console.screen();
  f.console.SetColour(140);
  EXPECT_EQ(f.console.screen().cells, before.cells);
  EXPECT_EQ(f.console.screen().cursorX, before.cursorX);
}

TEST(ConsoleScreen, ClearScreenFillsWithTheCurrentColour) {
  ConsoleScreenFixture f(0x17);
  f.console.WriteText("junk");
  f.console.MoveTo(30, 20);
  f.console.SetColour(140);
  f.console.ClearScreen();
  const Screen& s = f.console.screen();
  // Fatal, so a wrong fill stops at the first bad cell instead of reporting up to 2000 of them.
  for (const Cell& cell : s.cells) ASSERT_EQ(cell, (Cell{' ', 0x9C}));
  EXPECT_EQ(s.cursorX, 1);
  EXPECT_EQ(s.cursorY, 1);
  EXPECT_EQ(s.colour, 140);
}

TEST(ConsoleScreen, FortyColumnModeClearsAndResetsTheColour) {
  ConsoleScreenFixture f(0x17);
  f.console.WriteText("junk");
  f.console.SetColour(12);
  f.console.SetTextMode(40);
  // A reference to the live screen, so the later checks through s see each following write and
  // mode change.
  const Screen& s = f.console.screen();
  EXPECT_EQ(s.columns, 40);
  ASSERT_EQ(s.cells.size(), 40u * 25u);
  // The mode change clears to 0x07 whatever the normal colour is, while the current colour returns
  // to the normal 0x17. Cleared cells and text written afterwards therefore differ in attribute.
  for (const Cell& cell : s.cells) ASSERT_EQ(cell, (Cell{' ', 0x07}));
  EXPECT_EQ(s.colour, 0x17);
  EXPECT_EQ(s.cursorX, 1);

  f.console.MoveTo(1, 11);
  f.console.WriteText(std::string(39, 'a'));
  EXPECT_EQ(s.cursorX, 40);
  EXPECT_EQ(s.cursorY, 11);
  EXPECT_EQ(s.At(1, 11).attr, 0x17);
  f.console.WriteText("bc");  // b fills column 40, c wraps
  EXPECT_EQ(s.At(40, 11).ch, 'b');
  EXPECT_EQ(s.At(1, 12).ch, 'c');
  EXPECT_EQ(s.cursorX, 2);
  EXPECT_EQ(s.cursorY, 12);

  f.console.SetTextMode(80);
  EXPECT_EQ(s.columns, 80);
  EXPECT_EQ(s.cells.size(), 80u * 25u);
  EXPECT_TRUE(RowBlank(s, 11));
}

// The 40 z's fill the bottom row and scroll it to row 24 before y is written. A scroll that still
// reckoned with 80 cells a row would leave the z's in the wrong place.
TEST(ConsoleScreen, FortyColumnScrollMovesWholeRows) {
  ConsoleScreenFixture f;
  f.console.SetTextMode(40);
  f.console.MoveTo(1, 25);
  f.console.WriteText(std::string(40, 'z') + "y");
  const Screen& s = f.console.screen();
  EXPECT_EQ(s.RowText(24), std::string(40, 'z'));
  EXPECT_EQ(TextAt(s, 1, 25, 2), "y ");
}

TEST(ConsoleScreen, RawAttributeSetsBackgroundAndBlink) {
  ConsoleScreenFixture f;
  // The attribute is used as given: its background 4 replaces the normal one, which SetColour
  // would have kept.
  f.console.SetAttribute(0x4E);
  f.console.WriteText("a");
  EXPECT_EQ(f.console.screen().At(1, 1).attr, 0x4E);
  EXPECT_EQ(f.console.screen().colour, 0x4E);
  f.console.WriteLineEnd();
  f.console.ClearScreen();
  EXPECT_EQ(f.console.screen().At(80, 25).attr, 0x4E);
}

TEST(ConsoleScreen, TextKeepingColourTakesTheColourOfItsCells) {
  ConsoleScreenFixture f;
  f.console.SetColour(0);
  // Colour 0 on the normal background gives attribute 0x00 in all cells, so text that keeps the
  // colour of such a cell is drawn but cannot be seen.
  f.console.ClearScreen();
  f.console.MoveTo(1, 2);
  f.console.SetColour(12);
  f.console.WriteText("red");
  f.console.MoveTo(1, 2);
  // Must not show up in any cell: a to c keep the 12 of "red", while d and the x on the next row
  // take the 0 of the cleared screen.
  f.console.SetColour(15);
  f.console.WriteTextKeepingColour("abcd\r\nx");
  const Screen& s = f.console.screen();
  EXPECT_EQ(TextAt(s, 1, 2, 4), "abcd");
  EXPECT_EQ(ColourAt(s, 1, 2), 12);
  EXPECT_EQ(ColourAt(s, 3, 2), 12);
  EXPECT_EQ(ColourAt(s, 4, 2), 0);  // hidden, as the cell was
  EXPECT_EQ(s.At(1, 3), (Cell{'x', 0x00}));
  EXPECT_EQ(s.cursorX, 2);
  EXPECT_EQ(s.cursorY, 3);
}

TEST(ConsoleScreen, WriteNumberInDecimal) {
  struct Case {
    long n;
    std::string text;
  };
  // LONG_MIN has no positive counterpart in a long, so a conversion that first negates the number
  // would overflow.
  for (const Case& c : {Case{0, "0"}, Case{7, "7"}, Case{-1, "-1"}, Case{1024, "1024"},
                        Case{-32768, "-32768"}, Case{LONG_MIN, std::to_string(LONG_MIN)}}) {
    ConsoleScreenFixture f;
    f.console.WriteNumber(c.n);
    EXPECT_EQ(TextAt(f.console.screen(), 1, 1, c.text.size() + 1), c.text + " ");
    EXPECT_EQ(f.console.screen().cursorX, static_cast<int>(c.text.size()) + 1);
  }
}

TEST(ConsoleScreen, BeepAndDelayCountTime) {
  ConsoleScreenFixture f;
  f.console.Beep();
  f.console.Delay(250);
  f.console.Beep();
  const Screen& s = f.console.screen();
  EXPECT_EQ(s.beeps, 2);
  // A beep lasts 100 ms and counts as a delay of its own: 100 + 250 + 100 = 450.
  EXPECT_EQ(s.clockMs, 450);
  EXPECT_EQ(f.display.bells, 2);
  EXPECT_EQ(f.display.slept, 450u);
  // Each delay is shown before it is waited, its time already counted.
  std::vector<long long> clocks;
  for (const auto& shown : f.display.shown) {
    EXPECT_EQ(shown.moment, ShowMoment::Delay);
    clocks.push_back(shown.screen.clockMs);
  }
  EXPECT_EQ(clocks, (std::vector<long long>{100, 350, 450}));
}

// Unlike Beep, the bell character adds no time and leaves no gap in the text, whether it comes
// through WriteText or WriteChar. It still counts as a beep and rings the display.
TEST(ConsoleScreen, BellCharacterRingsWithoutTime) {
  ConsoleScreenFixture f;
  f.console.WriteText("a\ab");
  f.console.WriteChar(7);
  const Screen& s = f.console.screen();
  EXPECT_EQ(TextAt(s, 1, 1, 3), "ab ");
  EXPECT_EQ(s.beeps, 2);
  EXPECT_EQ(f.display.bells, 2);
  EXPECT_EQ(s.clockMs, 0);
  EXPECT_EQ(f.display.slept, 0u);
}

}  // namespace
}  // namespace kestrobel::test
