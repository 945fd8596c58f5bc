// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/uninstall.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/boot_drive.h"
#include "support/screen_check.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

// Checks Uninstall from its start to each of its ends, on a drive that PrepareInstalledDrive has
// set up. A test plants its faults and types its keys first, because one call runs through to its
// end; it then compares the files that Drive() reads, the change count, the bells and the keys
// left over. Uninstall either returns after the whole job, returns after a report that waits for
// Enter, or is ended by a run-time error with an exit code.
constexpr char kRefusal[] =
    "You did not install this software in the past, \"Uninstall\" cannot be completed.";
constexpr char kCompleted[] = "\"Uninstall\" has been completed.";
constexpr char kPause[] = "press any key to continue...";

// No value means that Uninstall returned, with or without a report; a value carries the exit code
// of a run-time error. Running under the journal is what lets a run that ends early give the drive
// back.
std::optional<RunEnd> RunUninstall(SystemFixture& f) {
  return f.RunJournaled("Uninstall",
                        [&] { Uninstall(f.session, f.state.Answers.CommandDir, 'C', 'A'); });
}

// The boot drive as it was before Install, and as a complete Uninstall leaves it.
DriveState RestoredDrive() {
  // AUTO.$$1 and CONF.$$1 have no entry, so a kept file left behind makes a comparison fail. Each
  // call builds a new map, which the tests alter for their own case.
  return {
      {"MSDOS.SYS", {kMsdosSys, kRHS}},
      {"CONFIG.SYS", {kConfigSys, 0}},
      {"AUTOEXEC.BAT", {kAutoexecBat, 0}},
      {kMarker, {"Not Installed", kRHS}},
  };
}

class UninstallTest : public ::testing::Test {
 protected:
  // Runs before each test of the class. The tests with tables build a fixture of their own for
  // each row, so that no row sees the files, keys or faults of the one before.
  void SetUp() override { PrepareInstalledDrive(f); }
  SystemFixture f;
};

TEST_F(UninstallTest, CompletePassPutsTheOldBootFilesBack) {
  // This key goes to PRUNEK.EXE, the sixth start. Where that program cannot run, the tests type
  // only the Enter for the report.
  f.keyboard.Type(kDisplayKey);
  std::vector<bool> behindNotice;
  for (int n = 1; n <= 7; ++n) {
    f.starter.Before(n, [&] { behindNotice.push_back(OnlyNotice(f.screen())); });
  }
  // Both menu files are gone before the first move.
  bool menuFilesGone = false;
  // Start 4 now has two hooks, this one and the one from the loop, and both must run: the checks
  // below want seven notices as well as this flag.
  f.starter.Before(4, [&] {
    menuFilesGone = !f.drives.Exists('C', "AUTOEXEC.BAT") && !f.drives.Exists('C', "CONFIG.SYS");
  });

  EXPECT_EQ(RunUninstall(f), std::nullopt);

  const std::string attrib = "C:\\WINDOWS\\COMMAND\\Attrib.exe ";
  const std::string move = "C:\\WINDOWS\\COMMAND\\Move.EXE ";
  // The tails are compared character by character, their leading blanks and letter case included.
  // The order matters too: ATTRIB takes the protection off before the marker and MSDOS.SYS are
  // replaced, both moves come after that, and the marker is protected last of all.
  std::vector<std::pair<std::string, std::string>> expected = {
      {attrib, " -r -h -s C:\\CheckUp.$$1"}, {attrib, "-r -h -s C:\\MSDOS.sys"},
      {attrib, "+r +h +s C:\\MSDOS.sys"},    {move, "C:\\AUTO.$$1 C:\\AUTOEXEC.BAT"},
      {move, "C:\\CONF.$$1 C:\\CONFIG.SYS"}, {"A:\\PRUNEK.EXE ", " "},
      {attrib, " +r +h +s C:\\CheckUp.$$1"},
  };
  std::vector<std::pair<std::string, std::string>> made;
  for (const auto& start : f.starter.starts) made.push_back({start.path, start.tail});
  EXPECT_EQ(made, expected);
  EXPECT_EQ(behindNotice, std::vector<bool>(7, true));
  EXPECT_TRUE(menuFilesGone);
  EXPECT_EQ(Drive(f), RestoredDrive());
  // One uninstall takes one from the count, which began at 0.
  EXPECT_EQ(f.state.ChangeCount, -1);
  EXPECT_EQ(f.display.bells, 0);
  EXPECT_TRUE(OnlyNotice(f.screen()));
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

// Only a first line of exactly "Not Installed" refuses; the text ends at a CR
// or at Ctrl+Z.
TEST_F(UninstallTest, MarkerLineDecidesTheRefusal) {
  struct Case {
    std::string marker;
    bool refused;
  };
  // The comparison is exact: a blank at the end or other letter case makes a different line, and
  // then Uninstall goes through. So does an empty marker.
  const Case cases[] = {
      {"Not Installed", true},   {"Not Installed\r\n", true}, {"Not Installed\x1a junk", true},
      {"Not Installed ", false}, {"NOT INSTALLED", false},    {"", false},
      {"Installed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    SystemFixture g;
    PrepareInstalledDrive(g);
    g.drives.WriteFile('C', kMarker, c.marker, kRHS);
    DriveState before = Drive(g);
    // A refusal reads the Enter of its own pause and never gets as far as PRUNEK.EXE, so each
    // outcome needs other keys.
    g.keyboard.Type(c.refused ? "\n" : kDisplayKey);

    EXPECT_EQ(RunUninstall(g), std::nullopt);

    if (c.refused) {
      // Not cleared first: the message line covers the notice, and the blanks
      // keep the black of the tool's screen.
      Screen refusal = LastWait(g);
      EXPECT_EQ(ColourAt(refusal, 1, 1), 0);
      EXPECT_TRUE(ShowsOnly(refusal, {{1, 9, "Error:"}, {1, 11, kRefusal}, {52, 25, kPause}}));
      EXPECT_EQ(ColourAt(refusal, 1, 9), 12);
      EXPECT_EQ(ColourAt(refusal, 1, 11), 15);
      // The refusal is 79 characters long, so columns 1 and 79 are its two ends.
      EXPECT_EQ(ColourAt(refusal, 79, 11), 15);
      EXPECT_EQ(ColourAt(refusal, 52, 25), 140);
      EXPECT_EQ(g.display.bells, 1);
      EXPECT_GE(refusal.clockMs, 1100);  // the beep and the second's wait
      // The one start is the ATTRIB that takes the marker's protection off. The refusal comes
      // before the last ATTRIB, so the marker stays with no attributes while its content is
      // untouched.
      EXPECT_EQ(g.starter.starts.size(), 1u);
      before[kMarker].attributes = 0;
      EXPECT_EQ(Drive(g), before);
      EXPECT_EQ(g.state.ChangeCount, 0);
    } else {
      EXPECT_EQ(Drive(g), RestoredDrive());
      EXPECT_EQ(g.state.ChangeCount, -1);
    }
    EXPECT_EQ(g.keyboard.Left(), 0u);
  }
}

TEST_F(UninstallTest, SecondUninstallOfTheRunIsRefused) {
  // One string serves both calls: the first takes the display key, the second the Enter. The first
  // call writes "Not Installed" into the marker, and that is what makes the second one refuse.
  f.keyboard.Type(kDisplayKey + "\n");

  EXPECT_EQ(RunUninstall(f), std::nullopt);
  EXPECT_EQ(RunUninstall(f), std::nullopt);

  EXPECT_EQ(TextAt(LastWait(f), 1, 11, 79), kRefusal);
  DriveState expected = RestoredDrive();
  expected[kMarker].attributes = 0;
  EXPECT_EQ(Drive(f), expected);
  // Still -1 and not -2: a refused call does not count.
  EXPECT_EQ(f.state.ChangeCount, -1);
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

// Every way Uninstall can end: what the user sees and what is left.
TEST_F(UninstallTest, EachExitLeavesTheDriveAsExpected) {
  const DriveState installed = Drive(f);
  // The rows below start from this state on fixtures of their own. Before Uninstall the marker is
  // only read-only and hidden; the system attribute comes with the complete pass.
  ASSERT_EQ(installed.at(kMarker), (FileState{"Installed", kRH}));

  auto unprotectMarker = [](DriveState& d) { d[kMarker].attributes = 0; };
  // The old content comes back before its protection does, so a stop between the two leaves
  // attributes 0 and a later one kRHS.
  auto restoreMsdos = [](DriveState& d, std::uint8_t attributes) {
    d["MSDOS.SYS"] = {kMsdosSys, attributes};
  };
  // For ends where the boot files are back but the last ATTRIB has not done its work: PRUNEK.EXE
  // cannot be found, or that ATTRIB itself cannot start.
  auto restored = [&](DriveState& d) {
    d = RestoredDrive();
    unprotectMarker(d);
  };
  auto report = [](int error) {
    return std::vector<Placed>{{19, 11, kReportLine + std::to_string(error)}};
  };

  struct Row {
    const char* name;
    std::function<void(SystemFixture&)> arrange;
    std::string keys;
    int exitCode;              // 0: Uninstall returns
    std::vector<Placed> seen;  // the whole last screen that waited for Enter
    int beeps;
    // Changes the installed state into the expected one. A null function means that the drive must
    // be as Uninstall found it, which is allowed only with an exit code.
    std::function<void(DriveState&)> expect;
    int changeCount;
  };
  // FailStart counts program starts, not steps: 1 to 3 are ATTRIB, 4 and 5 MOVE, 6 PRUNEK.EXE and
  // 7 the last ATTRIB, so step 8 fails start 5 and step 12 start 7. Failed starts are reported and
  // Uninstall returns; failed file operations end the run, with 2 for a file that is not there, 5
  // for access denied and 101 for a full disk.
  const std::vector<Row> rows = {
      {"step 1, ATTRIB cannot start",
       [](SystemFixture& g) {
         // Without read-only the marker can still be erased after ATTRIB has failed, and the
         // report follows. The next row leaves the attribute on, and the run ends with 5.
         g.drives.SetAttributes('C', kMarker, kAttrHidden | kAttrSystem);
         g.starter.FailStart(1, 3);
       },
       "\n", 0, report(3), 1, [](DriveState& d) { d.erase(kMarker); }, 0},
      {"step 1, ATTRIB cannot start, marker read-only",
       [](SystemFixture& g) { g.starter.FailStart(1, 2); },
       "",
       5,
       {},
       0,
       nullptr,
       0},
      {"step 1, ATTRIB cannot start, no marker",
       [](SystemFixture& g) {
         std::filesystem::remove(g.drives.Path('C', kMarker));
         g.starter.FailStart(1, 2);
       },
       "",
       2,
       {},
       0,
       nullptr,
       0},
      {"step 2, no marker",
       [](SystemFixture& g) { std::filesystem::remove(g.drives.Path('C', kMarker)); },
       "",
       2,
       {},
       0,
       nullptr,
       0},
      {"step 3, ATTRIB cannot start", [](SystemFixture& g) { g.starter.FailStart(2, 8); }, "\n", 0,
       report(8), 1, unprotectMarker, 0},
      {"step 4, NEW.sys cannot be created",
       [](SystemFixture& g) {
         g.disk.FailOn(FaultyDisk::Op::kCreate, "NEW.sys", 1, DosError::kAccessDenied);
       },
       "",
       5,
       {},
       0,
       nullptr,
       0},
      {"step 5, ATTRIB cannot start", [](SystemFixture& g) { g.starter.FailStart(3, 2); }, "\n", 0,
       report(2), 1,
       [&](DriveState& d) {
         unprotectMarker(d);
         restoreMsdos(d, 0);
       },
       0},
      {"step 6, AUTOEXEC.BAT read-only",
       [](SystemFixture& g) { g.drives.SetAttributes('C', "AUTOEXEC.BAT", kAttrReadOnly); },
       "",
       5,
       {},
       0,
       nullptr,
       0},
      {"step 6, CONFIG.SYS read-only",
       [](SystemFixture& g) { g.drives.SetAttributes('C', "CONFIG.SYS", kAttrReadOnly); },
       "",
       5,
       {},
       0,
       nullptr,
       0},
      {"step 7, Move.EXE missing",
       [](SystemFixture& g) {
         std::filesystem::remove(g.drives.Path('C', "WINDOWS/COMMAND/MOVE.EXE"));
       },
       "\n", 0, report(2), 1,
       [&](DriveState& d) {
         // The menu files are already erased and nothing is given back after a report. The old
         // files still lie in AUTO.$$1 and CONF.$$1, which therefore keep their entries.
         unprotectMarker(d);
         restoreMsdos(d, kRHS);
         d.erase("AUTOEXEC.BAT");
         d.erase("CONFIG.SYS");
       },
       0},
      {"step 8, MOVE cannot start", [](SystemFixture& g) { g.starter.FailStart(5, 2); }, "\n", 0,
       report(2), 1,
       [&](DriveState& d) {
         // The first move is done and the second is not: AUTOEXEC.BAT is back, while the old
         // CONFIG.SYS exists only as CONF.$$1.
         unprotectMarker(d);
         restoreMsdos(d, kRHS);
         d["AUTOEXEC.BAT"] = {kAutoexecBat, 0};
         d.erase("AUTO.$$1");
         d.erase("CONFIG.SYS");
       },
       0},
      {"step 9, the marker cannot be created",
       [](SystemFixture& g) {
         g.disk.FailOn(FaultyDisk::Op::kCreate, "checkup", 1, DosError::kAccessDenied);
       },
       "",
       5,
       {},
       0,
       nullptr,
       0},
      {"step 9, the marker cannot be written",
       [](SystemFixture& g) {
         g.disk.FailOn(FaultyDisk::Op::kWrite, "checkup", 1, DosError::kDiskFull);
       },
       "",
       101,
       {},
       0,
       nullptr,
       0},
      {"step 11, PRUNEK.EXE missing",
       [](SystemFixture& g) { std::filesystem::remove(g.drives.Path('A', "PRUNEK.EXE")); },
       "\n",
       0,
       {{25, 11, kCompleted}, {52, 25, kPause}},
       1,
       restored,
       -1},
      {"step 12, ATTRIB cannot start", [](SystemFixture& g) { g.starter.FailStart(7, 2); },
       kDisplayKey + "\n", 0, report(2), 1,
       [&](DriveState& d) {
         // The failed start costs the marker, as in step 1, but the uninstall has already been
         // counted.
         restored(d);
         d.erase(kMarker);
       },
       -1},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SystemFixture g;
    PrepareInstalledDrive(g);
    row.arrange(g);
    // Taken after arrange, so that a file removed or changed by the row itself counts as found.
    const DriveState asFound = Drive(g);
    g.keyboard.Type(row.keys);

    std::optional<RunEnd> end = RunUninstall(g);

    ExpectEnding(g, end, row.exitCode, row.seen);
    EXPECT_EQ(g.display.bells, row.beeps);
    // A failed file operation (a run-time error) puts the drive back as
    // Uninstall found it; the other ends leave what their report says.
    DriveState expected = installed;
    if (row.expect) {
      row.expect(expected);
    } else {
      ASSERT_NE(row.exitCode, 0);
      expected = asFound;
    }
    EXPECT_EQ(Drive(g), expected);
    EXPECT_EQ(g.state.ChangeCount, row.changeCount);
    EXPECT_EQ(g.keyboard.Left(), 0u);
  }
}

// A menu file goes only when its kept file is there to take its place; one
// that is already gone needs no erase.
TEST_F(UninstallTest, MenuFileStaysWithoutItsKeptFile) {
  struct Case {
    const char* name;
    std::function<void(SystemFixture&)> arrange;
    std::function<void(DriveState&)> expect;
  };
  // The lambda keeps a copy of the pointer, which stays valid because the names passed are string
  // literals.
  auto remove = [](const char* name) {
    return [name](SystemFixture& g) { std::filesystem::remove(g.drives.Path('C', name)); };
  };
  const Case cases[] = {
      {"no AUTO.$$1", remove("AUTO.$$1"),
       [](DriveState& d) {
         d["AUTOEXEC.BAT"] = {kMenuAutoexecBat, 0};
       }},
      {"no CONF.$$1", remove("CONF.$$1"),
       [](DriveState& d) {
         d["CONFIG.SYS"] = {kMenuConfigSys, 0};
       }},
      {"no AUTO.$$1, AUTOEXEC.BAT read-only",
       [](SystemFixture& g) {
         std::filesystem::remove(g.drives.Path('C', "AUTO.$$1"));
         // Here read-only does no harm because no erase is tried. With AUTO.$$1 in place the same
         // attribute ends the run with 5, as step 6 above shows.
         g.drives.SetAttributes('C', "AUTOEXEC.BAT", kAttrReadOnly);
       },
       [](DriveState& d) {
         d["AUTOEXEC.BAT"] = {kMenuAutoexecBat, kAttrReadOnly};
       }},
      {"no AUTO.$$1 and no AUTOEXEC.BAT",
       [](SystemFixture& g) {
         std::filesystem::remove(g.drives.Path('C', "AUTO.$$1"));
         std::filesystem::remove(g.drives.Path('C', "AUTOEXEC.BAT"));
       },
       [](DriveState& d) { d.erase("AUTOEXEC.BAT"); }},
      {"no AUTOEXEC.BAT", remove("AUTOEXEC.BAT"), [](DriveState&) {}},
      {"no CONFIG.SYS", remove("CONFIG.SYS"), [](DriveState&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    PrepareInstalledDrive(g);
    c.arrange(g);
    g.keyboard.Type(kDisplayKey);

    EXPECT_EQ(RunUninstall(g), std::nullopt);

    DriveState expected = RestoredDrive();
    c.expect(expected);
    EXPECT_EQ(Drive(g), expected);
    EXPECT_EQ(g.state.ChangeCount, -1);
    EXPECT_EQ(g.display.bells, 0);
    EXPECT_EQ(g.keyboard.Left(), 0u);
  }
}

// A tool that starts but does not do its job, or too little room for
// NEW.sys: Uninstall gives back what it changed, says what is wrong and
// waits for Enter; the drive is as it found it, the marker unprotected.
TEST_F(UninstallTest, StopsWhenAStepCannotBeDone) {
  struct Row {
    const char* name;
    std::function<void(SystemFixture&)> arrange;
    std::vector<std::string> report;  // the lines from row 13 on
  };
  const std::vector<Row> rows = {
      {"MOVE leaves AUTO.$$1",
       [](SystemFixture& g) {
         // Unlike FailStart, this lets MOVE start and then fail at its work, so Uninstall has to
         // look at the files to notice.
         g.disk.FailOn(FaultyDisk::Op::kRename, "AUTO.$$1", 1, DosError::kAccessDenied);
       },
       {"C:\\AUTO.$$1 was not moved to C:\\AUTOEXEC.BAT.", "MOVE started but did not do it."}},
      {"MOVE leaves CONF.$$1",
       [](SystemFixture& g) {
         g.disk.FailOn(FaultyDisk::Op::kRename, "CONF.$$1", 1, DosError::kAccessDenied);
       },
       {"C:\\CONF.$$1 was not moved to C:\\CONFIG.SYS.", "MOVE started but did not do it."}},
      {"ATTRIB leaves the marker read-only",
       [](SystemFixture& g) {
         g.disk.FailOn(FaultyDisk::Op::kSetAttributes, "checkup", 1, DosError::kAccessDenied);
       },
       {"C:\\CheckUp.$$1 is still read-only.", "ATTRIB started but did not do it."}},
      {"ATTRIB does not protect MSDOS.SYS again",
       [](SystemFixture& g) {
         // The second attribute change is the one that protects the file again; the first takes
         // the protection off.
         g.disk.FailOn(FaultyDisk::Op::kSetAttributes, "MSDOS", 2, DosError::kAccessDenied);
       },
       {"C:\\MSDOS.SYS could not be protected again:",
        "ATTRIB did not make it read-only, hidden and system."}},
      {"no room for NEW.sys",
       [](SystemFixture& g) {
         g.disk.freeSpace = FreeSpace{0, 4096, 100};
       },
       {"Drive C: is too full: it has 0 bytes free,", "and the start-up files need 4096."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SystemFixture g;
    PrepareInstalledDrive(g);
    row.arrange(g);
    // The journal gives the drive back as Uninstall found it, the marker's
    // protection included.
    const DriveState expected = Drive(g);
    g.keyboard.Type("\n");

    EXPECT_EQ(RunUninstall(g), std::nullopt);

    ExpectEnding(g, std::nullopt, 0, StopReport(row.report));
    EXPECT_EQ(g.display.bells, 1);
    EXPECT_EQ(Drive(g), expected);
    // Everything was given back, so the run counts no change.
    EXPECT_EQ(g.state.ChangeCount, 0);
    EXPECT_EQ(g.keyboard.Left(), 0u);
  }
}

// A kept file that holds the ready content but is the user's own (no
// hidden and system pair) is given back like any other.
TEST_F(UninstallTest, UsersFileWithTheReadyContentIsGivenBack) {
  f.drives.WriteFile('C', "AUTO.$$1", "@ECHO OFF\r\n", kAttrHidden);
  f.drives.WriteFile('C', "CONF.$$1", "");
  f.keyboard.Type(kDisplayKey);

  EXPECT_EQ(RunUninstall(f), std::nullopt);

  DriveState expected = RestoredDrive();
  // The move carries the attributes along: the file stays hidden under its new name. An empty kept
  // file likewise comes back as an empty CONFIG.SYS and is not treated as absent.
  expected["AUTOEXEC.BAT"] = {"@ECHO OFF\r\n", kAttrHidden};
  expected["CONFIG.SYS"] = {"", 0};
  EXPECT_EQ(Drive(f), expected);
}

}  // namespace
}  // namespace kestrobel::test
