// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>

#include "console/console.h"
#include "console/run_end.h"
#include "support/memory_display.h"
#include "support/screen_check.h"
#include "support/scripted_keyboard.h"

namespace kestrobel::test {
namespace {

// A keyboard on which Ctrl-Break can be marked without being a key.
class BreakKeyboard : public ScriptedKeyboard {
 public:
  bool BreakPending() override { return breakMarked; }
  // Still empties the queue through the base class, and counts the calls so that a test can tell
  // one break from two.
  void DiscardTypeAhead() override {
    ScriptedKeyboard::DiscardTypeAhead();
    ++discards;
  }
  int EndingSignal() override { return signalNoted; }
  // Stays set after a discard, so the console has to write its ^C without answering the same mark
  // again.
  bool breakMarked = false;
  int discards = 0;
  // Zero stands for no signal noted; the run then ends with its own exit code.
  int signalNoted = 0;
};

struct ConsoleRunEndFixture {
  MemoryDisplay display;
  BreakKeyboard keyboard;
  Console console{display, keyboard};

  // Runs `step`, which must end the run, and returns how it ended.
  RunEnd Ended(const std::function<void()>& step) {
    // The console ends a run by throwing RunEnd. Other exceptions pass through and fail the test.
    try {
      step();
    } catch (const RunEnd& end) {
      return end;
    }
    // ADD_FAILURE records the failure and goes on; the fatal macros cannot be used in a function
    // that returns a value. The -1 matches none of the expected exit codes.
    ADD_FAILURE() << "the run did not end";
    return RunEnd{-1, "", ""};
  }

  void ExpectLastShownEnd(int exitCode) const {
    // Calling back() on an empty vector is undefined, hence the fatal check. It returns from this
    // helper only, and the calling test goes on.
    ASSERT_FALSE(display.shown.empty());
    EXPECT_EQ(display.shown.back().moment, ShowMoment::End);
    EXPECT_EQ(display.shown.back().exitCode, exitCode);
  }
};

// The echo "ab" fills columns 10 and 11, ^C follows at 12 and 13, and a line end moves the cursor
// to (1, 6). The queued "cd" and Enter are discarded, not read. The end is shown after all this,
// so its snapshot already has the cursor on row 6.
TEST(ConsoleCtrlBreak, KeyAtAnAnswerEndsTheRunWithCaretC) {
  ConsoleRunEndFixture f;
  f.console.MoveTo(10, 5);
  f.keyboard.Type("ab");
  f.keyboard.Press(kKeyCtrlBreak);
  f.keyboard.Type("cd\n");
  RunEnd end = f.Ended([&] { f.console.ReadLineText(255); });
  EXPECT_EQ(end.exitCode, 255);
  EXPECT_EQ(end.standardOutput, "");
  const Screen& s = f.console.screen();
  EXPECT_EQ(TextAt(s, 10, 5, 5), "ab^C ");
  EXPECT_EQ(s.cursorX, 1);
  EXPECT_EQ(s.cursorY, 6);
  EXPECT_EQ(f.keyboard.Left(), 0u);  // type-ahead emptied
  f.ExpectLastShownEnd(255);
  EXPECT_EQ(f.display.shown.back().screen.cursorY, 6);
}

TEST(ConsoleCtrlBreak, MarkedRequestActsAtTheNextKeyRead) {
  struct Case {
    const char* name;
    std::function<void(Console&)> read;
  };
  // Each way of reading has to notice the mark before it takes a key, so the queued x must never
  // be echoed.
  for (const Case& c : {Case{"ReadKeyChar", [](Console& con) { con.ReadKeyChar(); }},
                        Case{"SkipLine", [](Console& con) { con.SkipLine(); }},
                        Case{"WaitForKey", [](Console& con) { con.WaitForKey(); }},
                        Case{"PauseLine", [](Console& con) { con.PauseLine(1, 1); }}}) {
    SCOPED_TRACE(c.name);
    ConsoleRunEndFixture f;
    f.keyboard.Type("x\n");
    f.keyboard.breakMarked = true;
    RunEnd end = f.Ended([&] { c.read(f.console); });
    EXPECT_EQ(end.exitCode, 255);
    // One discard although the mark is still set: writing ^C did not start a second break. It is
    // also this discard, not a read, that leaves no keys.
    EXPECT_EQ(f.keyboard.discards, 1);
    EXPECT_EQ(f.keyboard.Left(), 0u);
    // No key was taken: the x never shows.
    EXPECT_EQ(f.console.screen().RowText(1).find('x'), std::string::npos);
    // Searched for rather than expected at a fixed column, because PauseLine can have its own text
    // on the row first.
    EXPECT_NE(f.console.screen().RowText(1).find("^C"), std::string::npos);
    f.ExpectLastShownEnd(255);
  }
}

TEST(ConsoleCtrlBreak, KeyAtAStartedProgramsWait) {
  ConsoleRunEndFixture f;
  f.keyboard.Press(kKeyCtrlBreak);
  f.keyboard.Press('z');
  // WaitForKey hands other special keys back to its caller, but Ctrl-Break ends the run here. Its
  // ^C is written even though direct reads echo nothing.
  RunEnd end = f.Ended([&] { f.console.WaitForKey(); });
  EXPECT_EQ(end.exitCode, 255);
  EXPECT_EQ(TextAt(f.console.screen(), 1, 1, 3), "^C ");
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

TEST(ConsoleCtrlBreak, MarkedRequestActsAtTheEndOfAWrite) {
  struct Case {
    const char* name;
    std::function<void(Console&)> write;
    std::string row;  // row 3 after the break
  };
  // The text is written in full before the mark is answered, so "hello" is followed by ^C and not
  // cut short. One cell more than the expected row is compared, to show that nothing stands behind
  // it.
  for (const Case& c : {
           Case{"WriteText", [](Console& con) { con.WriteText("hello"); }, "hello^C"},
           Case{"WriteChar", [](Console& con) { con.WriteChar('h'); }, "h^C"},
           Case{"WriteNumber", [](Console& con) { con.WriteNumber(-42); }, "-42^C"},
           Case{"KeepingColour", [](Console& con) { con.WriteTextKeepingColour("ab"); }, "ab^C"},
       }) {
    SCOPED_TRACE(c.name);
    ConsoleRunEndFixture f;
    f.console.MoveTo(1, 3);
    f.keyboard.breakMarked = true;
    RunEnd end = f.Ended([&] { c.write(f.console); });
    EXPECT_EQ(end.exitCode, 255);
    EXPECT_EQ(TextAt(f.console.screen(), 1, 3, static_cast<int>(c.row.size()) + 1), c.row + " ");
    EXPECT_EQ(f.console.screen().cursorX, 1);
    EXPECT_EQ(f.console.screen().cursorY, 4);
    f.ExpectLastShownEnd(255);
  }
}

TEST(ConsoleCtrlBreak, LineEndWriteActsToo) {
  ConsoleRunEndFixture f;
  // On the bottom row each line end shows up as a scroll, so ^C written on row 25 is found on row
  // 24.
  f.console.MoveTo(5, 25);
  f.keyboard.breakMarked = true;
  RunEnd end = f.Ended([&] { f.console.WriteLineEnd(); });
  EXPECT_EQ(end.exitCode, 255);
  // The line end scrolled, then ^C and its own line end scrolled again.
  EXPECT_EQ(TextAt(f.console.screen(), 1, 24, 3), "^C ");
  EXPECT_EQ(f.console.screen().cursorY, 25);
}

TEST(ConsoleCtrlBreak, NotActedOnByOperationsThatWriteNothing) {
  ConsoleRunEndFixture f;
  // The calls below are not wrapped in Ended, so a break at one of them would throw out of the
  // test and fail it.
  f.keyboard.breakMarked = true;
  f.console.ClearScreen();
  f.console.MoveTo(3, 3);
  f.console.SetColour(12);
  f.console.SetTextMode(80);
  f.console.Beep();
  f.console.Delay(10);
  EXPECT_EQ(f.keyboard.discards, 0);
  EXPECT_TRUE(RowBlank(f.console.screen(), 1));
}

TEST(ConsoleKeysRunOut, EndsTheRunWith250) {
  struct Case {
    const char* name;
    std::function<void(Console&)> read;
  };
  // Reading one character also needs a whole line. With "ab" and no Enter the line is never
  // finished, so ReadKeyChar runs out of keys although an a was typed.
  for (const Case& c : {Case{"ReadKeyChar", [](Console& con) { con.ReadKeyChar(); }},
                        Case{"ReadLineText", [](Console& con) { con.ReadLineText(255); }},
                        // Direct reads take the a and the b, then run out.
                        Case{"WaitForKey", [](Console& con) {
                               // Each call takes a single key, so it has to be repeated; the
                               // thrown RunEnd is the only way out of the loop.
                               for (;;) con.WaitForKey();
                             }}}) {
    SCOPED_TRACE(c.name);
    ConsoleRunEndFixture f;
    f.keyboard.Type("ab");  // no Enter
    RunEnd end = f.Ended([&] { c.read(f.console); });
    EXPECT_EQ(end.exitCode, 250);
    EXPECT_EQ(end.standardOutput, "");
    EXPECT_EQ(end.standardError, "kestrobel: no keys left\n");
    f.ExpectLastShownEnd(250);
  }
}

// A closed terminal is told apart from a script that ran out of keys: the end carries SIGHUP, the
// exit code is 128 plus the signal number, and the message is a different one.
TEST(ConsoleRunEnd, AClosedTerminalEndsTheRunAsItsHangUpDoes) {
  ConsoleRunEndFixture f;
  f.keyboard.Type("a");
  f.keyboard.Press(kKeyTerminalClosed);
  RunEnd end = f.Ended([&] { f.console.ReadLineText(255); });
  EXPECT_EQ(end.signal, SIGHUP);
  EXPECT_EQ(end.exitCode, 128 + SIGHUP);
  EXPECT_EQ(end.standardError, "kestrobel: the terminal was closed\n");
  f.ExpectLastShownEnd(128 + SIGHUP);
}

TEST(ConsoleKeysRunOut, EndSnapshotFollowsTheWait) {
  ConsoleRunEndFixture f;
  f.keyboard.Type("a\n");
  EXPECT_EQ(f.console.ReadKeyChar(), 'a');
  f.console.SkipLine();
  // The first SkipLine only dropped the pending CR LF. This one has nothing pending, so it shows a
  // second KeyWait before it finds no key. The cursor stays on row 2, where the typed Enter left
  // it.
  RunEnd end = f.Ended([&] { f.console.SkipLine(); });
  EXPECT_EQ(end.exitCode, 250);
  ASSERT_EQ(f.display.KeyWaits().size(), 2u);
  EXPECT_EQ(f.display.shown.back().screen.cursorY, 2);
}

TEST(ConsoleRunEnd, EndRunLeavesTheScreenAsItIs) {
  ConsoleRunEndFixture f;
  f.console.SetColour(12);
  f.console.MoveTo(20, 7);
  f.console.WriteText("bye");
  // A copy, because screen() refers to the live screen and would otherwise be compared with
  // itself.
  const Screen before = f.console.screen();
  RunEnd end = f.Ended([&] { f.console.EndRun(0); });
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.standardOutput, "");
  EXPECT_EQ(end.standardError, "");
  f.ExpectLastShownEnd(0);
  const Screen& s = f.console.screen();
  EXPECT_EQ(s.cells, before.cells);
  EXPECT_EQ(s.cursorX, 23);
  EXPECT_EQ(s.colour, 12);
}

TEST(ConsoleRunEnd, StopOnIoErrorWritesTheRuntimeErrorLine) {
  struct Case {
    int n;
    std::uint32_t location;
    std::string line;
  };
  // The upper 16 bits of the location are printed before the colon and the lower 16 after it, each
  // as four hexadecimal digits: 0xABCD00EF gives ABCD:00EF. The error number is padded to three
  // decimal digits and is also the exit code.
  for (const Case& c : {Case{2, 0x0001002A, "Runtime error 002 at 0001:002A.\r\n"},
                        Case{5, 0, "Runtime error 005 at 0000:0000.\r\n"},
                        Case{101, 0xABCD00EF, "Runtime error 101 at ABCD:00EF.\r\n"},
                        Case{105, 0xFFFFFFFF, "Runtime error 105 at FFFF:FFFF.\r\n"}}) {
    SCOPED_TRACE(c.line);
    ConsoleRunEndFixture f;
    f.console.MoveTo(4, 4);
    RunEnd end = f.Ended([&] { f.console.StopOnIoError(c.n, c.location); });
    EXPECT_EQ(end.exitCode, c.n);
    EXPECT_EQ(end.standardOutput, c.line);
    EXPECT_EQ(end.standardError, "");
    f.ExpectLastShownEnd(c.n);
    // The line goes to standard output only, never onto the screen.
    for (int y = 1; y <= 25; ++y) EXPECT_TRUE(RowBlank(f.console.screen(), y));
    EXPECT_EQ(f.console.screen().cursorX, 4);
  }
}

// The noted signal takes precedence over the error number: the exit code is 128 plus the signal,
// not 101, and no runtime error line is written.
TEST(ConsoleRunEnd, AFailedFileOperationWhileASignalIsNotedEndsAsThatSignal) {
  ConsoleRunEndFixture f;
  f.keyboard.signalNoted = SIGXFSZ;  // the write that met the limit failed
  RunEnd end = f.Ended([&] { f.console.StopOnIoError(101, 0); });
  EXPECT_EQ(end.signal, SIGXFSZ);
  EXPECT_EQ(end.exitCode, 128 + SIGXFSZ);
  EXPECT_EQ(end.standardOutput, "");
  f.ExpectLastShownEnd(128 + SIGXFSZ);
}

}  // namespace
}  // namespace kestrobel::test
