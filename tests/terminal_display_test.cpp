#include "host/terminal_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  for (const Case& c : std::vector<Case>{{80, 25, 80, false},
                                         {200, 60, 80, false},
                                         {79, 25, 80, true},
                                         {80, 24, 80, true},
                                         {40, 25, 40, false},
                                         {39, 30, 40, true}}) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    EXPECT_EQ(!TerminalSizeRequest(c.columns, c.rows, c.screenColumns).empty(), c.asks);
  }
  // The request names what is needed and what there is, on one line.
  EXPECT_EQ(TerminalSizeRequest(70, 20, 80),
            "Please make the terminal at least 80 x 25 (it is 70 x 20 now).");
}

}  // namespace
}  // namespace kestrobel::test
