// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "tools/snapshot_svg.h"

#include <gtest/gtest.h>

#include <string>

#include "base/cp437.h"
#include "console/screen.h"
#include "host/snapshot_display.h"

namespace kestrobel::test {
namespace {

using tools::ParseScreens;
using tools::RenderSvg;
using tools::Snapshot;

// A screen with a little of everything the converter has to tell apart.
Screen SampleScreen(int columns) {
  Screen screen;
  screen.columns = columns;
  screen.cells.assign(columns * Screen::kRows, Cell{});
  screen.cursorX = 3;
  screen.cursorY = 2;
  // The eight codes fill cells 1 to 8 of row 1 in order: the double-line corner is cell 4, the
  // note cell 6 and the full block cell 7. The render tests rely on these places.
  const std::string text = "A<&\xC9\xCD\x0E\xDB\x01";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast comes first because codes such as 0xC9 are negative where char is signed, and
    // braces would refuse the narrowing.
    screen.At(static_cast<int>(i) + 1, 1) = Cell{static_cast<std::uint8_t>(text[i]), 0x1E};
  }
  screen.At(columns, Screen::kRows) = Cell{'Z', 0x8C};  // blinking light red
  screen.At(1, 2) = Cell{0, 0x07};                      // a cell never written
  return screen;
}

// A helper that returns a value cannot use ASSERT, so a parse error is recorded here and an empty
// list handed back.
std::vector<Snapshot> Parse(const std::string& text) {
  std::string error;
  auto screens = ParseScreens(text, error);
  EXPECT_TRUE(screens) << error;
  return screens ? *screens : std::vector<Snapshot>{};
}

TEST(SnapshotSvgParse, ReadsBackWhatTheProgramWrites) {
  for (int columns : {80, 40}) {
    const Screen screen = SampleScreen(columns);
    // Two snapshots back to back also show that the parser finds where one ends and the next
    // begins.
    const auto screens = Parse(FormatSnapshot(screen, 1, ShowMoment::KeyWait, 0) +
                               FormatSnapshot(screen, 2, ShowMoment::End, 5));
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_FALSE(screens[0].end);
    EXPECT_TRUE(screens[1].end);
    EXPECT_EQ(screens[1].number, 2);
    const Snapshot& s = screens[0];
    EXPECT_EQ(s.columns, columns);
    EXPECT_EQ(s.cursorX, 3);
    EXPECT_EQ(s.cursorY, 2);
    for (int y = 1; y <= Screen::kRows; ++y) {
      for (int x = 1; x <= columns; ++x) {
        const Cell& cell = screen.At(x, y);
        // The text form writes code 0 as a space, so the 0 itself cannot come back; its attribute
        // still does.
        const char32_t shown = cell.ch == 0 ? U' ' : Cp437ToUnicode(cell.ch);
        ASSERT_EQ(s.Glyph(x, y), shown) << x << "," << y;
        ASSERT_EQ(s.Attribute(x, y), cell.attr) << x << "," << y;
      }
    }
  }
}

TEST(SnapshotSvgParse, RefusesWhatIsNoScreensFile) {
  const std::string good = FormatSnapshot(SampleScreen(80), 1, ShowMoment::KeyWait, 0);
  auto replaceLine = [&](int index, const std::string& line) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = good.find('\n', start) + 1;
    return good.substr(0, start) + line + good.substr(good.find('\n', start));
  };
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"no header", "hello\n" + good, "line 1: no snapshot header"},
      {"cut short", good.substr(0, good.size() / 2), "line 1: snapshot cut short"},
      {"short text row", replaceLine(3, "abc"), "line 4: a text row of 3 glyphs"},
      {"short attribute row", replaceLine(30, "0707"), "line 31: an attribute row of 4 digits"},
      {"lower-case hex", replaceLine(26, std::string(158, '0') + "0a"), "not hex"},
      {"mode", replaceLine(0, "=== screen 1 wait mode=60 cursor=1,1"), "mode"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseScreens(c.text, error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

TEST(SnapshotSvgRender, DrawsColoursGlyphsBlinkAndCursor) {
  const std::string svg =
      RenderSvg(Parse(FormatSnapshot(SampleScreen(80), 1, ShowMoment::KeyWait, 0))[0]);
  const std::size_t blinkGroup = svg.find("<g><animate");
  ASSERT_NE(blinkGroup, std::string::npos);

  // Row 1: yellow on blue, with '<' and '&' escaped; the frame glyphs are
  // drawn as lines and the full block as a cell-sized rectangle.
  EXPECT_NE(svg.find("<rect x=\"0\" y=\"0\" width=\"80\" height=\"20\" fill=\"#0000AA\"/>"),
            std::string::npos);
  // Cells are 10 by 20 units. Each glyph looked for here has a text element of its own, and
  // textLength holds it to its cell whatever font the viewer picks.
  EXPECT_NE(svg.find("fill=\"#FFFF55\" textLength=\"10\" lengthAdjust=\"spacingAndGlyphs\">A<"),
            std::string::npos);
  EXPECT_NE(svg.find(">&lt;</text>"), std::string::npos);
  EXPECT_NE(svg.find(">&amp;</text>"), std::string::npos);
  EXPECT_NE(svg.find(">\xE2\x99\xAB</text>"), std::string::npos);  // CP437 14 is U+266B
  EXPECT_EQ(svg.find("\xE2\x95\x94"), std::string::npos);          // no text for the corner
  // The corner in cell (4, 1), centre (35, 10): the outer lines turn at
  // (32.5, 7.5), the inner ones at (37.5, 12.5).
  EXPECT_NE(svg.find("<path d=\"M32.5 7.5L40 7.5M37.5 12.5L40 12.5"
                     "M37.5 12.5L37.5 20M32.5 7.5L32.5 20\""),
            std::string::npos);
  // Cell 7 starts at (7 - 1) * 10 = 60.
  EXPECT_NE(svg.find("<rect x=\"60\" y=\"0\" width=\"10\" height=\"20\" fill=\"#FFFF55\"/>"),
            std::string::npos);

  // The blinking cell is drawn only inside the animated group, the steady
  // ones only before it; the cursor blinks under cell (3, 2) in its colour.
  const std::size_t blinkingZ = svg.find(">Z</text>");
  // find gives the first match, so a first Z behind the group's start means that none was drawn
  // before it.
  EXPECT_GT(blinkingZ, blinkGroup);
  EXPECT_LT(svg.find(">A</text>"), blinkGroup);
  EXPECT_NE(svg.find("fill=\"#FF5555\" textLength"), std::string::npos);
  // Column 3 starts at 20 and row 2 covers 20 to 40, so the bar lies at 37 to 39. The closing tag
  // in the pattern shows that the cursor is the last thing in its group.
  EXPECT_NE(svg.find("<rect x=\"20\" y=\"37\" width=\"10\" height=\"2\" fill=\"#AAAAAA\"/></g>"),
            std::string::npos);
  // Blank and never-written cells draw nothing.
  EXPECT_EQ(svg.find("> </text>"), std::string::npos);
}

// Cells stay 10 units wide, giving a view box of 400; the outer width of 800 doubles them, which
// needs the aspect ratio switched off.
TEST(SnapshotSvgRender, FortyColumnScreenIsStretchedToTheSameWidth) {
  const std::string svg =
      RenderSvg(Parse(FormatSnapshot(SampleScreen(40), 1, ShowMoment::KeyWait, 0))[0]);
  EXPECT_NE(svg.find("width=\"800\" height=\"500\" viewBox=\"0 0 400 500\" "
                     "preserveAspectRatio=\"none\""),
            std::string::npos);
  // Column 40 starts at 39 * 10 = 390. Row 25 starts at 24 * 20 = 480, and the baseline is 15
  // below that.
  EXPECT_NE(svg.find("<text x=\"390\" y=\"495\" fill=\"#FF5555\""), std::string::npos);
}

}  // namespace
}  // namespace kestrobel::test
