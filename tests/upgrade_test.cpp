// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "extras/upgrade.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/main_menu.h"
#include "support/boot_drive.h"
#include "support/screen_check.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

// Follows Upgrade through its whole course: it writes UP.DAT to the boot drive, beeps and prompts
// for the disk, starts Upgrade.EXE from the floppy, erases UP.DAT, and then either counts the
// change and asks for the setup disk or reports the failed start. UP.DAT is gone again when
// Upgrade returns, so hooks on disk operations and program starts read it in the middle of the
// run. Keys are typed beforehand, and those left over show how far a run came. One test goes
// through the main menu, to see what Quit makes of the change count.
constexpr char kPrompt[] =
    "Please insert the Upgrade Disk to your floopy drive, and press \"Enter\".";
constexpr char kSorry[] = "I am sorry, upgrading cannot be completed.";
constexpr char kDamaged[] =
    "This is either \"not a correct upgrade disk\" or \"the disk has been damaged\".";
constexpr char kCompleted[] = "\"Upgrade\" has been completed.";
constexpr char kSetupDisk[] = "Please insert the setup disk, and press any key to continue.";
constexpr char kPause[] = "press any key to continue...";
// The upgrade program's stand-in ends at one key, read directly.
constexpr char kUpgradeKey[] = "u";

/// A row of `columns` blanks with `text` at column x.
std::string RowWith(int x, const std::string& text, int columns = 80) {
  std::string row(columns, ' ');
  // Columns count from 1, the string from 0. The text must fit in the row: replace() would make
  // the string longer than the given columns, and it would then match no row of the screen.
  row.replace(x - 1, text.size(), text);
  return row;
}

class UpgradeTest : public ::testing::Test {
 protected:
  UpgradeTest() {
    f.drives.WriteFile('A', "UPGRADE.EXE", "MZ");
    f.console.SetColour(15);  // as the main menu leaves it
  }
  // No value means that Upgrade returned, also after a failed start; a value means that a run-time
  // error ended the run. There is no journal here.
  std::optional<RunEnd> RunUpgrade(char floppy = 'A') {
    return f.Run([&] { Upgrade(f.session, floppy); });
  }
  SystemFixture f;
};

TEST(UpgradeHandOver, UpDatHoldsTheAnswersWhileTheUpgradeProgramRuns) {
  const std::string dir100 = "C:\\" + std::string(89, 'W') + "\\COMMAND";
  struct Case {
    const char* name;
    char boot;
    char floppy;  // as typed
    std::string commandDir;
    std::string upDat;
    std::string program;
  };
  // The number counts the folder alone, without the two drive letters: "C:\WINDOWS\COMMAND" is 18
  // characters and "\COMMAND" is 8. The floppy letter stays as typed, both in the file and in the
  // program's path.
  const Case cases[] = {
      {"the usual machine", 'C', 'A', "C:\\WINDOWS\\COMMAND", "18CAC:\\WINDOWS\\COMMAND\r\n",
       "A:\\Upgrade.EXE"},
      {"Windows 95 on D:, the floppy in B:", 'D', 'B', "D:\\WIN95\\COMMAND",
       "16DBD:\\WIN95\\COMMAND\r\n", "B:\\Upgrade.EXE"},
      {"a floppy letter typed in lower case", 'C', 'a', "C:\\WINDOWS\\COMMAND",
       "18CaC:\\WINDOWS\\COMMAND\r\n", "a:\\Upgrade.EXE"},
      {"a three-digit length", 'C', 'A', dir100, "100CA" + dir100 + "\r\n", "A:\\Upgrade.EXE"},
      {"a one-digit length", 'C', 'A', "\\COMMAND", "8CA\\COMMAND\r\n", "A:\\Upgrade.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the fixture needs the capital, to name its drive; Upgrade gets the letter as typed. The
    // cast is there because toupper() is undefined for negative values.
    const char floppyDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(c.floppy)));
    SystemFixture m(std::string{c.boot, floppyDrive});
    m.drives.WriteFile(floppyDrive, "UPGRADE.EXE", "MZ");
    m.state.Answers = {c.boot, c.floppy, c.commandDir};
    m.console.SetColour(15);

    // Closed in full before the beep and the prompt.
    std::optional<std::string> atClose;
    int beepsAtClose = -1;
    // Called after each disk operation, but only the first close of UP.DAT is recorded. At that
    // moment the file must hold its full content and no beep may have sounded; the -1 would show
    // that no close was seen.
    m.disk.afterEach = [&](FaultyDisk::Op op, const std::string& path) {
      if (op != FaultyDisk::Op::kClose || atClose || path.find("UP.DAT") == std::string::npos) {
        return;
      }
      atClose = m.drives.ReadFile(c.boot, "UP.DAT");
      beepsAtClose = m.console.screen().beeps;
    };
    std::string whileRunning = "(not captured)";
    m.starter.Before(1, [&] { whileRunning = m.drives.ReadFile(c.boot, "UP.DAT"); });
    m.keyboard.Type(std::string("\n") + kUpgradeKey + "\n");

    Upgrade(m.session, c.floppy);

    ASSERT_TRUE(atClose.has_value());
    EXPECT_EQ(*atClose, c.upDat);
    EXPECT_EQ(beepsAtClose, 0);
    EXPECT_EQ(whileRunning, c.upDat);
    ASSERT_EQ(m.starter.starts.size(), 1u);
    EXPECT_EQ(m.starter.starts[0].path, c.program);
    EXPECT_EQ(m.starter.starts[0].tail, " ");
    EXPECT_FALSE(m.drives.Exists(c.boot, "UP.DAT"));
    EXPECT_EQ(m.state.ChangeCount, 1);
    EXPECT_EQ(m.keyboard.Left(), 0u);
  }
}

TEST_F(UpgradeTest, ACompletedUpgradeCountsAndAsksForTheSetupDisk) {
  // Starting from -1 shows that the upgrade adds one to the count and does not set it to 1: the
  // two changes end at 0.
  f.state.ChangeCount = -1;  // an uninstall earlier in the run
  // The prompt and the completion lines read up to Enter and drop what comes before it, although
  // the second asks for any key. Only the upgrade program ends at a single key.
  f.keyboard.Type(std::string("dropped\n") + kUpgradeKey + "typed\n");

  ASSERT_FALSE(RunUpgrade().has_value());

  auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), 3u);  // the prompt, the upgrade program, the completion
  const Screen& prompt = waits[0];
  EXPECT_EQ(prompt.beeps, 1);
  for (int y = 1; y <= 25; ++y) {
    EXPECT_EQ(prompt.RowText(y), y == 11 ? RowWith(5, kPrompt) : std::string(80, ' '))
        << "row " << y;
  }
  // The prompt is 71 characters long and fills columns 5 to 75.
  for (int x = 5; x < 5 + 71; ++x) EXPECT_EQ(ColourAt(prompt, x, 11), 15) << x;
  EXPECT_EQ(prompt.cursorX, 1);
  EXPECT_EQ(prompt.cursorY, 12);

  const Screen& done = waits[2];
  // Beeps add up over the run: one for the prompt, one for the completion.
  EXPECT_EQ(done.beeps, 2);
  for (int y = 1; y <= 25; ++y) {
    std::string want(80, ' ');
    if (y == 11) want = RowWith(26, kCompleted);
    if (y == 13) want = RowWith(11, kSetupDisk);
    EXPECT_EQ(done.RowText(y), want) << "row " << y;
    // Cleared in white on black, whatever the upgrade program painted.
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(done.At(x, y).attr, 0x0F) << x << "," << y;
  }
  EXPECT_EQ(done.cursorX, 1);
  EXPECT_EQ(done.cursorY, 14);

  EXPECT_EQ(f.state.ChangeCount, 0);
  EXPECT_EQ(f.state.StartError, 0);
  EXPECT_FALSE(f.drives.Exists('C', "UP.DAT"));
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

TEST(UpgradeStartFailure, AnUpgradeProgramThatCannotBeStartedLeavesNothingCounted) {
  struct Case {
    const char* name;
    bool upgradeExe;
    char floppy;
    int startError;
  };
  // Both rows fail at the start, with different errors: 2 when the file is not on the disk, 3 when
  // the drive gives no path to it. In the second row UPGRADE.EXE lies on A: while Upgrade is sent
  // to B:.
  const Case cases[] = {
      {"no UPGRADE.EXE on the disk", false, 'A', 2},
      {"no disk in the drive", true, 'B', 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    if (c.upgradeExe) g.drives.WriteFile('A', "UPGRADE.EXE", "MZ");
    g.state.Answers.FloppyDrive = c.floppy;
    g.console.SetColour(15);
    // One Enter for the prompt and one for the report; no program runs that could take a key.
    g.keyboard.Type("\n\n");

    ASSERT_FALSE(g.Run([&] { Upgrade(g.session, c.floppy); }).has_value());

    EXPECT_EQ(g.state.StartError, c.startError);
    EXPECT_EQ(g.state.ChangeCount, 0);
    EXPECT_FALSE(g.drives.Exists('C', "UP.DAT"));
    EXPECT_EQ(g.keyboard.Left(), 0u);

    auto waits = g.display.KeyWaits();
    ASSERT_EQ(waits.size(), 2u);
    const Screen& s = waits[1];
    EXPECT_EQ(s.beeps, 2);
    // Both lines lie over the screen of the start and cover its notice.
    for (int y = 1; y <= 25; ++y) {
      std::string want(80, ' ');
      if (y == 11) want = RowWith(19, kSorry);
      if (y == 13) want = RowWith(3, kDamaged);
      if (y == 25) want = RowWith(52, kPause);
      EXPECT_EQ(s.RowText(y), want) << "row " << y;
    }
    for (int x = 19; x < 19 + 42; ++x) EXPECT_EQ(ColourAt(s, x, 11), 15) << x;
    for (int x = 3; x < 3 + 75; ++x) EXPECT_EQ(ColourAt(s, x, 13), 15) << x;
    for (int x = 52; x < 52 + 28; ++x) EXPECT_EQ(ColourAt(s, x, 25), 140) << x;
    // The pause line fills columns 52 to 79, and the cursor stays right behind it.
    EXPECT_EQ(s.cursorX, 80);
    EXPECT_EQ(s.cursorY, 25);

    // A second passes after the beep, with the lines shown and no pause line yet.
    std::vector<Screen> delays;
    for (const auto& shown : g.display.shown) {
      if (shown.moment == ShowMoment::Delay) delays.push_back(shown.screen);
    }
    // Must hold before delays[1] is read below. That entry is the second beep, and the last is the
    // wait that follows it.
    ASSERT_EQ(delays.size(), 3u);  // two beeps and the second
    const Screen& second = delays.back();
    EXPECT_EQ(TextAt(second, 19, 11, 42), kSorry);
    EXPECT_EQ(TextAt(second, 3, 13, 75), kDamaged);
    EXPECT_TRUE(RowBlank(second, 25));
    EXPECT_EQ(second.clockMs - delays[1].clockMs, 1000);
    EXPECT_EQ(second.beeps, 2);
  }
}

TEST_F(UpgradeTest, AnUpgradeProgramThatRemovesUpDatEndsTheRun) {
  // Runs when the program has ended but before Upgrade erases the file, so that the erase finds
  // nothing and ends the run with 2.
  f.starter.afterEach = [&](const RecordingStarter::Record&, int) {
    std::filesystem::remove(f.drives.Path('C', "UP.DAT"));
  };
  f.keyboard.Type(std::string("\n") + kUpgradeKey + "\n");

  auto end = RunUpgrade();

  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitCode, 2);
  EXPECT_EQ(end->standardOutput.rfind(RuntimeErrorStart(2), 0), 0u) << end->standardOutput;
  EXPECT_EQ(f.state.StartError, 0);
  // The start went well and still nothing is counted: the count goes up only after UP.DAT has been
  // erased.
  EXPECT_EQ(f.state.ChangeCount, 0);
  // Cleared for the completion lines, which never came.
  for (int y = 1; y <= 25; ++y) EXPECT_TRUE(RowBlank(f.screen(), y)) << "row " << y;
  EXPECT_EQ(f.screen().beeps, 1);
  // The Enter meant for the completion lines is never read.
  EXPECT_EQ(f.keyboard.Left(), 1u);
}

TEST(UpgradeWriteFailure, AnUpDatThatCannotBeWrittenEndsTheRunBeforeThePrompt) {
  struct Case {
    const char* name;
    FaultyDisk::Op op;
    DosError error;
    int exitCode;
  };
  // A refused create ends with 5. A full disk ends with 101, whether it shows at the write or only
  // at the close.
  const Case cases[] = {
      {"a read-only UP.DAT", FaultyDisk::Op::kCreate, DosError::kAccessDenied, 5},
      {"a full boot drive", FaultyDisk::Op::kWrite, DosError::kDiskFull, 101},
      {"a failing close", FaultyDisk::Op::kClose, DosError::kDiskFull, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    g.drives.WriteFile('A', "UPGRADE.EXE", "MZ");
    g.disk.FailOn(c.op, "UP.DAT", 1, c.error);
    g.keyboard.Type("\n\n");

    auto end = g.Run([&] { Upgrade(g.session, 'A'); });

    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exitCode, c.exitCode);
    EXPECT_EQ(end->standardOutput.rfind(RuntimeErrorStart(c.exitCode), 0), 0u);
    EXPECT_EQ(g.screen().beeps, 0);
    EXPECT_TRUE(RowBlank(g.screen(), 11));
    EXPECT_TRUE(g.starter.starts.empty());
    // Neither Enter was read, so the run ended before the prompt could wait for one.
    EXPECT_EQ(g.keyboard.Left(), 2u);
  }
}

TEST(UpgradeAndQuit, QuitAsksForARebootOnlyAfterACompletedUpgrade) {
  const std::string reboot = "Please reboot the computer to take the effect.";
  struct Case {
    const char* name;
    bool upgradeExe;
    std::string keys;  // from the menu's choice to the end of the run
    bool rebootNotice;
  };
  // In the first row "3\n" picks the upgrade, "\n" answers the prompt, the upgrade key ends the
  // program, "\n" leaves the completion lines and "5\n" quits. In the second the Enter after the
  // prompt leaves the failure report, and the last one leaves the thank-you line.
  const Case cases[] = {
      {"completed", true, std::string("3\n\n") + kUpgradeKey + "\n5\n", true},
      {"UPGRADE.EXE missing", false, "3\n\n\n5\n\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    PrepareBootDrive(g);
    if (c.upgradeExe) g.drives.WriteFile('A', "UPGRADE.EXE", "MZ");
    g.keyboard.Type(c.keys);

    auto end = g.Run([&] { MainMenu(g.session); });

    EXPECT_EQ(g.keyboard.Left(), 0u);
    EXPECT_FALSE(g.drives.Exists('C', "UP.DAT"));
    const Screen& last = g.screen();
    EXPECT_EQ(last.columns, 80);
    if (c.rebootNotice) {
      // With a change counted, Quit ends the run itself with exit code 0; otherwise MainMenu
      // returns and there is no value.
      ASSERT_TRUE(end.has_value());
      EXPECT_EQ(end->exitCode, 0);
      EXPECT_EQ(g.state.ChangeCount, 1);
      for (int y = 1; y <= 25; ++y) {
        EXPECT_EQ(last.RowText(y), y == 11 ? RowWith(22, reboot) : std::string(80, ' '))
            << "row " << y;
      }
    } else {
      EXPECT_FALSE(end.has_value());
      EXPECT_EQ(g.state.ChangeCount, 0);
      // The thank-you line waited for Enter on the 40-column screen.
      const Screen thanks = LastWait(g);
      EXPECT_EQ(thanks.columns, 40);
      EXPECT_EQ(thanks.RowText(11), RowWith(1, "Thank you for using Pelmaro's software.", 40));
      for (int y = 1; y <= 25; ++y) EXPECT_TRUE(RowBlank(last, y)) << "row " << y;
    }
  }
}

// A file of the user's named UP.DAT is kept aside while the hand-over file
// bears its name, and has it back at every end (an early one through the
// journal, as in a run of the main menu).
TEST(UpgradeUsersFile, AnUpDatOfTheUsersOwnIsKept) {
  const std::string usersText = "the user's own data\r\n";
  const std::string handOver = "18CAC:\\WINDOWS\\COMMAND\r\n";
  struct Case {
    const char* name;
    std::uint8_t attributes;
    bool upgradeDisk;
    bool removesUpDat;  // the upgrade program takes UP.DAT away: the run ends
  };
  const Case cases[] = {
      {"completed", 0, true, false},
      {"read-only", kAttrReadOnly, true, false},
      {"no upgrade disk", 0, false, false},
      {"the upgrade program removes UP.DAT", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    if (c.upgradeDisk) g.drives.WriteFile('A', "UPGRADE.EXE", "MZ");
    g.drives.WriteFile('C', "UP.DAT", usersText, c.attributes);
    std::string whileRunning;
    // The hook runs before the start is tried, so it sees the hand-over file even in the row where
    // the start then fails.
    g.starter.Before(1, [&] {
      whileRunning = g.drives.ReadFile('C', "UP.DAT");
      if (c.removesUpDat) std::filesystem::remove(g.drives.Path('C', "UP.DAT"));
    });
    // The same keys serve rows that end at different points, so the keys left over are not
    // compared here.
    g.keyboard.Type(std::string("\n") + kUpgradeKey + "\n");

    auto end = g.RunJournaled("Upgrade", [&] { Upgrade(g.session, 'A'); });

    EXPECT_EQ(end.has_value(), c.removesUpDat);
    EXPECT_EQ(whileRunning, handOver);
    EXPECT_EQ(g.drives.ReadFile('C', "UP.DAT"), usersText);
    EXPECT_EQ(g.drives.Attributes('C', "UP.DAT") & kAttrReadOnly, c.attributes);
    // Neither of the names used for setting a file aside may be left on the drive, however the run
    // ends.
    EXPECT_FALSE(g.drives.Exists('C', "UP.$$1"));
    EXPECT_FALSE(g.drives.Exists('C', "UP.$$2"));
  }
}

}  // namespace
}  // namespace kestrobel::test
