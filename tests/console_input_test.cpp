// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "support/memory_display.h"
#include "support/screen_check.h"
#include "support/scripted_keyboard.h"

namespace kestrobel::test {
namespace {

// Checks Console's keyboard side: collecting an edited and echoed line, handing it out by
// character or as text, and pausing. Keys are queued on a scripted keyboard before a read, so
// nobody has to type. The console echoes onto a screen held in memory and reports moments to the
// display, which keeps them in order. The tests then compare what the reads returned, how many
// keys were left and what the screen or the kept moments show. Display and keyboard are declared
// before the console built from them and must stay so.
struct ConsoleInputFixture {
  MemoryDisplay display;
  ScriptedKeyboard keyboard;
  Console console{display, keyboard};

  // Adds each comparison as 0 or 1. Collecting a line shows one KeyWait, as does each direct key
  // read, so the count tells how often the console started to wait.
  int Shown(ShowMoment moment) const {
    int n = 0;
    for (const auto& s : display.shown) n += s.moment == moment;
    return n;
  }
};

std::vector<int> Typed(std::string_view text) {
  std::vector<int> keys;
  // Enter arrives as key 13, not as the newline written in the tables. The cast keeps codes above
  // 127 positive where char is signed, so '\xff' gives 255 and not -1.
  for (char c : text) keys.push_back(c == '\n' ? 13 : static_cast<unsigned char>(c));
  return keys;
}

// Rows 1..rows of the screen, blanks at the right trimmed, joined by '|'.
std::string ScreenRows(const Screen& screen, int rows) {
  std::string out;
  for (int y = 1; y <= rows; ++y) {
    std::string row = screen.RowText(y);
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row is
    // erased. Three blank rows thus give "||".
    row.erase(row.find_last_not_of(' ') + 1);
    out += (y > 1 ? "|" : "") + row;
  }
  return out;
}

struct ReadCase {
  const char* name;
  std::vector<int> keys;
  // k: ReadKeyChar, s: SkipLine, t: ReadLineText(255), 1-9: ReadLineText(n).
  std::string ops;
  // Each ReadKeyChar adds its character; each ReadLineText adds [text].
  std::string results;
  int linesCollected;
  std::size_t keysLeft;
  std::string screen;  // rows 1-3
};

class ConsoleReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ConsoleReads, TakeWhatTheLineHolds) {
  const ReadCase& c = GetParam();
  ConsoleInputFixture f;
  for (int key : c.keys) f.keyboard.Press(key);
  std::string results;
  for (char op : c.ops) {
    if (op == 'k') {
      results += static_cast<char>(f.console.ReadKeyChar());
    } else if (op == 's') {
      f.console.SkipLine();
    } else {
      // A digit is its own limit, so '3' reads at most 3 characters; 't' passes 255, more than a
      // line can hold.
      const std::size_t max = op == 't' ? 255 : static_cast<std::size_t>(op - '0');
      results += "[" + f.console.ReadLineText(max) + "]";
    }
  }
  EXPECT_EQ(results, c.results);
  EXPECT_EQ(f.Shown(ShowMoment::KeyWait), c.linesCollected);
  // Collecting stops at Enter: with "\n\n" one line serves two reads, CR then LF, and the second
  // Enter stays queued.
  EXPECT_EQ(f.keyboard.Left(), c.keysLeft);
  EXPECT_EQ(ScreenRows(f.console.screen(), 3), c.screen);
}

// A line ends in CR LF, and a lone LF does not count as an end. With "\nab\nz\n" the first read
// takes the CR; SkipLine then finds just the LF, goes on to collect "ab" and drops that too, so
// the next read gives 'z'. ReadLineText in the same place returns "\nab". It stops before the CR,
// which stays for the next read.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleReads,
    ::testing::Values(
        ReadCase{"EmptyLineGivesCrThenLfWithoutWaiting", Typed("\n\n"), "kk", "\r\n", 1, 1, "||"},
        ReadCase{"EmptyLineThirdKeyWaits", Typed("\n\n"), "kkk", "\r\n\r", 2, 0, "||"},
        ReadCase{"KeyThenSkipDropsTheRest", Typed("12\nx\n"), "ksk", "1x", 2, 0, "12|x|"},
        ReadCase{"KeyThenSkipOnEmptyLineDropsASecondLine", Typed("\nab\nz\n"), "ksk", "\rz", 3, 0,
                 "|ab|z"},
        ReadCase{"SkipWithNothingPendingDropsALine", Typed("abc\nq\n"), "sk", "q", 2, 0, "abc|q|"},
        ReadCase{"KeysWithoutSkipWalkThroughCrLf", Typed("x2\ny\n"), "kkkkk", "x2\r\ny", 2, 0,
                 "x2|y|"},
        ReadCase{"KeyLeavesTheRestForTheNextRead", Typed("x2\n"), "kt", "x[2]", 1, 0, "x2||"},
        ReadCase{"LineTextLeavesCrLfPending", Typed("C:\\Win95\nz\n"), "tk", "[C:\\Win95]\r", 1, 2,
                 "C:\\Win95||"},
        ReadCase{"LineTextTakenAsTyped", Typed("  a b\\ C \n"), "t", "[  a b\\ C ]", 1, 0,
                 "  a b\\ C||"},
        ReadCase{"EmptyLineGivesEmptyText", Typed("\n"), "tkk", "[]\r\n", 1, 0, "||"},
        ReadCase{"LineTextCutAtMaxLeavesTheRest", Typed("abcdef\n"), "3kt", "[abc]d[ef]", 1, 0,
                 "abcdef||"},
        ReadCase{"LineTextAfterCrTakenCopiesLoneLfAndGoesOn", Typed("\nab\n"), "kt", "\r[\nab]", 2,
                 0, "|ab|"},
        ReadCase{"BackspaceRemovesLastCharacter", Typed("ab\bc\n"), "t", "[ac]", 1, 0, "ac||"},
        ReadCase{"BackspaceOnEmptyLineChangesNothing", Typed("\b\bab\n"), "t", "[ab]", 1, 0,
                 "ab||"},
        ReadCase{"EscRemovesTheWholeLine",
                 Typed("abc\x1b"
                       "d\n"),
                 "t", "[d]", 1, 0, "d||"},
        ReadCase{"KeysWithoutCharacterIgnored",
                 {'a', 9, 26, kKeyNoCharacter, 1, 0, 10, 31, 'b', 13},
                 "t",
                 "[ab]",
                 1,
                 0,
                 "ab||"},
        ReadCase{"CharactersAbove126Accepted",
                 {127, 128, 219, 255, 13},
                 "t",
                 "[\x7f\x80\xdb\xff]",
                 1,
                 0,
                 "\x7f\x80\xdb\xff||"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleLineEditor, LineHoldsAtMost126Characters) {
  struct Case {
    int typed;
    std::size_t expected;
  };
  for (Case c : {Case{126, 126}, Case{127, 126}, Case{130, 126}}) {
    SCOPED_TRACE(c.typed);
    ConsoleInputFixture f;
    f.keyboard.Type(std::string(c.typed, 'a') + "\n");
    // The 255 asked for lies above the editor's own limit, so the cut at 126 is the editor's.
    // Characters past it are dropped without a beep, while Enter is still accepted.
    EXPECT_EQ(f.console.ReadLineText(255), std::string(c.expected, 'a'));
    // 126 echoed: 80 on row 1, 46 on row 2; nothing beyond.
    EXPECT_EQ(TextAt(f.console.screen(), 45, 2, 3), "aa ");
    EXPECT_EQ(f.console.screen().beeps, 0);
  }
}

// The b meets a full line and is dropped, so the backspace removes the 126th a. That leaves 125, c
// takes the free place and d is dropped. The c stands at column 46 of row 2, as 126 - 80 = 46.
TEST(ConsoleLineEditor, BackspaceOnFullLineMakesRoomForOneMore) {
  ConsoleInputFixture f;
  f.keyboard.Type(std::string(126, 'a') + "b\bcd\n");
  EXPECT_EQ(f.console.ReadLineText(255), std::string(125, 'a') + "c");
  EXPECT_EQ(TextAt(f.console.screen(), 45, 2, 3), "ac ");
}

// Line and echo differ once the echo has wrapped. Two backspaces take z and y out of the line, but
// the cursor stops at column 1 of row 2, so the y stays visible. Enter then ends row 2, which puts
// the cursor on row 3.
TEST(ConsoleLineEditor, ErasingCannotReachAWrappedEcho) {
  struct Case {
    const char* name;
    std::string erase;
    std::string line;
  };
  // 79 a's and the y fill row 1; the z wraps onto row 2.
  for (const Case& c : {Case{"Backspace", "\b\b", std::string(79, 'a')}, Case{"Esc", "\x1b", ""}}) {
    SCOPED_TRACE(c.name);
    ConsoleInputFixture f;
    f.keyboard.Type(std::string(79, 'a') + "yz" + c.erase + "\n");
    EXPECT_EQ(f.console.ReadLineText(255), c.line);
    // The z is rubbed out; the cursor cannot go back to row 1, whose echo stays.
    EXPECT_EQ(f.console.screen().RowText(1), std::string(79, 'a') + "y");
    EXPECT_TRUE(RowBlank(f.console.screen(), 2));
    EXPECT_EQ(f.console.screen().cursorY, 3);
  }
}

TEST(ConsoleLineEditor, EchoIsInTheCurrentColourAndEnterEndsTheRow) {
  ConsoleInputFixture f;
  f.console.MoveTo(10, 5);
  f.console.SetColour(14);
  f.keyboard.Type("ab\n");
  f.console.SkipLine();
  EXPECT_EQ(TextAt(f.console.screen(), 10, 5, 2), "ab");
  EXPECT_EQ(ColourAt(f.console.screen(), 10, 5), 14);
  EXPECT_EQ(ColourAt(f.console.screen(), 11, 5), 14);
  EXPECT_EQ(f.console.screen().cursorX, 1);
  EXPECT_EQ(f.console.screen().cursorY, 6);
}

TEST(ConsoleLineEditor, OneKeyWaitPerLineAndANextKeyForEveryFurtherKey) {
  ConsoleInputFixture f;
  f.keyboard.Type("ab\nc\n");
  EXPECT_EQ(f.console.ReadKeyChar(), 'a');
  EXPECT_EQ(f.console.ReadKeyChar(), 'b');
  EXPECT_EQ(f.console.ReadKeyChar(), '\r');
  EXPECT_EQ(f.console.ReadKeyChar(), '\n');
  EXPECT_EQ(f.console.ReadKeyChar(), 'c');

  std::vector<ShowMoment> moments;
  for (const auto& s : f.display.shown) moments.push_back(s.moment);
  using M = ShowMoment;
  // Five keys give five moments: a, b and Enter for the first line, c and Enter for the second.
  // Characters served from a collected line add none, not even the LF.
  EXPECT_EQ(moments, (std::vector<M>{M::KeyWait, M::NextKey, M::NextKey, M::KeyWait, M::NextKey}));
  // Each moment shows the screen as it was before the key was read.
  const auto& shown = f.display.shown;
  EXPECT_EQ(ScreenRows(shown[0].screen, 2), "|");
  EXPECT_EQ(ScreenRows(shown[2].screen, 2), "ab|");
  EXPECT_EQ(shown[3].screen.cursorY, 2);
  EXPECT_EQ(ScreenRows(shown[3].screen, 2), "ab|");
}

TEST(ConsoleLineEditor, UpCaseCharMapsOnlyAsciiLetters) {
  for (int c = 0; c < 256; ++c) {
    const int expected = (c >= 'a' && c <= 'z') ? c - 32 : c;
    EXPECT_EQ(Console::UpCaseChar(static_cast<std::uint8_t>(c)), expected) << c;
  }
}

TEST(ConsoleLineEditor, WaitForKeyTakesOneKeyOutsideTheLine) {
  ConsoleInputFixture f;
  f.keyboard.Type("ab\n");
  f.keyboard.Press(kKeyNoCharacter);
  f.keyboard.Type("z\n");
  EXPECT_EQ(f.console.ReadKeyChar(), 'a');
  // WaitForKey reads the keyboard itself and passes by the pending "b", CR and LF. It returns the
  // raw key, so one without a character comes back too, and Enter comes as 13.
  EXPECT_EQ(f.console.WaitForKey(), kKeyNoCharacter);
  EXPECT_EQ(f.console.WaitForKey(), 'z');
  EXPECT_EQ(f.console.WaitForKey(), 13);
  EXPECT_EQ(f.console.ReadKeyChar(), 'b');  // the typed line is still pending
  EXPECT_EQ(f.Shown(ShowMoment::KeyWait), 4);
  // Keys read directly are not echoed.
  EXPECT_EQ(ScreenRows(f.console.screen(), 2), "ab|");
}

struct PauseCase {
  const char* name;
  int x, y;
  // Chooses the longer call, which leaves the cursor at (80, 24) instead of right behind the text.
  bool park;
  std::string typed;
  // After the run: the row the pause text ended on, and where the cursor is.
  int textRow;
  int cursorX, cursorY;
};

class ConsolePauseLine : public ::testing::TestWithParam<PauseCase> {};

TEST_P(ConsolePauseLine, EndsOnlyWithEnterAndDropsTheLine) {
  const PauseCase& c = GetParam();
  ConsoleInputFixture f;
  // The second line shows how much the pause consumed: a CR left behind would be read in place of
  // the q.
  f.keyboard.Type(c.typed + "\nq\n");
  if (c.park) {
    f.console.PauseLine(static_cast<std::uint8_t>(c.x), static_cast<std::uint8_t>(c.y), 80, 24);
  } else {
    f.console.PauseLine(static_cast<std::uint8_t>(c.x), static_cast<std::uint8_t>(c.y));
  }
  const Screen& s = f.console.screen();
  EXPECT_EQ(TextAt(s, c.x, c.textRow, 28), "press any key to continue...");
  EXPECT_EQ(ColourAt(s, c.x, c.textRow), 0x8C);
  EXPECT_EQ(s.colour, 15);
  EXPECT_EQ(s.cursorX, c.cursorX);
  EXPECT_EQ(s.cursorY, c.cursorY);
  // The pause took one line only.
  EXPECT_EQ(f.console.ReadKeyChar(), 'q');
}

// The 28 characters from column 52 end at column 79. With the cursor parked at (80, 24), a typed x
// wraps to (1, 25) without scrolling and Enter scrolls once, so the text goes from row 24 to 23.
// Unparked on row 25, both x and Enter scroll, which gives row 23 as well.
INSTANTIATE_TEST_SUITE_P(Table, ConsolePauseLine,
                         ::testing::Values(
                             // Text ends at (79, 25): Enter alone scrolls once.
                             PauseCase{"BottomRowEnterScrolls", 52, 25, false, "", 24, 1, 25},
                             // A typed character at (80, 25) scrolls, and Enter scrolls again.
                             PauseCase{"BottomRowTypingScrolls", 52, 25, false, "x", 23, 1, 25},
                             PauseCase{"ParkedEnterDoesNotScroll", 52, 24, true, "", 24, 1, 25},
                             PauseCase{"ParkedTypingScrollsAtEnter", 52, 24, true, "x", 23, 1, 25},
                             PauseCase{"MidScreen", 10, 5, false, "abc", 5, 1, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsolePauseLineScroll, FirstTypedCharacterBehindBottomPauseScrollsTheScreen) {
  ConsoleInputFixture f;
  f.console.WriteText("top");
  f.console.MoveTo(1, 2);
  f.console.WriteText("second");
  f.keyboard.Type("x\n");
  f.console.PauseLine(52, 25);
  // The moment before Enter shows the screen after the x.
  const auto& shown = f.display.shown;
  // Fatal, so that shown[1] is not read past the end. Entry 0 is the wait for the x, entry 1 the
  // wait for Enter.
  ASSERT_GE(shown.size(), 2u);
  const Screen& afterX = shown[1].screen;
  EXPECT_EQ(shown[1].moment, ShowMoment::NextKey);
  EXPECT_EQ(TextAt(afterX, 1, 1, 6), "second");
  EXPECT_EQ(TextAt(afterX, 52, 24, 29), "press any key to continue...x");
  // The echo is in 15, so the pause has left its blinking colour before it collects the line.
  EXPECT_EQ(ColourAt(afterX, 80, 24), 15);
  EXPECT_TRUE(RowBlank(afterX, 25));
  EXPECT_EQ(afterX.cursorX, 1);
  EXPECT_EQ(afterX.cursorY, 25);
  // Enter scrolls once more.
  EXPECT_EQ(TextAt(f.console.screen(), 1, 1, 3), "   ");
  EXPECT_EQ(TextAt(f.console.screen(), 52, 23, 29), "press any key to continue...x");
}

}  // namespace
}  // namespace kestrobel::test
