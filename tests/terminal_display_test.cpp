// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/terminal_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/wrap_text.h"

namespace kestrobel::test {
namespace {

Screen Blank(int columns) {
  Screen screen;
  screen.columns = columns;
  screen.cells.assign(columns * Screen::kRows, Cell{});
  return screen;
}

std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    rows.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return rows;
}

TEST(AnsiScreenText, ColoursAndGlyphs) {
  Screen screen = Blank(80);
  screen.At(1, 1) = {'A', 0x0E};  // yellow
  screen.At(2, 1) = {219, 0x8C};  // blinking light red full block
  screen.At(3, 1) = {16, 0x1F};   // white on blue triangle
  screen.At(4, 1) = {'b', 0x06};  // brown
  screen.At(5, 1) = {'c', 0x06};  // same colour, no new sequence
  std::vector<std::string> rows = Rows(AnsiScreenText(screen, 1));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0],
            "\x1b[0;93;40mA\x1b[0;91;40;5m\xe2\x96\x88\x1b[0;97;44m\xe2\x96\xba"
            "\x1b[0;33;40mbc\x1b[0;37;40m" +
                std::string(75, ' ') + "\x1b[0m");
}

TEST(AnsiScreenText, RowsDownToTheCursorOrTheLastShown) {
  struct Case {
    const char* name;
    int cursorY;
    int markY;  // a row that shows something, 0 for none
    Cell mark;
    std::size_t rows;
  };
  for (const Case& c : {
           Case{"BlankScreen", 1, 0, {}, 1},
           Case{"CursorLower", 11, 3, {'x', 0x07}, 11},
           Case{"TextLower", 11, 22, {'x', 0x07}, 22},
           Case{"BackgroundShows", 2, 25, {' ', 0x10}, 25},
           Case{"InvisibleTextStillCounts", 1, 9, {'h', 0x00}, 9},
       }) {
    SCOPED_TRACE(c.name);
    Screen screen = Blank(80);
    screen.cursorY = c.cursorY;
    if (c.markY != 0) screen.At(40, c.markY) = c.mark;
    EXPECT_EQ(Rows(AnsiScreenText(screen, 1)).size(), c.rows);
  }
}

TEST(AnsiScreenText, FortyColumnsTwiceAsWide) {
  Screen screen = Blank(40);
  screen.At(1, 1) = {'T', 0x06};
  screen.At(40, 1) = {'.', 0x06};
  std::vector<std::string> rows = Rows(AnsiScreenText(screen, 2));
  ASSERT_EQ(rows.size(), 1u);
  std::string expected =
      "\x1b[0;33;40mT \x1b[0;37;40m" + std::string(38 * 2, ' ') + "\x1b[0;33;40m. \x1b[0m";
  EXPECT_EQ(rows[0], expected);
}

TEST(TerminalSizeRequest, OnlyWhenTheScreenDoesNotFit) {
  struct Case {
    int columns, rows, screenColumns;
    bool asks;
  };
  // 24 rows are enough: they show the rows around the cursor.
  for (const Case& c : std::vector<Case>{{80, 25, 80, false},
                                         {200, 60, 80, false},
                                         {79, 25, 80, true},
                                         {80, 24, 80, false},
                                         {80, 23, 80, true},
                                         {40, 25, 40, false},
                                         {40, 24, 40, false},
                                         {39, 30, 40, true}}) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    EXPECT_EQ(!TerminalSizeRequest(c.columns, c.rows, c.screenColumns).empty(), c.asks);
  }
  // The request names what is needed and what there is, and the way out.
  EXPECT_EQ(TerminalSizeRequest(70, 20, 80),
            "Please make the terminal at least 80 x 24 (it is 70 x 20 now). Ctrl-C ends the run.");
}

TEST(WrapText, BreaksAtBlanksToFitTheWindow) {
  const std::string request = TerminalSizeRequest(30, 10, 80);
  std::vector<std::string> lines = WrapText(request, 30, 10);
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 30u) << line;
    joined += (joined.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(joined, request);
  EXPECT_EQ(lines.front(), "Please make the terminal at");
  // Too few rows: the first ones; a word longer than the width is cut.
  EXPECT_EQ(WrapText("aaa bbb ccc", 3, 2), (std::vector<std::string>{"aaa", "bbb"}));
  EXPECT_EQ(WrapText("abcdefg hi", 4, 5), (std::vector<std::string>{"abcd", "hi"}));
  EXPECT_TRUE(WrapText("x", 0, 5).empty());
}

TEST(FirstShownRow, TheCursorsRowIsAlwaysShown) {
  struct Case {
    const char* name;
    int terminalRows;
    int cursorY;
    int textRow;  // a row with letters, 0 for none
    int top;
  };
  for (const Case& c : {
           Case{"AllFit", 25, 25, 0, 0},
           Case{"LargerTerminal", 40, 13, 25, 0},
           Case{"CursorAtTheTop", 24, 1, 25, 0},
           Case{"CursorOnTheLastRow", 24, 25, 0, 1},
           Case{"BlankRowsEitherWay", 24, 12, 0, 0},
           // A prompt on row 25 below a frame beats the frame's first row.
           Case{"TextOnTheLastRow", 24, 24, 25, 1},
           Case{"TextOnTheFirstRow", 24, 24, 1, 0},
           Case{"TwentyRows", 20, 22, 0, 2},
           Case{"TwentyRowsTextBelow", 20, 10, 25, 5},
       }) {
    SCOPED_TRACE(c.name);
    Screen screen = Blank(80);
    screen.cursorY = c.cursorY;
    if (c.textRow != 0) screen.At(52, c.textRow) = {'p', 0x8C};
    const int top = FirstShownRow(screen, c.terminalRows);
    EXPECT_EQ(top, c.top);
    EXPECT_LE(top + 1, c.cursorY);
    EXPECT_GE(top + std::min(c.terminalRows, 25), c.cursorY);
  }
}

TEST(TerminalColour, ThePcsOwnColoursOnA256ColourTerminal) {
  // Brown is #AA5500 (not the terminal's dark yellow), and every colour is
  // the nearest entry of the 6x6x6 cube or the grey ramp, never one of the
  // 16 the user may have set otherwise.
  const int expected[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                            240, 63, 83, 87, 203, 207, 227, 231};
  for (int colour = 0; colour < 16; ++colour) {
    SCOPED_TRACE(colour);
    EXPECT_EQ(TerminalColour(colour, ColourMode::kPc), expected[colour]);
  }
  EXPECT_EQ(PcRgb(6), 0xAA5500u);
  // Fewer colours: the ANSI numbers, bright ones above 8 only with 16.
  EXPECT_EQ(TerminalColour(6, ColourMode::kSixteen), 3);
  EXPECT_EQ(TerminalColour(14, ColourMode::kSixteen), 11);
  EXPECT_EQ(TerminalColour(14, ColourMode::kEight), 3);
  EXPECT_EQ(TerminalColour(1, ColourMode::kEight), 4);
}

TEST(LineDrawingLetter, FramesShadesAndBlocks) {
  struct Case {
    std::uint8_t code;
    char letter;
  };
  for (const Case& c :
       {Case{0xC9, 'l'}, Case{0xDA, 'l'}, Case{0xBB, 'k'}, Case{0xC8, 'm'}, Case{0xBC, 'j'},
        Case{0xCD, 'q'}, Case{0xC4, 'q'}, Case{0xBA, 'x'}, Case{0xB3, 'x'}, Case{0xCC, 't'},
        Case{0xB9, 'u'}, Case{0xCB, 'w'}, Case{0xCA, 'v'}, Case{0xCE, 'n'}, Case{0xB1, 'a'},
        Case{0xDB, '0'}, Case{0xDC, '0'}, Case{'A', 0},    Case{0x10, 0},   Case{0x82, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(LineDrawingLetter(c.code), c.letter);
  }
}

TEST(AnsiScreenText, OutsideUtf8TheTerminalsLineDrawingAndAscii) {
  Screen screen = Blank(80);
  screen.At(1, 1) = {0xC9, 0x07};  // double top left corner
  screen.At(2, 1) = {0xCD, 0x07};  // double line
  screen.At(3, 1) = {0x82, 0x07};  // e acute
  screen.At(4, 1) = {0xDB, 0x07};  // full block: not in this acsc, so ASCII
  GlyphStyle glyphs;
  glyphs.utf8 = false;
  glyphs.enterLineDrawing = "\x0e";
  glyphs.leaveLineDrawing = "\x0f";
  glyphs.acsc = "``aaqqlLkk";  // pairs: 'q' as itself, 'l' as 'L'
  std::vector<std::string> rows = Rows(AnsiScreenText(screen, 1, glyphs));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0],
            "\x1b[0;37;40m\x0eLq\x0f"
            "e#" +
                std::string(76, ' ') + "\x1b[0m");
  // Without the terminal's set, all of it in ASCII; never a byte above 127.
  std::string plain = AnsiScreenText(screen, 1, GlyphStyle{false, "", "", ""});
  for (char c : plain) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
  EXPECT_EQ(Rows(plain)[0].substr(10, 4), "+=e#");
}

TEST(AnsiScreenText, WithoutColoursBrightIsBoldAndABackgroundReverse) {
  Screen screen = Blank(80);
  screen.At(1, 1) = {'A', 0x0F};  // bright white
  screen.At(2, 1) = {'B', 0x1E};  // yellow on blue: a highlight
  screen.At(3, 1) = {'C', 0x87};  // blinking
  std::vector<std::string> rows = Rows(AnsiScreenText(screen, 1, GlyphStyle{}, false));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "\x1b[0;1mA\x1b[0;1;7mB\x1b[0;5mC\x1b[0m" + std::string(77, ' ') + "\x1b[0m");
}

}  // namespace
}  // namespace kestrobel::test
