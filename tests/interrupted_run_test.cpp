// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Runs that are ended in the middle of a procedure put the boot drive back
// as the procedure found it, and runs ended after its outcome leave that
// outcome: Ctrl-Break at every prompt and pause of Install, Uninstall,
// Upgrade and Help, through the real program.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/run_program.h"
#include "host/demo_machine.h"
#include "support/temp_drives.h"
#include "support/tree_snapshot.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

// Up to the main menu of the demo machine: continue, the pause, drives C and
// A, Windows 95 in C:\Windows, confirmed, a key for the intro picture, and
// the first-use question: `firstUse`.
std::string ToMenu(char firstUse) {
  return std::string("c\n\n1\n1\n1\ny\nx") + firstUse + "\n";
}

/// One run of the program on the demo machine in `demo` with `keys`.
ProgramResult RunDemo(const fs::path& demo, const std::string& keys, const fs::path& screens) {
  const fs::path keyFile = demo.parent_path() / "keys";
  std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << keys;
  fs::remove(screens);
  return RunProgram({KESTROBEL_BINARY, "--demo", demo.string(), "--keys", keyFile.string(),
                     "--screens", screens.string()},
                    {"PATH=/usr/bin:/bin"});
}

/// The text rows of the last snapshot that waited for a key, one string.
std::string LastWaitScreen(const fs::path& screens) {
  std::ifstream in(screens, std::ios::binary);
  std::string line, last, current;
  bool waiting = false;
  int row = 0;
  while (std::getline(in, line)) {
    if (line.rfind("=== screen ", 0) == 0) {
      if (waiting) last = current;
      waiting = line.find(" wait ") != std::string::npos;
      current.clear();
      row = 0;
    } else if (++row <= 25) {
      current += line + "\n";
    }
  }
  if (waiting) last = current;
  return last;
}

struct BreakCase {
  const char* name;
  bool installed;                              // Install has run before
  std::function<void(const fs::path&)> tweak;  // on the demo machine, before the run
  std::string keys;                            // from the main menu on
  const char* waitingFor;                      // on the screen where Ctrl-Break comes
  // After the outcome: the keys that go on where the break came, to the
  // main menu, and Ctrl-Break there; the drive must be as they leave it.
  // Nothing: the break comes before the outcome, and the drive must be as
  // the procedure found it.
  const char* goingOn = nullptr;
  // The step after the picture protects the marker: only that differs.
  bool markerLeftUnprotected = false;
  // The procedure changed the drive before the break, and the run says that
  // it put the drive back.
  bool putBack = false;
};

/// What the run says on standard error when it puts the drive back after
/// the procedure of the main menu's choice `keys` begin with.
std::string PutBackMessage(const std::string& keys) {
  const char* procedures[] = {"Install", "Uninstall", "Upgrade", "Help"};
  const std::string procedure = procedures[keys[0] - '1'];
  return "kestrobel: drive C: " + procedure + " was stopped before its end; the drive is back as " +
         procedure + " found it\n";
}

void Remove(const fs::path& file) {
  fs::remove(file);
}

const BreakCase kBreakCases[] = {
    {"InstallSystemsQuestion", false, nullptr, "1\n{CtrlBreak}", "What do your hard drive have?",
     nullptr, false, true},
    {"InstallWindows31Folder", false, nullptr, "1\n1\n{CtrlBreak}",
     "Where is the Windows 3.x directory?", nullptr, false, true},
    {"InstallWindows31FolderHalfTyped", false, nullptr, "1\n1\nC:\\WI{CtrlBreak}",
     "Where is the Windows 3.x directory?", nullptr, false, true},
    {"InstallClosingDisplay", false, nullptr, "1\n2\n{CtrlBreak}", "GLAVO", "1\n2\nx{CtrlBreak}",
     true},
    {"InstallRefusal", true, nullptr, "1\n{CtrlBreak}", "You did install this software",
     "1\n\n{CtrlBreak}"},
    {"InstallMoveMissingReport", false,
     [](const fs::path& demo) { Remove(demo / "C/WINDOWS/COMMAND/MOVE.EXE"); }, "1\n{CtrlBreak}",
     "The process cannot be completed.  Error=2", "1\n\n{CtrlBreak}"},
    {"InstallGlavoMissingPause", false, [](const fs::path& demo) { Remove(demo / "A/GLAVO.EXE"); },
     "1\n2\n{CtrlBreak}", "Installation has been completed.", "1\n2\n\n{CtrlBreak}", true},
    {"UninstallClosingDisplay", true, nullptr, "2\n{CtrlBreak}", "PRUNEK", "2\nx{CtrlBreak}", true},
    {"UninstallMoveMissingReport", true,
     [](const fs::path& demo) { Remove(demo / "C/WINDOWS/COMMAND/MOVE.EXE"); }, "2\n{CtrlBreak}",
     "The process cannot be completed.  Error=2", "2\n\n{CtrlBreak}"},
    {"UninstallRefusal", false, nullptr, "2\n{CtrlBreak}", "You did not install this software",
     "2\n\n{CtrlBreak}"},
    {"UninstallPrunekMissingPause", true,
     [](const fs::path& demo) { Remove(demo / "A/PRUNEK.EXE"); }, "2\n{CtrlBreak}",
     "\"Uninstall\" has been completed.", "2\n\n{CtrlBreak}"},
    {"UpgradeInsertDisk", false, nullptr, "3\n{CtrlBreak}", "Please insert the Upgrade Disk",
     nullptr, false, true},
    {"UpgradeProgram", false, nullptr, "3\n\n{CtrlBreak}", "UPGRADE", nullptr, false, true},
    {"UpgradeCompleted", false, nullptr, "3\n\nx{CtrlBreak}", "\"Upgrade\" has been completed.",
     nullptr, false, true},
    {"UpgradeMissingPause", false, [](const fs::path& demo) { Remove(demo / "A/UPGRADE.EXE"); },
     "3\n\n{CtrlBreak}", "I am sorry, upgrading cannot be completed.", nullptr, false, true},
    {"HelpFirstPage", false, nullptr, "4\n{CtrlBreak}", "press any key to continue...", nullptr,
     false, true},
    {"HelpSecondPage", false, nullptr, "4\n\n{CtrlBreak}", "press any key to continue...", nullptr,
     false, true},
    {"HelpNoXcopy", false,
     [](const fs::path& demo) { Remove(demo / "C/WINDOWS/COMMAND/XCOPY.EXE"); }, "4\n{CtrlBreak}",
     "Sorry, no help menu."},
};

class CtrlBreak : public ::testing::TestWithParam<BreakCase> {};

/// A snapshot without the install marker, and the marker's own entry.
std::string TakeMarker(std::map<std::string, std::string>& tree) {
  std::string marker = tree["CHECKUP.$$1"];
  tree.erase("CHECKUP.$$1");
  return marker;
}

/// The demo machine in `demo` as the case finds it: the first use makes the
/// marker, an Install comes before when the case needs one, then its tweak.
void PrepareCase(const BreakCase& c, const fs::path& demo, const fs::path& screens) {
  ASSERT_EQ(PrepareDemoMachine(demo), "");
  ProgramResult first =
      RunDemo(demo, ToMenu('1') + (c.installed ? "1\n2\nx5\n" : "5\n\n"), screens);
  ASSERT_EQ(first.status, 0) << first.errors;
  if (c.tweak) c.tweak(demo);
}

/// A copy of a demo machine, attributes and all.
void CopyMachine(const fs::path& from, const fs::path& to) {
  ASSERT_EQ(RunProgram({"cp", "-a", from.string(), to.string()}, {"PATH=/usr/bin:/bin"}).status, 0);
}

TEST_P(CtrlBreak, LeavesTheProcedureFoundItOrItsOutcome) {
  const BreakCase& c = GetParam();
  TempDrives base("");
  const fs::path demo = base.Base() / "demo";
  const fs::path screens = base.Base() / "screens";
  ASSERT_NO_FATAL_FAILURE(PrepareCase(c, demo, screens));
  auto expected = TreeSnapshot(demo / "C");
  if (c.goingOn) {
    // The same machine, run on past the break to the main menu.
    const fs::path other = base.Base() / "other";
    ASSERT_NO_FATAL_FAILURE(CopyMachine(demo, other));
    ProgramResult reference = RunDemo(other, ToMenu('2') + c.goingOn, screens);
    ASSERT_EQ(reference.status, 255) << reference.errors;
    const auto changed = TreeSnapshot(other / "C");
    ASSERT_NE(TreeDifference(expected, changed), "") << "the case reaches no outcome";
    expected = changed;
  }

  ProgramResult run = RunDemo(demo, ToMenu('2') + c.keys, screens);
  EXPECT_EQ(run.status, 255) << run.errors;
  EXPECT_EQ(run.errors, c.putBack ? PutBackMessage(c.keys) : "");
  const std::string screen = LastWaitScreen(screens);
  EXPECT_NE(screen.find(c.waitingFor), std::string::npos)
      << "Ctrl-Break did not come where the case meant it to:\n"
      << screen;
  auto after = TreeSnapshot(demo / "C");
  if (c.markerLeftUnprotected) {
    const std::string marker = TakeMarker(after);
    const std::string protectedMarker = TakeMarker(expected);
    // The same words, without the protection the next step gives.
    EXPECT_EQ(marker.substr(marker.find('\n')), protectedMarker.substr(protectedMarker.find('\n')));
    EXPECT_NE(marker.substr(0, marker.find('\n')),
              protectedMarker.substr(0, protectedMarker.find('\n')));
    EXPECT_EQ(marker.rfind("file 06", 0), 0u) << marker;
  }
  EXPECT_EQ(TreeDifference(expected, after), "");

  // Nothing is left for the next run to recover.
  ProgramResult next = RunDemo(demo, ToMenu('2') + "5\n\n", screens);
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.errors, "");
}

INSTANTIATE_TEST_SUITE_P(EveryPromptAndPause, CtrlBreak, ::testing::ValuesIn(kBreakCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys that run out where Ctrl-Break came (an unattended run whose script
// stops there) leave the drive as Ctrl-Break does, before the outcome and
// after it.
class KeysRunningOut : public ::testing::TestWithParam<BreakCase> {};

TEST_P(KeysRunningOut, LeaveWhatCtrlBreakLeaves) {
  const BreakCase& c = GetParam();
  TempDrives base("");
  const fs::path demo = base.Base() / "demo";
  const fs::path other = base.Base() / "other";
  const fs::path screens = base.Base() / "screens";
  ASSERT_NO_FATAL_FAILURE(PrepareCase(c, demo, screens));
  ASSERT_NO_FATAL_FAILURE(CopyMachine(demo, other));

  ASSERT_EQ(RunDemo(other, ToMenu('2') + c.keys, screens).status, 255);
  std::string keys = c.keys;
  keys.erase(keys.find("{CtrlBreak}"));
  ProgramResult run = RunDemo(demo, ToMenu('2') + keys, screens);
  EXPECT_EQ(run.status, 250) << run.errors;
  EXPECT_EQ(TreeDifference(TreeSnapshot(other / "C"), TreeSnapshot(demo / "C")), "");
}

INSTANTIATE_TEST_SUITE_P(EveryPromptAndPause, KeysRunningOut, ::testing::ValuesIn(kBreakCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the undo the same breaks would leave changes behind: the fixture
// itself shows that the cases reach changing steps.
TEST(CtrlBreakReachesChanges, AFinishedInstallChangesWhatTheBreaksLeaveAlone) {
  TempDrives base("");
  const fs::path demo = base.Base() / "demo";
  const fs::path screens = base.Base() / "screens";
  ASSERT_EQ(PrepareDemoMachine(demo), "");
  ASSERT_EQ(RunDemo(demo, ToMenu('1') + "5\n\n", screens).status, 0);
  const auto before = TreeSnapshot(demo / "C");
  ProgramResult run = RunDemo(demo, ToMenu('2') + "1\n2\nx5\n", screens);
  EXPECT_EQ(run.status, 0);
  const std::string changes = TreeDifference(before, TreeSnapshot(demo / "C"));
  for (const char* name : {"MSDOS.SYS", "CONFIG.SYS", "AUTOEXEC.BAT", "CHECKUP.$$1"}) {
    EXPECT_NE(changes.find(name), std::string::npos) << changes;
  }
  EXPECT_NE(changes.find("new: AUTO.$$1"), std::string::npos) << changes;
}

// A failed file operation before the outcome puts the drive back as the
// procedure found it, as any other early end does, and says so: Uninstall
// that meets a read-only AUTOEXEC.BAT stops with error 5 after MSDOS.SYS was
// back at BootGUI=1, and the drive is installed again, with no journal or
// backup left.
TEST(FailedFileOperation, PutsTheDriveBackAndLeavesNoJournal) {
  TempDrives base("");
  const fs::path demo = base.Base() / "demo";
  const fs::path screens = base.Base() / "screens";
  ASSERT_EQ(PrepareDemoMachine(demo), "");
  ASSERT_EQ(RunDemo(demo, ToMenu('1') + "1\n2\nx5\n", screens).status, 0);
  fs::permissions(demo / "C/AUTOEXEC.BAT", fs::perms::all, fs::perm_options::remove);
  fs::permissions(demo / "C/AUTOEXEC.BAT", fs::perms::owner_read, fs::perm_options::add);
  const auto before = TreeSnapshot(demo / "C");

  ProgramResult run = RunDemo(demo, ToMenu('2') + "2\n", screens);
  EXPECT_EQ(run.status, 5);
  EXPECT_NE(run.output.find("Runtime error 005"), std::string::npos) << run.output;
  EXPECT_EQ(run.errors, PutBackMessage("2"));
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(demo / "C")), "");
  ProgramResult next = RunDemo(demo, "q\n", screens);
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.errors, "");
}

}  // namespace
}  // namespace kestrobel::test
