// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/install.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bootcfg/uninstall.h"
#include "support/boot_drive.h"
#include "support/screen_check.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

// Runs Install on a made-up boot drive with the keys typed beforehand, then compares what is left:
// files and attributes, screens, beeps, started programs and the change count. A test prepares a
// fixture, optionally breaks a file, a program start or a disk operation, queues the keys, calls
// RunInstall and takes a snapshot with Drive. Keys must be queued before the run, and a count of
// zero keys left afterwards shows that Install asked for no fewer than expected. Tables of cases
// build a new fixture for each row, so that no fault or count carries over to the next.
constexpr char kRefusal[] =
    "You did install this software in the past,  Please \"Uninstall\" it first.";
constexpr char kPause[] = "press any key to continue...";

// Gives std::nullopt when Install returns by itself, even if it stopped with a report, and a
// RunEnd with the exit code when a run-time error ends the run. 'C' is the boot drive and 'A' the
// one that GLAVO.EXE is started from.
std::optional<RunEnd> RunInstall(SystemFixture& f) {
  return f.RunJournaled("Install", [&] {
    Install(f.session, f.state.Answers.CommandDir, 'C', 'A', f.state.Win31Dir);
  });
}

// The drive after an undisturbed Install with answer "2".
DriveState InstalledDrive() {
  // A fixture of its own leaves the caller's drive untouched. The result of the run is not looked
  // at here, so a caller has to check that the marker really reads "Installed".
  SystemFixture f;
  PrepareBootDrive(f);
  f.keyboard.Type("2\n" + kDisplayKey);
  RunInstall(f);
  return Drive(f);
}

// SetUp gives each test a freshly prepared drive in f. Tests that go through a table prepare a
// further fixture g for each case and use f, if at all, for comparison.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override { PrepareBootDrive(f); }
  SystemFixture f;
};

TEST_F(InstallTest, CompletePassForWindows95Alone) {
  // "2" answers the question about the installed systems, and kDisplayKey is for the wait that
  // comes after it.
  f.keyboard.Type("2\n" + kDisplayKey);
  std::vector<bool> behindNotice;
  for (int n = 1; n <= 7; ++n) {
    // The hook looks at the screen just before the nth program starts. With fewer than seven
    // starts the vector stays shorter than seven, so the comparison below fails for a missing
    // start as well as for a wrong screen.
    f.starter.Before(n, [&] { behindNotice.push_back(OnlyNotice(f.screen())); });
  }

  EXPECT_EQ(RunInstall(f), std::nullopt);

  const std::string attrib = "C:\\WINDOWS\\COMMAND\\Attrib.exe ";
  const std::string move = "C:\\WINDOWS\\COMMAND\\Move.EXE ";
  // The order matters: the marker and MSDOS.SYS lose their protection before they are rewritten,
  // and the marker is protected last, after GLAVO.EXE. The FailStart numbers in the exit table
  // below count along this list, for example 3 for protecting MSDOS.SYS and 5 for moving
  // CONFIG.SYS, so a change of order here means renumbering there.
  std::vector<std::pair<std::string, std::string>> expected = {
      {attrib, " -r -h C:\\CheckUp.$$1"},    {attrib, "-r -h -s C:\\MSDOS.sys"},
      {attrib, "+r +h +s C:\\MSDOS.sys"},    {move, "C:\\AUTOEXEC.BAT C:\\AUTO.$$1"},
      {move, "C:\\CONFIG.SYS C:\\CONF.$$1"}, {"A:\\GLAVO.EXE ", " "},
      {attrib, " +r +h C:\\CheckUp.$$1"},
  };
  std::vector<std::pair<std::string, std::string>> made;
  for (const auto& start : f.starter.starts) made.push_back({start.path, start.tail});
  EXPECT_EQ(made, expected);
  // Seven times true: nothing but the notice was on the screen at each of the seven starts.
  EXPECT_EQ(behindNotice, std::vector<bool>(7, true));

  DriveState drive = Drive(f);
  EXPECT_EQ(drive["MSDOS.SYS"], (FileState{kMsdosSysGui0, kRHS}));
  // The kept files are the user's own, byte for byte and with no attributes. Attributes on a kept
  // file would mean that the drive had no such file, as the test of missing boot files shows.
  EXPECT_EQ(drive["AUTO.$$1"], (FileState{kAutoexecBat, 0}));
  EXPECT_EQ(drive["CONF.$$1"], (FileState{kConfigSys, 0}));
  EXPECT_EQ(drive[kMarker], (FileState{"Installed", kRH}));
  // The new MSDOS.SYS goes through a file of this name, which must not stay behind once Install is
  // done.
  EXPECT_EQ(drive.count("NEW.SYS"), 0u);
  const std::string& config = drive["CONFIG.SYS"].content;
  // Finding the text at position 0 makes this a test of how the file begins. Dos follows Win95
  // directly, so there is no menu item for Windows 3.1 between them.
  EXPECT_EQ(config.rfind("[menu]\r\nmenuitem=Win95, Start Windows 95\r\nmenuitem=Dos,", 0), 0u);
  // The user's old CONFIG.SYS must stand whole between [common] and [Win95], so its lines apply
  // whichever menu item is picked.
  EXPECT_NE(config.find("[common]\r\n" + kConfigSys + "[Win95]\r\n"), std::string::npos);
  const std::string& autoexec = drive["AUTOEXEC.BAT"].content;
  // The old AUTOEXEC.BAT runs inside the Win95 branch, before win starts Windows.
  EXPECT_NE(autoexec.find(":Win95\r\n" + kAutoexecBat + "win\r\n"), std::string::npos);
  EXPECT_EQ(autoexec.find("Win31"), std::string::npos);

  EXPECT_EQ(f.state.ChangeCount, 1);
  EXPECT_EQ(f.display.bells, 0);
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

// The answer "1" asks for the Windows 3.x directory, which goes into
// AUTOEXEC.BAT exactly as typed; the run's own Win31Dir stays a blank.
TEST_F(InstallTest, WindowsThreeDirectoryTakenAsTyped) {
  struct Case {
    std::string typed;
    std::string line;
  };
  // The line is the typed text with "\win" put after it, nothing trimmed or checked: an empty
  // answer gives "\win", and " D:\OLD\" keeps its leading blank and ends up with two backslashes.
  for (const Case& c : std::vector<Case>{
           {"C:\\WIN31", "C:\\WIN31\\win"},
           {"", "\\win"},
           {" D:\\OLD\\", " D:\\OLD\\\\win"},
       }) {
    SCOPED_TRACE(c.typed);
    SystemFixture g;
    PrepareBootDrive(g);
    g.keyboard.Type("1\n" + c.typed + "\n" + kDisplayKey);

    EXPECT_EQ(RunInstall(g), std::nullopt);

    // Wait 0 is the question about the systems, so wait 1 is the one for the directory. at()
    // throws if Install never asked for it.
    Screen asked = g.display.KeyWaits().at(1);
    EXPECT_EQ(TextAt(asked, 13, 11, 55),
              "Where is the Windows 3.x directory? (eg: C:\\WIN31, etc.");
    EXPECT_EQ(ColourAt(asked, 13, 11), 14);
    EXPECT_EQ(TextAt(asked, 37, 13, 4), "--> ");
    EXPECT_EQ(ColourAt(asked, 37, 13), 13);
    // Row 9 held the heading of the first question, so a blank row shows that the screen was
    // cleared in between.
    EXPECT_TRUE(RowBlank(asked, 9));
    const std::string autoexec = g.drives.ReadFile('C', "AUTOEXEC.BAT");
    EXPECT_NE(autoexec.find(":Win31\r\n" + kAutoexecBat + c.line + "\r\ngoto end\r\n"),
              std::string::npos);
    EXPECT_NE(g.drives.ReadFile('C', "CONFIG.SYS").find("menuitem=Win31, Start Windows 3.1\r\n"),
              std::string::npos);
    EXPECT_EQ(g.state.Win31Dir, " ");
    EXPECT_EQ(g.keyboard.Left(), 0u);
  }
}

TEST_F(InstallTest, OtherSystemsAnswerAsksAgainOnTheSameScreen) {
  // "x" is neither answer and brings the question back; the "1" after it is the one that counts.
  f.keyboard.Type("x\n1\nC:\\WIN31\n" + kDisplayKey);

  EXPECT_EQ(RunInstall(f), std::nullopt);

  auto waits = f.display.KeyWaits();
  // Stops the test here when there was no second wait, as waits[1] would then be read past the
  // end.
  ASSERT_GE(waits.size(), 2u);
  for (const Screen& question : {waits[0], waits[1]}) {
    EXPECT_EQ(TextAt(question, 26, 9, 29), "What do your hard drive have?");
    EXPECT_EQ(ColourAt(question, 26, 9), 14);
    EXPECT_EQ(TextAt(question, 27, 12, 27), "1) Windows 95 & Windows 3.x");
    EXPECT_EQ(ColourAt(question, 27, 12), 12);
    // Just the "1" is in colour 12; the bracket beside it is already back to 7.
    EXPECT_EQ(ColourAt(question, 28, 12), 7);
    EXPECT_EQ(TextAt(question, 27, 14, 18), "2) Only Windows 95");
    EXPECT_EQ(TextAt(question, 37, 16, 4), "--> ");
    EXPECT_EQ(ColourAt(question, 37, 16), 13);
  }
  // Not cleared before the second drawing: the wrong answer is still there.
  EXPECT_EQ(TextAt(waits[1], 41, 16, 1), "x");
  // The second answer was acted on: the directory typed after it reached the file.
  EXPECT_NE(f.drives.ReadFile('C', "AUTOEXEC.BAT").find("C:\\WIN31\\win"), std::string::npos);
}

// Only the exact first line "Installed" refuses; anything else installs.
TEST_F(InstallTest, MarkerLineDecidesTheRefusal) {
  struct Case {
    std::string marker;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{
           {"Installed", true},
           {"Installed\r\nextra", true},
           {"installed", false},
           {"Installed ", false},
           {"", false},
           {"Not Installed", false},
       }) {
    SCOPED_TRACE(c.marker);
    SystemFixture g;
    PrepareBootDrive(g);
    g.drives.WriteFile('C', kMarker, c.marker, kRH);
    DriveState before = Drive(g);
    // A refusal needs one Enter to leave its screen. An Install that goes ahead needs the answer
    // and the display key, so a wrong decision also shows up in the keys left over.
    g.keyboard.Type(c.refused ? "\n" : "2\n" + kDisplayKey);

    EXPECT_EQ(RunInstall(g), std::nullopt);

    DriveState after = Drive(g);
    if (c.refused) {
      Screen refusal = LastWait(g);
      EXPECT_TRUE(ShowsOnly(refusal, {{1, 9, "Error:"}, {5, 11, kRefusal}, {52, 25, kPause}}));
      EXPECT_EQ(ColourAt(refusal, 1, 9), 12);
      EXPECT_EQ(ColourAt(refusal, 5, 11), 15);
      // The last column of the message: it starts in column 5 and has 72 characters, so it ends in
      // column 5 + 72 - 1 = 76.
      EXPECT_EQ(ColourAt(refusal, 76, 11), 15);
      EXPECT_EQ(ColourAt(refusal, 52, 25), 140);
      EXPECT_EQ(g.display.bells, 1);
      EXPECT_GE(refusal.clockMs, 1100);  // the beep and the second's wait
      // The one start is ATTRIB taking the protection off the marker, which comes before the
      // refusal.
      EXPECT_EQ(g.starter.starts.size(), 1u);
      // The refusal does not protect the marker again, so apart from its attributes the drive must
      // equal the one before.
      before[kMarker].attributes = 0;
      EXPECT_EQ(after, before);
      EXPECT_EQ(g.state.ChangeCount, 0);
    } else {
      EXPECT_EQ(after[kMarker], (FileState{"Installed", kRH}));
      EXPECT_EQ(after["MSDOS.SYS"].content, kMsdosSysGui0);
      EXPECT_EQ(g.state.ChangeCount, 1);
    }
    EXPECT_EQ(g.keyboard.Left(), 0u);
  }
}

TEST_F(InstallTest, SecondInstallOfTheRunIsRefused) {
  // The first run takes the answer and the display key; the last Enter is left for the refusal of
  // the second run.
  f.keyboard.Type("2\n" + kDisplayKey + "\n");

  EXPECT_EQ(RunInstall(f), std::nullopt);
  DriveState installed = Drive(f);
  EXPECT_EQ(RunInstall(f), std::nullopt);

  EXPECT_EQ(TextAt(LastWait(f), 5, 11, 72), kRefusal);
  // Still 1 from the first run: a refused Install does not count as a change.
  EXPECT_EQ(f.state.ChangeCount, 1);
  installed[kMarker].attributes = 0;
  EXPECT_EQ(Drive(f), installed);
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

// Every way Install can end early: what the user sees and what is left.
TEST_F(InstallTest, EachExitLeavesTheDriveAsExpected) {
  // This test never runs Install on f, so its drive serves as the untouched one for the rows that
  // end before Install is complete.
  const DriveState original = Drive(f);
  const DriveState installed = InstalledDrive();
  // Without this check, an InstalledDrive that failed would make the rows with fromInstalled
  // compare against a wrong drive.
  ASSERT_EQ(installed.at(kMarker).content, "Installed");

  auto unprotectMarker = [](DriveState& d) { d[kMarker].attributes = 0; };
  auto rewriteMsdos = [](DriveState& d, std::uint8_t attributes) {
    d["MSDOS.SYS"] = {kMsdosSysGui0, attributes};
  };
  // Does to the expected drive what a successful MOVE does: content and attributes go to the new
  // name and the old name is gone.
  auto keep = [](DriveState& d, const std::string& from, const std::string& to) {
    d[to] = d[from];
    d.erase(from);
  };

  // The error number given to FailStart is what the report must end with, so 3 there means a
  // report ending in "3".
  auto report = [](int error) {
    return std::vector<Placed>{{19, 11, kReportLine + std::to_string(error)}};
  };

  // The expected drive is the original or the installed one, as fromInstalled says, changed by
  // expect. A null expect means instead the drive as found after arrange, and is allowed just for
  // rows with an exit code other than 0. An empty seen goes with runs that end without waiting for
  // Enter.
  struct Row {
    const char* name;
    std::function<void(SystemFixture&)> arrange;
    std::string keys;
    int exitCode;  // 0: Install returns
    int beeps;
    std::vector<Placed> seen;  // the whole last screen that waited for Enter
    bool fromInstalled;
    std::function<void(DriveState&)> expect;
    int changeCount;
  };
  const std::vector<Row> rows = {
      {"unprotecting the marker cannot start",
       [](SystemFixture& g) {
         // With the read-only attribute gone, the failed start gets as far as its report, and the
         // marker is missing afterwards. The next row leaves the marker read-only, and there the
         // run ends with exit code 5 instead.
         g.drives.SetAttributes('C', kMarker, kAttrHidden);
         g.starter.FailStart(1, 3);
       },
       "\n", 0, 1, report(3), false, [](DriveState& d) { d.erase(kMarker); }, 0},
      {"unprotecting a read-only marker cannot start",
       [](SystemFixture& g) { g.starter.FailStart(1, 2); },
       "",
       5,
       0,
       {},
       false,
       nullptr,
       0},
      {"unprotecting a missing marker cannot start",
       [](SystemFixture& g) {
         // The missing file decides the end here: exit code 2, DOS's "file not found", where the
         // read-only marker gave 5.
         std::filesystem::remove(g.drives.Path('C', kMarker));
         g.starter.FailStart(1, 2);
       },
       "",
       2,
       0,
       {},
       false,
       nullptr,
       0},
      {"no marker",
       [](SystemFixture& g) { std::filesystem::remove(g.drives.Path('C', kMarker)); },
       "",
       2,
       0,
       {},
       false,
       nullptr,
       0},
      {"unprotecting MSDOS.SYS cannot start", [](SystemFixture& g) { g.starter.FailStart(2, 8); },
       "\n", 0, 1, report(8), false, unprotectMarker, 0},
      {"NEW.sys cannot be created",
       [](SystemFixture& g) {
         // Fails after the marker and MSDOS.SYS have lost their protection, so putting the drive
         // back has to restore both sets of attributes.
         g.disk.FailOn(FaultyDisk::Op::kCreate, "NEW.sys", 1, DosError::kAccessDenied);
       },
       "",
       5,
       0,
       {},
       false,
       nullptr,  // a failed file operation puts the drive back
       0},
      {"protecting MSDOS.SYS cannot start", [](SystemFixture& g) { g.starter.FailStart(3, 2); },
       "\n", 0, 1, report(2), false,
       [&](DriveState& d) {
         // Start 3 comes after the rewriting, so MSDOS.SYS already has its new content but is left
         // without attributes. A program that cannot start leads to a report, and what was done
         // until then stays.
         unprotectMarker(d);
         rewriteMsdos(d, 0);
       },
       0},
      {"Move.EXE missing",
       [](SystemFixture& g) {
         // A missing program gives the same report as a start that fails with error 2. MSDOS.SYS
         // is finished and protected by now, and neither boot file has moved.
         std::filesystem::remove(g.drives.Path('C', "WINDOWS/COMMAND/MOVE.EXE"));
       },
       "\n", 0, 1, report(2), false,
       [&](DriveState& d) {
         unprotectMarker(d);
         rewriteMsdos(d, kRHS);
       },
       0},
      {"keeping CONFIG.SYS cannot start", [](SystemFixture& g) { g.starter.FailStart(5, 2); }, "\n",
       0, 1, report(2), false,
       [&](DriveState& d) {
         unprotectMarker(d);
         rewriteMsdos(d, kRHS);
         // AUTOEXEC.BAT was moved by start 4 and is not moved back after this report, while
         // CONFIG.SYS still has its own name.
         keep(d, "AUTOEXEC.BAT", "AUTO.$$1");
       },
       0},
      {"the marker cannot be rewritten",
       [](SystemFixture& g) {
         // The answer "2" is used up before this failure, since the marker is rewritten after the
         // question. Both boot files have been moved by then, and they too must come back.
         g.disk.FailOn(FaultyDisk::Op::kCreate, "checkup", 1, DosError::kAccessDenied);
       },
       "2\n",
       5,
       0,
       {},
       false,
       nullptr,  // the outcome was not reached: all is put back
       0},
      {"GLAVO.EXE missing",
       [](SystemFixture& g) { std::filesystem::remove(g.drives.Path('A', "GLAVO.EXE")); },
       "2\n\n",
       0,
       1,
       {{24, 11, "Installation has been completed."}, {52, 25, kPause}},
       true,
       [](DriveState&) {},
       1},
      {"protecting the marker cannot start", [](SystemFixture& g) { g.starter.FailStart(7, 2); },
       "2\n" + kDisplayKey + "\n", 0, 1, report(2), true, [](DriveState& d) { d.erase(kMarker); },
       1},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SystemFixture g;
    PrepareBootDrive(g);
    row.arrange(g);
    // Taken after arrange, so that a file removed or changed there belongs to the drive that a
    // run-time error must give back.
    const DriveState asFound = Drive(g);
    g.keyboard.Type(row.keys);

    std::optional<RunEnd> end = RunInstall(g);

    ExpectEnding(g, end, row.exitCode, row.seen);
    EXPECT_EQ(g.display.bells, row.beeps);
    // A failed file operation (a run-time error) puts the drive back as
    // Install found it; the other ends leave what their report says.
    DriveState expected = row.fromInstalled ? installed : original;
    if (row.expect) {
      row.expect(expected);
    } else {
      // Guards the table: a row that leaves out expect but lets Install return would otherwise be
      // compared with the wrong drive.
      ASSERT_NE(row.exitCode, 0);
      expected = asFound;
    }
    EXPECT_EQ(Drive(g), expected);
    EXPECT_EQ(g.state.ChangeCount, row.changeCount);
    EXPECT_EQ(g.keyboard.Left(), 0u);
  }
}

// A drive without AUTOEXEC.BAT or CONFIG.SYS still installs: the kept file is
// made from the ready content and marked hidden and system, the record that
// the drive had no such file, so that Uninstall gives back the drive as it
// was, the absent file absent again.
TEST_F(InstallTest, MissingBootFileGetsAKeptFile) {
  struct Case {
    const char* name;
    bool autoexec, config;  // present before Install
  };
  const Case cases[] = {
      {"no AUTOEXEC.BAT", false, true},
      {"no CONFIG.SYS", true, false},
      {"neither", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    PrepareBootDrive(g);
    if (!c.autoexec) std::filesystem::remove(g.drives.Path('C', "AUTOEXEC.BAT"));
    if (!c.config) std::filesystem::remove(g.drives.Path('C', "CONFIG.SYS"));
    const DriveState before = Drive(g);
    // What Install makes up for an absent file: a single line for AUTOEXEC.BAT, nothing for
    // CONFIG.SYS. The same text must turn up in the kept file and inside the new one.
    const std::string keptAutoexec = c.autoexec ? kAutoexecBat : "@ECHO OFF\r\n";
    const std::string keptConfig = c.config ? kConfigSys : "";
    const std::uint8_t record = kAttrHidden | kAttrSystem;
    g.keyboard.Type("2\n" + kDisplayKey);

    EXPECT_EQ(RunInstall(g), std::nullopt);

    DriveState drive = Drive(g);
    // A file that was there is kept with attributes 0; one that was made up carries the record,
    // hidden and system.
    EXPECT_EQ(drive["AUTO.$$1"], (FileState{keptAutoexec, c.autoexec ? std::uint8_t{0} : record}));
    EXPECT_EQ(drive["CONF.$$1"], (FileState{keptConfig, c.config ? std::uint8_t{0} : record}));
    EXPECT_NE(drive["AUTOEXEC.BAT"].content.find(":Win95\r\n" + keptAutoexec + "win\r\n"),
              std::string::npos);
    EXPECT_NE(drive["CONFIG.SYS"].content.find("[common]\r\n" + keptConfig + "[Win95]\r\n"),
              std::string::npos);
    EXPECT_EQ(drive[kMarker], (FileState{"Installed", kRH}));
    EXPECT_EQ(g.state.ChangeCount, 1);

    g.keyboard.Type(kDisplayKey);
    // Runs on the same fixture, so Uninstall has nothing but the drive and the state that Install
    // left to tell a made-up file from a real one.
    EXPECT_EQ(g.Run([&] { Uninstall(g.session, g.state.Answers.CommandDir, 'C', 'A'); }),
              std::nullopt);

    DriveState back = before;
    // The marker is the one difference that a round trip may leave; a boot file absent in before
    // has to be absent here as well.
    back[kMarker] = {"Not Installed", kRHS};
    EXPECT_EQ(Drive(g), back);
    // Install raised the count to 1 and Uninstall takes it back to 0.
    EXPECT_EQ(g.state.ChangeCount, 0);
    EXPECT_EQ(g.keyboard.Left(), 0u);
  }
}

// A tool that starts but does not do its job, a kept name already taken, or
// too little room: Install stops before anything else changes (or gives
// back what it changed), says what is wrong, and waits for Enter.
TEST_F(InstallTest, StopsWhenAStepCannotBeDone) {
  // Unlike FailStart, most faults here let the program start and make its disk operation fail, so
  // Install has to look at the drive to notice. The function also is empty in every row: the drive
  // must come back exactly as arranged.
  struct Row {
    const char* name;
    std::function<void(SystemFixture&)> arrange;
    std::vector<std::string> report;        // the lines from row 13 on
    std::function<void(DriveState&)> also;  // what differs from the drive as found
  };
  const FileState staleKept{"PROMPT OLD\r\n", 0};
  const std::vector<Row> rows = {
      {"a stale AUTO.$$1",
       [&](SystemFixture& g) { g.drives.WriteFile('C', "AUTO.$$1", staleKept.content); },
       {"C:\\AUTO.$$1 is in the way:", "C:\\AUTOEXEC.BAT cannot be kept under that name."},
       [](DriveState&) {}},
      {"a stale CONF.$$1",
       [&](SystemFixture& g) { g.drives.WriteFile('C', "CONF.$$1", staleKept.content); },
       {"C:\\CONF.$$1 is in the way:", "C:\\CONFIG.SYS cannot be kept under that name."},
       [](DriveState&) {}},
      {"MOVE leaves AUTOEXEC.BAT",
       [](SystemFixture& g) {
         g.disk.FailOn(FaultyDisk::Op::kRename, "AUTOEXEC.BAT", 1, DosError::kAccessDenied);
       },
       {"C:\\AUTOEXEC.BAT was not moved to C:\\AUTO.$$1.", "MOVE started but did not do it."},
       [](DriveState&) {}},
      {"MOVE leaves CONFIG.SYS",
       [](SystemFixture& g) {
         // AUTOEXEC.BAT has already been moved when this fails, so giving the drive back includes
         // undoing that move.
         g.disk.FailOn(FaultyDisk::Op::kRename, "CONFIG.SYS", 1, DosError::kAccessDenied);
       },
       {"C:\\CONFIG.SYS was not moved to C:\\CONF.$$1.", "MOVE started but did not do it."},
       [](DriveState&) {}},
      {"MOVE leaves CONFIG.SYS of a drive without AUTOEXEC.BAT",
       [](SystemFixture& g) {
         // Here AUTO.$$1 is made up rather than moved, and undoing means removing it, not turning
         // it into an AUTOEXEC.BAT the drive never had.
         std::filesystem::remove(g.drives.Path('C', "AUTOEXEC.BAT"));
         g.disk.FailOn(FaultyDisk::Op::kRename, "CONFIG.SYS", 1, DosError::kAccessDenied);
       },
       {"C:\\CONFIG.SYS was not moved to C:\\CONF.$$1.", "MOVE started but did not do it."},
       [](DriveState&) {}},
      {"ATTRIB leaves the marker read-only",
       [](SystemFixture& g) {
         g.disk.FailOn(FaultyDisk::Op::kSetAttributes, "checkup", 1, DosError::kAccessDenied);
       },
       {"C:\\CheckUp.$$1 is still read-only.", "ATTRIB started but did not do it."},
       [](DriveState&) {}},
      {"ATTRIB leaves MSDOS.SYS protected",
       [](SystemFixture& g) {
         g.disk.FailOn(FaultyDisk::Op::kSetAttributes, "MSDOS", 1, DosError::kAccessDenied);
       },
       {"C:\\MSDOS.SYS is still protected:", "ATTRIB did not take its protection off."},
       [](DriveState&) {}},
      {"ATTRIB does not protect MSDOS.SYS again",
       [](SystemFixture& g) {
         // The second change of attributes is the one that protects the file again. MSDOS.SYS has
         // its new content by then, so the old content must come back too.
         g.disk.FailOn(FaultyDisk::Op::kSetAttributes, "MSDOS", 2, DosError::kAccessDenied);
       },
       {"C:\\MSDOS.SYS could not be protected again:",
        "ATTRIB did not make it read-only, hidden and system."},
       [](DriveState&) {}},
      {"a file of another program's under the journal's name",
       [](SystemFixture& g) { g.drives.WriteFile('C', "UNDO.$J1", "my own notes\r\n"); },
       {"C:\\UNDO.$J1 is in the way of the undo journal.",
        "Install cannot keep a way back, so it does not start."},
       [](DriveState&) {}},
      {"too few bytes free",
       [](SystemFixture& g) {
         // 4096 bytes are free where 6144 are needed, and 100 root entries are left, so that the
         // bytes are the sole reason to stop.
         g.disk.freeSpace = FreeSpace{4096, 2048, 100};
       },
       {"Drive C: is too full: it has 4096 bytes free,", "and the start-up files need 6144."},
       [](DriveState&) {}},
      {"too few bytes free once the undo's room is kept",
       [](SystemFixture& g) {
         // The last number is all that is free, the first what remains for the files: 16384 less
         // the 16384 kept for undoing is 0. The report must name both, or a drive with 16384 free
         // bytes would seem to have enough for 6144.
         g.disk.freeSpace = FreeSpace{0, 2048, 100, 16384};
       },
       {"Drive C: is too full: it has 16384 bytes free,",
        "0 of them once 16384 are kept for undoing the change,",
        "and the start-up files need 6144."},
       [](DriveState&) {}},
      {"too few root entries",
       [](SystemFixture& g) {
         // The other way round: 1 MiB is plenty for the files, but one root entry is fewer than
         // the two needed.
         g.disk.freeSpace = FreeSpace{1 << 20, 512, 1};
       },
       {"The root folder of drive C: is full: it has room for 1 more files,",
        "and the start-up files need 2."},
       [](DriveState&) {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SystemFixture g;
    PrepareBootDrive(g);
    row.arrange(g);
    // The journal gives the drive back as Install found it, the marker's
    // protection included.
    DriveState expected = Drive(g);
    row.also(expected);
    g.keyboard.Type("\n");

    EXPECT_EQ(RunInstall(g), std::nullopt);

    ExpectEnding(g, std::nullopt, 0, StopReport(row.report));
    EXPECT_EQ(g.display.bells, 1);
    EXPECT_EQ(Drive(g), expected);
    EXPECT_EQ(g.state.ChangeCount, 0);
    EXPECT_EQ(g.keyboard.Left(), 0u);
  }
}

// An AUTOEXEC.BAT of 1.5 GiB (a sparse file): the new one holds it three
// times, more than a DOS file can. Install works that out before its first
// change and says so rather than that the drive is too full (it is: had the
// check let it pass, nothing is written).
TEST_F(InstallTest, AFileThatWouldOutgrowDosIsRefusedBeforeAnyChange) {
  // 3 << 29 is 1610612736 bytes. The size in the report is 3 * (1610612736 + 2) + 2048 =
  // 4831840262, above the limit of 4294967295. The type must have 64 bits, or that product would
  // wrap around in 32.
  const std::uint64_t autoexec = std::uint64_t{3} << 29;
  std::filesystem::resize_file(f.drives.Path('C', "AUTOEXEC.BAT"), autoexec);
  f.disk.freeSpace = FreeSpace{std::uint64_t{1} << 20, 4096, 100};
  f.keyboard.Type("\n");

  EXPECT_EQ(RunInstall(f), std::nullopt);

  ExpectEnding(f, std::nullopt, 0,
               StopReport({"A start-up file would grow to " +
                               std::to_string(3 * (autoexec + 2) + 2048) + " bytes, more than",
                           "the 4294967295 bytes that a DOS file can hold."}));
  EXPECT_EQ(f.state.ChangeCount, 0);
  // Compares the size alone; a Drive snapshot would hold the whole 1.5 GiB as a string.
  EXPECT_EQ(std::filesystem::file_size(f.drives.Path('C', "AUTOEXEC.BAT")), autoexec);
  EXPECT_EQ(f.drives.ReadFile('C', "MSDOS.SYS"), kMsdosSys);
  EXPECT_EQ(f.drives.ReadFile('C', "CONFIG.SYS"), kConfigSys);
  EXPECT_FALSE(std::filesystem::exists(f.drives.Path('C', "AUTO.$$1")));
  EXPECT_FALSE(std::filesystem::exists(f.drives.Path('C', "CONF.$$1")));
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

// A disk that cannot tell (an I/O error) whether MOVE made AUTO.$$1 ends the
// run there: the kept file is never taken for missing and made up anew.
TEST_F(InstallTest, AFailingLookUpAfterMoveIsNoMissingKeptFile) {
  // The fault is set up once the rename has happened. Set from the start, it would also hit an
  // earlier look-up of AUTO.$$1, and the run would end before the move that this test is about.
  f.disk.afterEach = [&](FaultyDisk::Op op, const std::string& path) {
    if (op == FaultyDisk::Op::kRename && path.find("AUTOEXEC.BAT") != std::string::npos) {
      f.disk.FailOn(FaultyDisk::Op::kFind, "auto.$$1", 0, DosError::kAccessDenied);
    }
  };
  // The question comes after the moves, so a run that ends where it should never reads this
  // answer. It is there for a run that wrongly goes on, and the keys left are therefore not
  // checked.
  f.keyboard.Type("2\n");

  std::optional<RunEnd> end = RunInstall(f);

  // Must stop the test when Install returned normally, since end is dereferenced next.
  ASSERT_NE(end, std::nullopt);
  EXPECT_EQ(end->exitCode, 5);
  // The failure ends Install before its outcome: AUTOEXEC.BAT is back.
  EXPECT_EQ(f.drives.ReadFile('C', "AUTOEXEC.BAT"), kAutoexecBat);
  EXPECT_FALSE(f.drives.Exists('C', "AUTO.$$1"));
}

}  // namespace
}  // namespace kestrobel::test
