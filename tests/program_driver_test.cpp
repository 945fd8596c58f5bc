// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "run/program_driver.h"

#include <gtest/gtest.h>

#include <cctype>

#include <optional>
#include <string>
#include <vector>

#include "support/recording_starter.h"
#include "support/screen_check.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

constexpr char kFirstUse[] =
    "Is this the first time using this software for this particular computer?";
constexpr char kReportLine[] = "The process cannot be completed.  Error=";
// Boot drive C, floppy a (typed), Windows in C:\W95: none of them the defaults.
constexpr char kSetupKeys[] = "c\n\n1\n3\na\n3\nC:\\W95\nY\n";
// The screens that wait for those lines: opening, pause, three questions,
// two Other dialogues and the confirmation.
constexpr std::size_t kSetupWaits = 8;

// True when every cell but the `text` at (x, y) is a blank in `attr`, and
// the text stands there in `attr` too.
bool OnlyText(const Screen& s, int x, int y, const std::string& text, std::uint8_t attr) {
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int column = 1; column <= s.columns; ++column) {
      const int i = column - x;
      const bool inText = row == y && i >= 0 && i < static_cast<int>(text.size());
      const Cell expected{inText ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '}, attr};
      if (s.At(column, row) != expected) return false;
    }
  }
  return true;
}

// The whole system; `quiet` only records the starts (and fails chosen ones),
// while `f.session` runs them through the real starter.
class ProgramDriverTest : public ::testing::Test {
 protected:
  ProgramDriverTest() {
    // Whatever the run state held, the driver starts it afresh.
    f.state.Answers = {'Z', 'Z', "junk"};
    f.state.Win31Dir = "junk";
    f.state.ChangeCount = 5;
    // The waits seen when each program was started.
    quiet.afterEach = [&](const RecordingStarter::Record& start, int result) {
      waitsAtStart.push_back(f.display.KeyWaits().size());
      // Of ATTRIB, which this starter does not run, the one effect that the
      // menu itself looks at: Quit's protection of the marker.
      const std::string quit = " +r +h +s ";
      if (result == 0 && start.tail.rfind(quit, 0) == 0 && start.tail.size() > quit.size() + 3) {
        const char letter = start.tail[quit.size()];
        std::string name = start.tail.substr(quit.size() + 3);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (f.drives.Map().count(letter) && f.drives.Exists(letter, name)) {
          f.drives.SetAttributes(letter, name, kAttrReadOnly | kAttrHidden | kAttrSystem);
        }
      }
    };
  }

  std::optional<RunEnd> Drive(Session& session, std::string_view keys) {
    f.keyboard.Type(keys);
    return f.Run([&] { ProgramDriver(session); });
  }

  SystemFixture f;
  RecordingStarter quiet;
  Session quietSession{f.console, f.disk, quiet, f.state};
  std::vector<std::size_t> waitsAtStart;
};

TEST_F(ProgramDriverTest, RunsEachStageOnceInOrderWithTheAnswers) {
  auto end = Drive(quietSession, std::string(kSetupKeys) + "1\n5\n\nS\n");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitCode, 0);
  EXPECT_EQ(end->standardOutput, "");

  struct Start {
    std::string path, tail;
  };
  const std::vector<Start> expected = {
      {"a:\\Intro.EXE ", " "},
      {"C:\\W95\\COMMAND\\Attrib.exe ", " +r +h  C:\\CheckUp.$$1"},    // first use
      {"C:\\W95\\COMMAND\\Attrib.exe ", " +r +h +s C:\\CheckUp.$$1"},  // Quit
  };
  ASSERT_EQ(quiet.starts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(quiet.starts[i].path, expected[i].path) << i;
    EXPECT_EQ(quiet.starts[i].tail, expected[i].tail) << i;
  }
  // The intro after the setup questions, the first-use question after the
  // intro, the menu after that.
  EXPECT_EQ(waitsAtStart,
            (std::vector<std::size_t>{kSetupWaits, kSetupWaits + 1, kSetupWaits + 2}));
  const auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), kSetupWaits + 3);
  EXPECT_EQ(TextAt(waits[kSetupWaits], 5, 9, sizeof kFirstUse - 1), kFirstUse);
  EXPECT_EQ(TextAt(waits[kSetupWaits + 1], 36, 9, 9), "Main Menu");
  EXPECT_EQ(f.drives.ReadFile('C', "CHECKUP.$$1"), "Not Installed");

  // ChangeCount began at 0: the thank-you line waited for Enter.
  EXPECT_EQ(waits.back().columns, 40);
  EXPECT_EQ(f.state.ChangeCount, 0);
  EXPECT_EQ(f.state.Win31Dir, " ");
  EXPECT_EQ(f.state.Answers.BootDrive, 'C');
  EXPECT_EQ(f.state.Answers.FloppyDrive, 'a');
  EXPECT_EQ(f.state.Answers.CommandDir, "C:\\W95\\COMMAND");

  // The run ends on a blank 80-column screen in light grey.
  const auto& last = f.display.shown.back();
  EXPECT_EQ(last.moment, ShowMoment::End);
  EXPECT_EQ(last.exitCode, 0);
  EXPECT_EQ(last.screen.columns, 80);
  EXPECT_EQ(last.screen.colour, 7);
  EXPECT_EQ(f.keyboard.Left(), 2u);
}

TEST_F(ProgramDriverTest, OpeningScreenIsClearedInWhiteAndQuitEndsTheRunThere) {
  auto end = Drive(quietSession, "q\nS\n");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitCode, 0);
  EXPECT_TRUE(quiet.starts.empty());
  EXPECT_FALSE(f.drives.Exists('C', "CHECKUP.$$1"));
  EXPECT_EQ(f.keyboard.Left(), 2u);

  const auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), 1u);
  // The driver set white before the questions cleared their first screen.
  for (int y : {1, 2, 25}) {
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(waits[0].At(x, y), (Cell{' ', 0x0F})) << x << "," << y;
  }
  EXPECT_EQ(TextAt(waits[0], 26, 3, 9), "Kestrobel");
}

TEST_F(ProgramDriverTest, MissingProgramsReportTheIntroAndEndWithTheMarkerErased) {
  // The real starter, with neither the intro nor ATTRIB on the disks.
  f.drives.WriteFile('C', "CHECKUP.$$1", "Not Installed");
  auto end = Drive(f.session, "c\n\n1\n1\n1\nY\n\n2\n5\nS\n");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitCode, 0);
  EXPECT_EQ(end->standardOutput, "");
  ASSERT_EQ(f.starter.starts.size(), 2u);
  EXPECT_EQ(f.starter.starts[0].path, "A:\\Intro.EXE ");
  EXPECT_EQ(f.starter.starts[1].path, "C:\\WINDOWS\\COMMAND\\Attrib.exe ");

  const auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), 9u);  // six for the questions, the report, first use, menu
  const Screen& report = waits[6];
  EXPECT_TRUE(OnlyText(report, 19, 11, std::string(kReportLine) + "2", 0x0F));
  EXPECT_EQ(report.beeps, 1);  // the opening screen's, none for the intro
  EXPECT_EQ(TextAt(waits[7], 5, 9, sizeof kFirstUse - 1), kFirstUse);
  EXPECT_EQ(TextAt(waits[8], 36, 9, 9), "Main Menu");

  // Quit's ATTRIB could not start: the marker is gone, nothing is shown, and
  // the driver ends the run in light grey on the screen cleared in white.
  EXPECT_FALSE(f.drives.Exists('C', "CHECKUP.$$1"));
  const Screen& s = f.screen();
  EXPECT_TRUE(OnlyText(s, 1, 1, "", 0x0F));
  EXPECT_EQ(s.colour, 7);
  EXPECT_EQ(f.display.shown.back().moment, ShowMoment::End);
  EXPECT_EQ(f.keyboard.Left(), 2u);
}

TEST_F(ProgramDriverTest, ShowIntroStartsThePictureAndClearsAfterIt) {
  f.console.WriteText("left over");
  ASSERT_EQ(f.Run([&] { ShowIntro(quietSession, 'b'); }), std::nullopt);
  ASSERT_EQ(quiet.starts.size(), 1u);
  EXPECT_EQ(quiet.starts[0].path, "b:\\Intro.EXE ");
  EXPECT_EQ(quiet.starts[0].tail, " ");
  const Screen& s = f.screen();
  EXPECT_TRUE(OnlyText(s, 1, 1, "", 0x0F));  // the notice is gone too
  EXPECT_EQ(s.cursorX, 1);
  EXPECT_EQ(s.cursorY, 1);
  EXPECT_EQ(s.colour, 15);
  EXPECT_TRUE(f.display.KeyWaits().empty());
  EXPECT_EQ(f.state.StartError, 0);
}

TEST_F(ProgramDriverTest, IntroKeyGoesToThePictureNotToTheTypedLine) {
  f.drives.WriteFile('A', "INTRO.EXE", "MZ");
  f.keyboard.Type("kx\n");
  ASSERT_EQ(f.Run([&] { ShowIntro(f.session, 'A'); }), std::nullopt);
  EXPECT_EQ(f.state.StartError, 0);
  EXPECT_EQ(f.display.KeyWaits().size(), 1u);  // the picture's own wait
  const Screen& s = f.screen();
  EXPECT_EQ(s.columns, 80);
  EXPECT_TRUE(OnlyText(s, 1, 1, "", 0x0F));
  // The k ended the picture; the first read of a line finds the x.
  EXPECT_EQ(f.console.ReadKeyChar(), 'x');
}

TEST(ShowIntroFailure, ReportsTheErrorWithoutABeepAndWaitsForEnter) {
  for (int error : {2, 3, 8, 11}) {
    SCOPED_TRACE(error);
    SystemFixture f;
    RecordingStarter quiet;
    Session session{f.console, f.disk, quiet, f.state};
    quiet.Fail("intro", error);
    f.keyboard.Type("x\nS\n");
    ASSERT_EQ(f.Run([&] { ShowIntro(session, 'A'); }), std::nullopt);

    const auto waits = f.display.KeyWaits();
    ASSERT_EQ(waits.size(), 1u);
    const Screen& report = waits[0];
    EXPECT_TRUE(OnlyText(report, 19, 11, kReportLine + std::to_string(error), 0x0F));
    EXPECT_EQ(report.cursorX, 1);
    EXPECT_EQ(report.cursorY, 12);
    EXPECT_EQ(report.beeps, 0);
    EXPECT_EQ(report.clockMs, 0);
    // One line was taken; the report stays on the screen as the run goes on.
    EXPECT_EQ(f.keyboard.Left(), 2u);
    EXPECT_EQ(TextAt(f.screen(), 19, 11, 40), kReportLine);
    EXPECT_EQ(f.state.StartError, error);
  }
}

}  // namespace
}  // namespace kestrobel::test
