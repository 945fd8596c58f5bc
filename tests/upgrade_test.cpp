#include "extras/upgrade.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/screen_check.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

constexpr char kPrompt[] =
    "Please insert the Upgrade Disk to your floopy drive, and press \"Enter\".";
constexpr char kSorry[] = "I am sorry, upgrading cannot be completed.";
constexpr char kDamaged[] =
    "This is either \"not a correct upgrade disk\" or \"the disk has been damaged\".";
constexpr char kCompleted[] = "\"Upgrade\" has been completed.";
constexpr char kSetupDisk[] = "Please insert the setup disk, and press any key to continue.";

/// Row y padded to 80 columns with `text` at column x and blanks elsewhere.
std::string RowWith(int x, const std::string& text) {
  std::string row(80, ' ');
  row.replace(x - 1, text.size(), text);
  return row;
}

class UpgradeTest : public ::testing::Test {
 protected:
  UpgradeTest() { f.drives.WriteFile('A', "UPGRADE.EXE", "MZ"); }
  std::optional<RunEnd> RunUpgrade(char floppy = 'A') {
    return f.Run([&] { Upgrade(f.session, floppy); });
  }
  SystemFixture f;
};

TEST_F(UpgradeTest, UpDatHoldsTheAnswersWhileTheUpgradeProgramRuns) {
  const std::string longDir =
      "C:\\" + std::string(60, 'W') + "\\" + std::string(40, 'X') + "\\COMMAND";  // 112 characters
  struct Case {
    const char* name;
    std::string commandDir;
    char floppy;
    std::string upDat;
    std::string program;
  };
  const Case cases[] = {
      {"the usual machine", "C:\\WINDOWS\\COMMAND", 'A', "18CAC:\\WINDOWS\\COMMAND\r\n",
       "A:\\Upgrade.EXE"},
      {"a floppy letter typed in lower case", "C:\\WINDOWS\\COMMAND", 'a',
       "18CaC:\\WINDOWS\\COMMAND\r\n", "a:\\Upgrade.EXE"},
      {"a three-digit length", longDir, 'A', "112CA" + longDir + "\r\n", "A:\\Upgrade.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    g.drives.WriteFile('A', "UPGRADE.EXE", "MZ");
    g.state.Answers.CommandDir = c.commandDir;
    g.state.Answers.FloppyDrive = c.floppy;
    std::string whileRunning = "(not captured)";
    g.starter.Before(1, [&] { whileRunning = g.drives.ReadFile('C', "UP.DAT"); });
    g.keyboard.Type("\n\n");

    ASSERT_FALSE(g.Run([&] { Upgrade(g.session, c.floppy); }).has_value());

    EXPECT_EQ(whileRunning, c.upDat);
    ASSERT_EQ(g.starter.starts.size(), 1u);
    EXPECT_EQ(g.starter.starts[0].path, c.program);
    EXPECT_EQ(g.starter.starts[0].tail, " ");
    EXPECT_FALSE(g.drives.Exists('C', "UP.DAT"));
    EXPECT_EQ(g.state.ChangeCount, 1);
  }
}

// The second worked example needs a boot drive D: and a floppy B:.
TEST(UpgradeOnOtherDrives, WritesUpDatOnTheBootDrive) {
  TempDrives drives{"BD"};
  drives.WriteFile('B', "UPGRADE.EXE", "MZ");
  HostDisk disk{drives.Map()};
  ScriptedKeyboard keyboard;
  MemoryDisplay display;
  Console console{display, keyboard};
  DosProgramStarter programs{disk, console};
  RecordingStarter starter{&programs};
  RunState state;
  state.Answers = {'D', 'B', "D:\\WIN95\\COMMAND"};
  Session session{console, disk, starter, state};
  std::string whileRunning;
  starter.Before(1, [&] { whileRunning = drives.ReadFile('D', "UP.DAT"); });
  keyboard.Type("\n\n");

  Upgrade(session, 'B');

  EXPECT_EQ(whileRunning, "16DBD:\\WIN95\\COMMAND\r\n");
  ASSERT_EQ(starter.starts.size(), 1u);
  EXPECT_EQ(starter.starts[0].path, "B:\\Upgrade.EXE");
  EXPECT_FALSE(drives.Exists('D', "UP.DAT"));
}

TEST_F(UpgradeTest, ACompletedUpgradeCountsAndAsksForTheSetupDisk) {
  f.state.ChangeCount = -1;  // an uninstall earlier in the run
  f.keyboard.Type("dropped\n\n");

  ASSERT_FALSE(RunUpgrade().has_value());

  auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), 2u);
  const Screen& prompt = waits[0];
  EXPECT_EQ(prompt.beeps, 1);
  EXPECT_EQ(prompt.RowText(11), RowWith(5, kPrompt));
  for (int x = 5; x < 5 + 71; ++x) EXPECT_EQ(ColourAt(prompt, x, 11), 15) << x;
  EXPECT_EQ(prompt.cursorX, 1);
  EXPECT_EQ(prompt.cursorY, 12);

  const Screen& done = waits[1];
  EXPECT_EQ(done.beeps, 2);
  for (int y = 1; y <= 25; ++y) {
    std::string want(80, ' ');
    if (y == 11) want = RowWith(26, kCompleted);
    if (y == 13) want = RowWith(11, kSetupDisk);
    EXPECT_EQ(done.RowText(y), want) << "row " << y;
  }
  EXPECT_EQ(ColourAt(done, 26, 11), 15);
  EXPECT_EQ(done.cursorX, 1);
  EXPECT_EQ(done.cursorY, 14);

  EXPECT_EQ(f.state.ChangeCount, 0);
  EXPECT_EQ(f.state.StartError, 0);
  EXPECT_FALSE(f.drives.Exists('C', "UP.DAT"));
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

TEST_F(UpgradeTest, WithoutUpgradeExeTheUpgradeCannotBeCompleted) {
  std::filesystem::remove(f.drives.Path('A', "UPGRADE.EXE"));
  f.keyboard.Type("\n\n");

  ASSERT_FALSE(RunUpgrade().has_value());

  EXPECT_EQ(f.state.StartError, 2);
  EXPECT_EQ(f.state.ChangeCount, 0);
  EXPECT_FALSE(f.drives.Exists('C', "UP.DAT"));

  auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), 2u);
  const Screen& s = waits[1];
  EXPECT_EQ(s.beeps, 2);
  // Both lines lie over the screen of the start; the notice is covered.
  for (int y = 1; y <= 25; ++y) {
    std::string want(80, ' ');
    if (y == 11) want = RowWith(19, kSorry);
    if (y == 13) want = RowWith(3, kDamaged);
    if (y == 25) want = RowWith(52, "press any key to continue...");
    EXPECT_EQ(s.RowText(y), want) << "row " << y;
  }
  EXPECT_EQ(ColourAt(s, 19, 11), 15);
  EXPECT_EQ(ColourAt(s, 3, 13), 15);
  EXPECT_EQ(ColourAt(s, 52, 25), 140);
  EXPECT_EQ(ColourAt(s, 79, 25), 140);

  // A second passes, after the beep, with the lines shown and no pause line yet.
  std::vector<Screen> delays;
  for (const auto& shown : f.display.shown) {
    if (shown.moment == ShowMoment::Delay) delays.push_back(shown.screen);
  }
  ASSERT_GE(delays.size(), 2u);
  const Screen& second = delays.back();
  EXPECT_EQ(TextAt(second, 3, 13, 75), kDamaged);
  EXPECT_TRUE(RowBlank(second, 25));
  EXPECT_EQ(second.clockMs - delays[delays.size() - 2].clockMs, 1000);
  EXPECT_EQ(second.beeps, 2);
}

TEST_F(UpgradeTest, AnUpgradeProgramThatRemovesUpDatEndsTheRun) {
  f.starter.afterEach = [&](const RecordingStarter::Record&, int) {
    std::filesystem::remove(f.drives.Path('C', "UP.DAT"));
  };
  f.keyboard.Type("\n\n");

  auto end = RunUpgrade();

  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitCode, 2);
  EXPECT_EQ(end->standardOutput.rfind("Runtime error 002 at ", 0), 0u) << end->standardOutput;
  EXPECT_EQ(f.state.ChangeCount, 0);
  // Cleared for the completion lines, which never came.
  for (int y = 1; y <= 25; ++y) EXPECT_TRUE(RowBlank(f.screen(), y)) << "row " << y;
  EXPECT_EQ(f.screen().beeps, 1);
}

TEST_F(UpgradeTest, AnUpDatThatCannotBeWrittenEndsTheRunBeforeThePrompt) {
  struct Case {
    const char* name;
    FaultyDisk::Op op;
    DosError error;
    int exitCode;
  };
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
    EXPECT_EQ(g.screen().beeps, 0);
    EXPECT_TRUE(RowBlank(g.screen(), 11));
    EXPECT_TRUE(g.starter.starts.empty());
    EXPECT_EQ(g.keyboard.Left(), 2u);
  }
}

}  // namespace
}  // namespace kestrobel::test
