// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "run/first_use_question.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/boot_drive.h"
#include "support/screen_check.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

// Runs FirstUseQuestion on a simulated system and checks the screen it draws, the marker file it
// leaves and the program it starts. Keys are typed ahead, since the whole dialogue takes place
// within one call of AskFirstUse. That call returns nothing when the question was answered and a
// RunEnd when a runtime error stopped it. A "1" writes the marker and starts Attrib to protect it,
// while a "2" leaves the drive alone. The recorded key waits show what was on the screen whenever
// input was expected.
constexpr char kQuestion[] =
    "Is this the first time using this software for this particular computer?";
constexpr char kYes[] = ") Yes, this is the first time for this particular computer.";
constexpr char kNo[] = ") No, this is not the first time for this particular computer.";

std::optional<RunEnd> AskFirstUse(SystemFixture& f) {
  return f.Run([&] { FirstUseQuestion(f.session, f.state.Answers.CommandDir, 'C', 'A'); });
}

class FirstUseQuestionTest : public ::testing::Test {
 protected:
  // Attrib has to be in place before the question is asked, as a "1" starts it; one test removes
  // it again.
  void SetUp() override { f.InstallTools(); }
  SystemFixture f;
};

TEST_F(FirstUseQuestionTest, DrawsTheQuestionOnAClearedScreen) {
  f.console.SetColour(14);
  // Text on all 25 rows makes a missing or partial clearing of the screen show up in the row
  // comparison.
  for (std::uint8_t y = 1; y <= 25; ++y) {
    f.console.MoveTo(1, y);
    f.console.WriteText("left over");
  }
  f.keyboard.Type("2\n");

  ASSERT_EQ(AskFirstUse(f), std::nullopt);

  const Screen s = LastWait(f);
  auto row = [](int x, const std::string& text) {
    std::string r(80, ' ');
    // Columns count from 1 and string positions from 0. "--> " at column 37 thus fills 37 to 40,
    // and the cursor waits at 41.
    r.replace(x - 1, text.size(), text);
    return r;
  };
  for (int y = 1; y <= Screen::kRows; ++y) {
    std::string expected(80, ' ');
    if (y == 9) expected = row(5, kQuestion);
    if (y == 12) expected = row(9, std::string("1") + kYes);
    if (y == 14) expected = row(9, std::string("2") + kNo);
    if (y == 16) expected = row(37, "--> ");
    EXPECT_EQ(s.RowText(y), expected) << "row " << y;
  }
  EXPECT_EQ(ColourAt(s, 5, 9), 14);
  // Only the digit has colour 12; the text from the bracket at column 10 on has colour 7.
  EXPECT_EQ(ColourAt(s, 9, 12), 12);
  EXPECT_EQ(ColourAt(s, 10, 12), 7);
  EXPECT_EQ(ColourAt(s, 9, 14), 12);
  EXPECT_EQ(ColourAt(s, 10, 14), 7);
  EXPECT_EQ(ColourAt(s, 37, 16), 13);
  EXPECT_EQ(s.cursorX, 41);
  EXPECT_EQ(s.cursorY, 16);
  EXPECT_EQ(s.colour, 15);
}

// Only the first character of a line counts; anything but 1 or 2 asks again
// on a fresh screen, and an empty line costs a second Enter first.
TEST_F(FirstUseQuestionTest, AnswersAndWhatTheyLeave) {
  struct Case {
    const char* name;
    std::string keys;
    bool markerMade;
    // Kept apart from the waits because an empty line causes a wait that is no question. For
    // "\n2\n1\n" the first question gets the empty line, the next wait swallows the "2", and the
    // second question gets the "1": two questions, three waits.
    int questions;  // times the question waited for a line
    int waits;      // all waits for a line
  };
  const Case cases[] = {
      {"yes", "1\n", true, 1, 1},
      {"yes, rest of the line dropped", "12\n", true, 1, 1},
      {"no", "2\n", false, 1, 1},
      {"x, then no", "x\n2\n", false, 2, 2},
      {"empty line, the second line dropped, then yes", "\n2\n1\n", true, 2, 3},
      {"lower-case letter is no answer", "y\n2\n", false, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    g.InstallTools();
    g.keyboard.Type(c.keys);

    ASSERT_EQ(AskFirstUse(g), std::nullopt);

    std::vector<Screen> waits = g.display.KeyWaits();
    ASSERT_EQ(static_cast<int>(waits.size()), c.waits);
    int questions = 0;
    for (const Screen& s : waits) {
      // The cursor position alone could also fit another wait, so the question text is compared as
      // well.
      bool atPrompt = s.cursorX == 41 && s.cursorY == 16;
      if (atPrompt && TextAt(s, 5, 9, 72) == kQuestion) ++questions;
    }
    EXPECT_EQ(questions, c.questions);
    // Each question is drawn on a cleared screen: no earlier answer shows.
    EXPECT_TRUE(RowBlank(waits.back(), 17));
    // Column 41 is where the answer is typed, so a blank there shows that the previous one has
    // been cleared away.
    EXPECT_EQ(TextAt(waits.back(), 41, 16, 1), " ");
    if (c.markerMade) {
      EXPECT_EQ(Drive(g)[kMarker], (FileState{"Not Installed", kRH}));
      ASSERT_EQ(g.starter.starts.size(), 1u);
      // The blank at the end of the path and the two blanks in the tail belong to the expected
      // strings; the comparison is exact.
      EXPECT_EQ(g.starter.starts[0].path, "C:\\WINDOWS\\COMMAND\\Attrib.exe ");
      EXPECT_EQ(g.starter.starts[0].tail, " +r +h  C:\\CheckUp.$$1");
    } else {
      EXPECT_FALSE(g.drives.Exists('C', kMarker));
      EXPECT_TRUE(g.starter.starts.empty());
    }
    EXPECT_EQ(g.display.bells, 0);
    // Nothing may stay in the keyboard queue, or the question would have returned before reading
    // all its input.
    EXPECT_EQ(g.keyboard.Left(), 0u);
  }
}

// A marker that is not read-only is emptied and rewritten, whatever it held;
// "2" leaves any marker alone.
TEST_F(FirstUseQuestionTest, UnprotectedMarkerIsRewrittenByYesAndKeptByNo) {
  struct Case {
    std::string answer;
    FileState after;
  };
  // The marker starts out hidden but not read-only. After "1" it has the new text and both
  // attributes; after "2" its old text and attribute are unchanged.
  for (const Case& c :
       {Case{"1\n", {"Not Installed", kRH}}, Case{"2\n", {"Installed\r\n", kAttrHidden}}}) {
    SCOPED_TRACE(c.answer);
    SystemFixture g;
    g.InstallTools();
    g.drives.WriteFile('C', kMarker, "Installed\r\n", kAttrHidden);
    g.keyboard.Type(c.answer);

    ASSERT_EQ(AskFirstUse(g), std::nullopt);

    EXPECT_EQ(Drive(g)[kMarker], c.after);
  }
}

// The marker is written whole into NEW.SYS first: a user's NEW.SYS waits
// meanwhile and gets its name back. (What a killed run left is the
// journal's to put back before the first screen.)
TEST_F(FirstUseQuestionTest, AUsersNewSysKeepsItsNameAndBytes) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> before;  // besides the tools
  };
  const Case cases[] = {
      {"a NEW.SYS of the user's", {{"NEW.SYS", "mine\r\n"}}},
      {"a NEW.$$1 of the user's beside it", {{"NEW.SYS", "mine\r\n"}, {"NEW.$$1", "also\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    g.InstallTools();
    for (const auto& [name, content] : c.before) g.drives.WriteFile('C', name, content, 0);
    g.keyboard.Type("1\n");

    ASSERT_EQ(AskFirstUse(g), std::nullopt);

    DriveState after = Drive(g);
    EXPECT_EQ(after[kMarker], (FileState{"Not Installed", kRH}));
    EXPECT_EQ(after["NEW.SYS"], (FileState{"mine\r\n", 0}));
    // NEW.$$1 may remain only where the user had one: the count is 0 in the first case and 1 in
    // the second.
    EXPECT_EQ(after.count("NEW.$$1"), c.before.count("NEW.$$1"));
    EXPECT_EQ(after.count("NEW.$$2"), 0u);
  }
}

TEST_F(FirstUseQuestionTest, MarkerIsErasedWhenAttribCannotStart) {
  std::filesystem::remove(f.drives.Path('C', "WINDOWS/COMMAND/ATTRIB.EXE"));
  std::vector<bool> markerWhileStarting;
  // Looks at the drive just before the first start. Together with the check after the run, it
  // shows that the marker was written first and erased only once the start had failed.
  f.starter.Before(1, [&] { markerWhileStarting.push_back(f.drives.Exists('C', kMarker)); });
  // The second Enter answers the wait at the error report.
  f.keyboard.Type("1\n\n");

  ASSERT_EQ(AskFirstUse(f), std::nullopt);

  EXPECT_EQ(markerWhileStarting, std::vector<bool>{true});
  EXPECT_FALSE(f.drives.Exists('C', kMarker));
  Screen report = LastWait(f);
  for (int y = 1; y <= Screen::kRows; ++y) {
    if (y != 11) {
      EXPECT_TRUE(RowBlank(report, y)) << "row " << y;
    }
  }
  // The number at the end is the DOS error for a file that was not found, which fits the removed
  // ATTRIB.EXE.
  EXPECT_EQ(TextAt(report, 19, 11, 41), kReportLine + "2");
  EXPECT_EQ(f.display.bells, 1);
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

TEST_F(FirstUseQuestionTest, ProtectedMarkerEndsTheRunUntouched) {
  f.drives.WriteFile('C', kMarker, "Installed", kRH);
  // Taken after the marker is written, so that the comparison at the end covers it along with the
  // rest of the drive, including any leftover NEW.SYS.
  const DriveState before = Drive(f);
  f.keyboard.Type("1\n");

  std::optional<RunEnd> end = AskFirstUse(f);

  ASSERT_NE(end, std::nullopt);
  // 5 is the DOS error for access denied, here caused by the read-only marker.
  EXPECT_EQ(end->exitCode, 5);
  EXPECT_EQ(end->standardOutput.rfind(RuntimeErrorStart(5), 0), 0u) << end->standardOutput;
  EXPECT_EQ(Drive(f), before);
  EXPECT_TRUE(f.starter.starts.empty());
}

}  // namespace
}  // namespace kestrobel::test
