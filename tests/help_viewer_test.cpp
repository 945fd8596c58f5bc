// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "extras/help_viewer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/screen_check.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

// Runs HelpViewer on a fixture's drives, keyboard, display and program starter, and checks what it
// shows and leaves behind. The viewer has XCOPY bring README.TXT from the floppy to drive C:,
// shows it as two framed pages of 20 lines with a key wait after each, and erases the copy. Files,
// keys and faults are set up before the run, and the display keeps a screen for each wait and
// delay. PageScreen builds the expected screen, and Differences compares it cell by cell. Later
// tests cover early ends and a README.TXT of the user's own.
constexpr char kBlock = static_cast<char>(219);
constexpr char kPause[] = "press any key to continue...";

// What one page of the viewer must look like, cell by cell: the frame, the
// page's lines cut at 73 characters, the highlights and the pause line.
struct ExpectedScreen {
  // Both grids are indexed by row, then column, from 0, while Put, the screen and the messages
  // count from 1: cell (5, 3) is text[2][4].
  std::vector<std::string> text = std::vector<std::string>(25, std::string(80, ' '));
  std::vector<std::vector<int>> colour =
      std::vector<std::vector<int>>(25, std::vector<int>(80, 15));

  // Does no clipping, so a string must fit its row. The longest text line covers columns 5 to 77,
  // short of the frame at 79, and the 28 characters of the pause line cover 52 to 79. A later Put
  // replaces what an earlier one wrote.
  void Put(int x, int y, const std::string& s, int c) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      text[y - 1][x - 1 + i] = s[i];
      colour[y - 1][x - 1 + i] = c;
    }
  }
};

int HighlightOf(int page, int line) {
  if (page == 1 && line == 1) return 10;
  if (page == 1 && line == 9) return 11;
  if (page == 2 && line == 13) return 14;
  return 15;
}

/// `visible` holds the page's lines as the file has them; missing ones are empty.
ExpectedScreen PageScreen(int page, const std::vector<std::string>& visible, bool pauseLine) {
  // The frame fills rows 1 and 24 and two columns at each side. Row 25 stays outside it for the
  // pause line.
  ExpectedScreen e;
  e.Put(1, 1, std::string(80, kBlock), 6);
  e.Put(1, 24, std::string(80, kBlock), 6);
  for (int y = 1; y <= 24; ++y) {
    e.Put(1, y, std::string(2, kBlock), 6);
    e.Put(79, y, std::string(2, kBlock), 6);
  }
  for (int n = 1; n <= 20 && n <= static_cast<int>(visible.size()); ++n) {
    e.Put(5, n + 2, visible[n - 1].substr(0, 73), HighlightOf(page, n));
  }
  if (pauseLine) e.Put(52, 25, kPause, 140);
  return e;
}

/// Every cell that differs, as "(x,y) 'got'/colour want 'ch'/colour"; empty when all match.
std::string Differences(const Screen& screen, const ExpectedScreen& e) {
  std::string out;
  int shown = 0;
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      char ch = static_cast<char>(screen.At(x, y).ch);
      int colour = ColourAt(screen, x, y);
      if (ch == e.text[y - 1][x - 1] && colour == e.colour[y - 1][x - 1]) continue;
      // Twelve differences are listed; the thirteenth ends the list with dots, which keeps a
      // wholly wrong screen readable.
      if (++shown > 12) return out + "...";
      char line[80];
      // Characters are printed as numbers from 0 to 255, so a block shows as 219 and not as a
      // negative value or an unprintable byte.
      std::snprintf(line, sizeof line, "(%d,%d) got %d/%d want %d/%d\n", x, y,
                    static_cast<unsigned char>(ch), colour,
                    static_cast<unsigned char>(e.text[y - 1][x - 1]), e.colour[y - 1][x - 1]);
      out += line;
    }
  }
  return out;
}

// Picks the screens recorded at delays, in order. KeyWaits gives those at key waits, so the two
// together show a page before and after its pause line appears.
std::vector<Screen> DelayScreens(const MemoryDisplay& display) {
  std::vector<Screen> screens;
  for (const auto& s : display.shown) {
    if (s.moment == ShowMoment::Delay) screens.push_back(s.screen);
  }
  return screens;
}

// The last line gets its CR LF too, so the text does not end in an unfinished line.
std::string Join(const std::vector<std::string>& lines) {
  std::string content;
  for (const auto& line : lines) content += line + "\r\n";
  return content;
}

// The tests that loop over cases make a fixture of their own for each one, so no file, key or
// fault carries over to the next.
class HelpViewerTest : public ::testing::Test {
 protected:
  // Empty when the viewer returned by itself; otherwise it holds how the run ended, with the exit
  // code and the standard output.
  std::optional<RunEnd> View() {
    return f.Run([&] { HelpViewer(f.session, 'C', 'A'); });
  }
  SystemFixture f;
};

TEST_F(HelpViewerTest, ShowsFortyLinesOnTwoFramedPages) {
  std::vector<std::string> lines;
  // Only the first 40 of these 45 lines may appear: two pages of 20, and no third wait.
  for (int i = 1; i <= 45; ++i) {
    char head[40];
    std::snprintf(head, sizeof head, "Line %02d of the setup text", i);
    lines.push_back(head);
  }
  lines[4] = "Line 05 " + std::string(65, '=');              // exactly 73
  lines[5] = "Line 06 " + std::string(65, '-') + "HIDDEN!";  // 80: the tail is dropped
  lines[14] = "";                                            // an empty row on page 1
  lines[24] = "Line 25 " + std::string(64, '#') + "$";       // exactly 73 on page 2
  lines[29] = "";                                            // blank on page 2 over text
  std::string content;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A lone CR ends a line as well as CR LF does.
    content += lines[i] + ((i == 2 || i == 21) ? "\r" : "\r\n");
  }
  f.InstallTools();
  f.drives.WriteFile('A', "README.TXT", content);
  // One Enter for each of the two pauses. The check at the end that no key is left shows that both
  // were used.
  f.keyboard.Type("\n\n");

  ASSERT_FALSE(View().has_value());

  ASSERT_EQ(f.starter.starts.size(), 1u);
  EXPECT_EQ(f.starter.starts[0].path, "C:\\WINDOWS\\COMMAND\\Xcopy.EXE ");
  EXPECT_EQ(f.starter.starts[0].tail, "A:\\README.TXT C:");

  const std::vector<std::string> page1(lines.begin(), lines.begin() + 20);
  const std::vector<std::string> page2(lines.begin() + 20, lines.begin() + 40);
  auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(Differences(waits[0], PageScreen(1, page1, true)), "");
  EXPECT_EQ(Differences(waits[1], PageScreen(2, page2, true)), "");
  for (const auto& wait : waits) {
    EXPECT_EQ(wait.cursorX, 80);
    EXPECT_EQ(wait.cursorY, 24);
  }

  // The second second's wait shows page 2 under the pause line left from page 1.
  auto delays = DelayScreens(f.display);
  ASSERT_EQ(delays.size(), 2u);
  EXPECT_EQ(Differences(delays[0], PageScreen(1, page1, false)), "");
  EXPECT_EQ(Differences(delays[1], PageScreen(2, page2, true)), "");
  EXPECT_EQ(delays[1].clockMs, 2000);

  // Enter at the parked cursor goes to (1, 25) without scrolling.
  EXPECT_EQ(Differences(f.screen(), PageScreen(2, page2, true)), "");
  EXPECT_EQ(f.screen().cursorX, 1);
  EXPECT_EQ(f.screen().cursorY, 25);

  // The copy on C: is gone after a normal end, and the floppy's file is untouched.
  EXPECT_FALSE(f.drives.Exists('C', "README.TXT"));
  EXPECT_EQ(f.drives.ReadFile('A', "README.TXT"), content);
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

TEST_F(HelpViewerTest, ShortTextsLeaveTheirMissingRowsBlank) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> page1;
    std::vector<std::string> page2;
  };
  const std::vector<Case> cases = {
      {"five lines",
       Join({"one", "two", "three", "four", "five"}),
       {"one", "two", "three", "four", "five"},
       {}},
      {"Ctrl+Z ends the text mid-line",
       "first\r\nsecond\r\nthi\x1A"
       "rd\r\nfourth\r\n",
       {"first", "second", "thi"},
       {}},
      {"empty highlighted lines",
       Join({"",   "2",  "3",  "4",  "5",  "6",  "7",  "8",  "",   "10", "11",
             "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22",
             "23", "24", "25", "26", "27", "28", "29", "30", "31", "32", ""}),
       {"",   "2",  "3",  "4",  "5",  "6",  "7",  "8",  "",   "10",
        "11", "12", "13", "14", "15", "16", "17", "18", "19", "20"},
       {"21", "22", "23", "24", "25", "26", "27", "28", "29", "30", "31", "32", ""}},
  };
  // Both pauses come however short the text is, even with nothing on page 2. The last case has its
  // empty lines at 1, 9 and 33, the highlighted ones: Put writes nothing for them, so their cells
  // must keep colour 15.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    g.InstallTools();
    g.drives.WriteFile('A', "README.TXT", c.content);
    g.keyboard.Type("\n\n");
    ASSERT_FALSE(g.Run([&] { HelpViewer(g.session, 'C', 'A'); }).has_value());
    auto waits = g.display.KeyWaits();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(Differences(waits[0], PageScreen(1, c.page1, true)), "");
    EXPECT_EQ(Differences(waits[1], PageScreen(2, c.page2, true)), "");
  }
}

TEST_F(HelpViewerTest, ALoneLfStaysInItsLine) {
  f.InstallTools();
  // The empty second line leaves row 4 to what the LF put there.
  f.drives.WriteFile('A', "README.TXT", "ab\ncd\r\n\r\nlast\r\n");
  f.keyboard.Type("\n\n");
  ASSERT_FALSE(View().has_value());
  auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), 2u);
  // Written as the console writes an LF: one row down in the same column.
  EXPECT_EQ(TextAt(waits[0], 5, 3, 3), "ab ");
  // The text starts in column 5, so "ab" ends in column 6 and the LF drops to row 4 at column 7,
  // where "cd" follows two blanks. "last" is the third line and so goes to row 5.
  EXPECT_EQ(TextAt(waits[0], 5, 4, 5), "  cd ");
  EXPECT_EQ(TextAt(waits[0], 5, 5, 5), "last ");
}

TEST_F(HelpViewerTest, WithoutXcopyTellsThatHelpIsMissing) {
  struct Case {
    const char* name;
    bool commandFolder;
    int startError;
  };
  const Case cases[] = {
      {"no XCOPY.EXE in the COMMAND folder", true, 2},
      {"no COMMAND folder at all", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    if (c.commandFolder) {
      // These two files make the COMMAND folder exist without XCOPY.EXE in it, which gives DOS
      // error 2, file not found. Without the folder the start fails with 3, path not found.
      g.drives.WriteFile('C', "WINDOWS/COMMAND/ATTRIB.EXE", "MZ");
      g.drives.WriteFile('C', "WINDOWS/COMMAND/MOVE.EXE", "MZ");
    }
    g.drives.WriteFile('A', "README.TXT", Join({"text"}));
    g.keyboard.Type("typed\n");

    ASSERT_FALSE(g.Run([&] { HelpViewer(g.session, 'C', 'A'); }).has_value());

    EXPECT_EQ(g.state.StartError, c.startError);
    auto waits = g.display.KeyWaits();
    ASSERT_EQ(waits.size(), 1u);
    const Screen& s = waits[0];
    // The line covers the notice that the start left at (32, 11).
    EXPECT_EQ(TextAt(s, 1, 11, 80), std::string(15, ' ') +
                                        "Sorry, no help menu. README.TXT file is missing." +
                                        std::string(17, ' '));
    // The message has 48 characters, so centred in 80 columns it covers 16 to 63.
    for (int x = 16; x < 16 + 48; ++x) EXPECT_EQ(ColourAt(s, x, 11), 15) << x;
    EXPECT_EQ(s.cursorX, 1);
    EXPECT_EQ(s.cursorY, 12);
    for (int y = 1; y <= 25; ++y) {
      if (y != 11) {
        EXPECT_TRUE(RowBlank(s, y)) << "row " << y;
      }
    }
    // No pause line: the typed line is echoed where the message left the cursor.
    EXPECT_EQ(TextAt(g.screen(), 1, 12, 6), "typed ");
    // When the copy could not be started, the viewer neither opens nor erases a README.TXT.
    EXPECT_EQ(g.disk.Count(FaultyDisk::Op::kOpenRead), 0);
    EXPECT_EQ(g.disk.Count(FaultyDisk::Op::kErase), 0);
    EXPECT_EQ(g.keyboard.Left(), 0u);
  }
}

TEST_F(HelpViewerTest, WithoutReadmeOnTheFloppyTheOpenEndsTheRun) {
  f.InstallTools();
  // XCOPY is there and starts but has nothing to copy, so opening the copy fails with DOS error 2.
  // No keys are queued, because the run ends before the first pause.
  auto end = View();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitCode, 2);
  EXPECT_EQ(end->standardOutput.rfind("Runtime error 002 at ", 0), 0u) << end->standardOutput;
  // The screen was cleared for the text, but no frame was drawn.
  for (int y = 1; y <= 25; ++y) EXPECT_TRUE(RowBlank(f.screen(), y)) << "row " << y;
}

TEST_F(HelpViewerTest, AFailingReadEndsTheRunBehindTheFrameAndLeavesTheCopy) {
  f.InstallTools();
  f.drives.WriteFile('A', "README.TXT", Join({"text"}));
  // The very first line read fails, so the frame is drawn but stays empty. The run ends before the
  // step that erases the copy, which is why it is still on C: afterwards.
  f.disk.FailOn(FaultyDisk::Op::kReadLine, "README.TXT", 1, DosError::kAccessDenied);

  auto end = View();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitCode, 5);
  // The frame's last cell leaves the cursor at (1, 25) and scrolls nothing.
  EXPECT_EQ(Differences(f.screen(), PageScreen(1, {}, false)), "");
  EXPECT_EQ(f.screen().cursorX, 1);
  EXPECT_EQ(f.screen().cursorY, 25);
  EXPECT_TRUE(f.drives.Exists('C', "README.TXT"));
}

// XCOPY's target has the same name as the user's file, so that file has to be out of the way
// during the viewing and back afterwards. Each case checks its bytes, its read-only attribute and
// that no extra README.$$ file stays behind, whether the viewer returns or the run ends early.
TEST_F(HelpViewerTest, KeepsAReadmeOfTheUsersOwnInTheRoot) {
  enum class Ending { kReturns, kNoCopy, kFailingRead, kCtrlBreak };
  struct Case {
    const char* name;
    bool xcopy;
    bool floppyReadme;
    bool keptNameTaken;
    std::uint8_t attributes;
    Ending ending;
    int exitCode;  // when the run ends
  };
  const Case cases[] = {
      {"shown and kept", true, true, false, 0, Ending::kReturns, 0},
      {"a read-only one keeps its attribute", true, true, false, kAttrReadOnly, Ending::kReturns,
       0},
      {"README.$$1 taken already", true, true, true, 0, Ending::kReturns, 0},
      {"XCOPY cannot be started", false, true, false, 0, Ending::kReturns, 0},
      {"no README.TXT on the floppy", true, false, false, 0, Ending::kNoCopy, 2},
      {"a failing read ends the run", true, true, false, 0, Ending::kFailingRead, 5},
      {"Ctrl-Break at the first pause", true, true, false, 0, Ending::kCtrlBreak, 255},
  };
  const std::string setupText = Join({"Setup disk help"});
  const std::string usersText = "the user's own notes\r\n";
  const std::string otherKept = "kept by an earlier run\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    if (c.xcopy) g.InstallTools();
    if (c.floppyReadme) g.drives.WriteFile('A', "README.TXT", setupText);
    g.drives.WriteFile('C', "README.TXT", usersText, c.attributes);
    if (c.keptNameTaken) g.drives.WriteFile('C', "README.$$1", otherKept);
    if (c.ending == Ending::kFailingRead) {
      // The second read fails, not the first, so the setup text's only line is already on the
      // screen when the run ends and can be checked below.
      g.disk.FailOn(FaultyDisk::Op::kReadLine, "README.TXT", 2, DosError::kAccessDenied);
    }
    if (c.ending == Ending::kCtrlBreak) {
      g.keyboard.Press(kKeyCtrlBreak);
    } else {
      g.keyboard.Type("\n\n");
    }

    // An early end is the journal's to undo, as in a run of the main menu.
    auto end = g.RunJournaled("Help", [&] { HelpViewer(g.session, 'C', 'A'); });

    if (c.ending == Ending::kReturns) {
      EXPECT_FALSE(end.has_value());
    } else {
      ASSERT_TRUE(end.has_value());
      EXPECT_EQ(end->exitCode, c.exitCode);
    }
    // What the viewer shows is the setup disk's text, never the user's.
    auto waits = g.display.KeyWaits();
    // A run that ended before its first pause has no key wait, so its final screen is looked at
    // instead.
    const Screen shown = waits.empty() ? g.screen() : waits[0];
    if (c.xcopy && c.floppyReadme) {
      EXPECT_EQ(TextAt(shown, 5, 3, 15), "Setup disk help");
    } else {
      EXPECT_EQ(shown.RowText(3).find("user"), std::string::npos);
    }
    EXPECT_EQ(g.drives.ReadFile('C', "README.TXT"), usersText);
    // Only the read-only bit is compared; other attribute bits may differ from what the case set.
    EXPECT_EQ(g.drives.Attributes('C', "README.TXT") & kAttrReadOnly, c.attributes);
    // README.$$1 may be there afterwards only if it was there before, and then with its old
    // content.
    EXPECT_EQ(g.drives.Exists('C', "README.$$1"), c.keptNameTaken);
    if (c.keptNameTaken) {
      EXPECT_EQ(g.drives.ReadFile('C', "README.$$1"), otherKept);
    }
    EXPECT_FALSE(g.drives.Exists('C', "README.$$2"));
    EXPECT_EQ(g.drives.ReadFile('A', "README.TXT"), c.floppyReadme ? setupText : "");
  }
}

// A disk that cannot tell whether README.TXT is there (an I/O error) ends the
// run before anything changes; it is never taken for an absent file.
TEST_F(HelpViewerTest, AFailingLookUpIsNoAbsentReadme) {
  f.InstallTools();
  f.drives.WriteFile('A', "README.TXT", Join({"Setup disk help"}));
  f.drives.WriteFile('C', "README.TXT", "the user's own notes\r\n");
  // The fault hits the first look-up of README.TXT on C:, before XCOPY is started. Taking the
  // error for an absent file would let the copy overwrite the user's own, so no start may be
  // recorded.
  f.disk.FailOn(FaultyDisk::Op::kFind, "c:\\readme.txt", 1, DosError::kAccessDenied);
  f.keyboard.Type("\n\n");

  auto end = View();

  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitCode, 5);
  EXPECT_EQ(f.drives.ReadFile('C', "README.TXT"), "the user's own notes\r\n");
  EXPECT_FALSE(f.drives.Exists('C', "README.$$1"));
  EXPECT_EQ(f.starter.starts.size(), 0u);
}

}  // namespace
}  // namespace kestrobel::test
