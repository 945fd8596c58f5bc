// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bootcfg/start_failure_report.h"
#include "support/boot_drive.h"
#include "support/screen_check.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

/// A display that also keeps the screen and the marker's presence at every beep,
/// so the order of clear, erase and beep can be seen.
class BellWatch : public MemoryDisplay {
 public:
  struct AtBell {
    Screen screen;
    bool markerThere;
  };
  void Bell() override {
    MemoryDisplay::Bell();
    atBell.push_back({console->screen(), drives->Exists('C', kMarker)});
  }
  const Console* console = nullptr;
  const TempDrives* drives = nullptr;
  std::vector<AtBell> atBell;
};

/// The tool runner with a starter of its own: no program runs, a start gives
/// the chosen result, and a test can act while the "program" runs.
struct ToolFixture {
  // Declaration order matters: members are built from top to bottom, and the disks, the console
  // and the session are built from members above them.
  TempDrives drives{"AC"};
  HostDisk hostDisk{FolderVolumes(drives.Map())};
  FaultyDisk disk{hostDisk};
  ScriptedKeyboard keyboard;
  BellWatch display;
  Console console{display, keyboard};
  RecordingStarter starter;
  RunState state;
  Session session{console, disk, starter, state};

  ToolFixture() {
    // Bell dereferences both pointers, so they must be set before the first beep; the console
    // can't be passed in earlier because it is itself built from the display.
    display.console = &console;
    display.drives = &drives;
  }
  // Gives the RunEnd that cut the procedure short, or nullopt when it returned by itself; other
  // exceptions pass through.
  std::optional<RunEnd> Run(const std::function<void()>& procedure) {
    try {
      procedure();
    } catch (const RunEnd& end) {
      return end;
    }
    return std::nullopt;
  }
};

/// Writes something in every row, so a missing clear shows.
void Scribble(Console& console) {
  console.SetColour(14);
  for (std::uint8_t y = 1; y <= 25; ++y) {
    console.MoveTo(1, y);
    // The 32 characters end in column 32, so no row wraps, row 25 doesn't scroll, and row 11 has a
    // leftover in the notice's first cell.
    console.WriteText("left over from the screen before");
  }
}

TEST(RunToolTest, OnlyTheNoticeShowsWhileTheToolRuns) {
  ToolFixture f;
  Scribble(f.console);
  Screen during;
  f.starter.Before(1, [&] {
    during = f.console.screen();
    // A tool's console output takes the colour of the cells it lands in.
    f.console.MoveTo(1, 1);
    f.console.WriteTextKeepingColour("File not found - C:\\CHECKUP.$$1");
    f.console.MoveTo(1, 11);
    // These 28 characters end in column 28, left of the notice at column 32, so the notice must
    // come through untouched.
    f.console.WriteTextKeepingColour("Parameter format not correct");
  });

  RunTool(f.session, "C:\\WINDOWS\\COMMAND\\Attrib.exe ", " +r +h C:\\CheckUp.$$1");

  EXPECT_TRUE(OnlyNotice(during));
  // The notice is 17 characters from column 32, so it ends in column 48 and leaves the cursor at
  // 49.
  EXPECT_EQ(during.cursorX, 49);
  EXPECT_EQ(during.cursorY, 11);
  EXPECT_EQ(during.colour, 0);
  const Screen& after = f.console.screen();
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= 80; ++x) {
      // Colour 0 is black on black: the tool's words are in the cells, as the text check below
      // confirms, but can't be seen. Only the notice's 17 cells have colour 15.
      bool notice = y == 11 && x >= 32 && x <= 48;
      ASSERT_EQ(ColourAt(after, x, y), notice ? 15 : 0) << "(" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(TextAt(after, 1, 1, 14), "File not found");
  EXPECT_EQ(TextAt(after, 32, 11, 17), "Please Wait......");
  EXPECT_EQ(after.colour, 15);
  EXPECT_EQ(f.display.bells, 0);
}

TEST(RunToolTest, StartErrorIsTheResultOfTheStart) {
  for (int result : {0, 2, 3, 8, 11}) {
    SCOPED_TRACE(result);
    ToolFixture f;
    // 99 is none of the results tried, so a start that succeeds must really store 0 over it.
    f.state.StartError = 99;
    if (result != 0) f.starter.FailStart(1, result);

    RunTool(f.session, "A:\\GLAVO.EXE ", " ");

    EXPECT_EQ(f.state.StartError, result);
    EXPECT_EQ(f.console.screen().colour, 15);
    EXPECT_TRUE(OnlyNotice(f.console.screen()));
  }
}

TEST(RunToolTest, PathAndTailGoOverAsTheyStandWithinTheirLimits) {
  // 3 + 90 + 12 = 105 characters; the cut at 79 keeps the drive, its backslash and 76 of the W's,
  // and loses the program name and closing blank.
  const std::string longPath = "C:\\" + std::string(90, 'W') + "\\Attrib.exe ";
  const std::string longTail = " +r +h " + std::string(150, 'T');
  struct Case {
    const char* name;
    std::string path, tail;
    std::string handedPath, handedTail;
  };
  const Case cases[] = {
      {"blanks kept", "C:\\WINDOWS\\COMMAND\\Attrib.exe ", " +r +h  C:\\CheckUp.$$1",
       "C:\\WINDOWS\\COMMAND\\Attrib.exe ", " +r +h  C:\\CheckUp.$$1"},
      {"no blank to add", "A:\\Upgrade.EXE", "C:\\AUTO.$$1 C:\\AUTOEXEC.BAT", "A:\\Upgrade.EXE",
       "C:\\AUTO.$$1 C:\\AUTOEXEC.BAT"},
      {"path of 79", std::string(79, 'P'), " ", std::string(79, 'P'), " "},
      {"long path cut at 79", longPath, " ", longPath.substr(0, 79), " "},
      {"tail of 126", "A:\\GLAVO.EXE ", std::string(126, 't'), "A:\\GLAVO.EXE ",
       std::string(126, 't')},
      {"long tail cut at 126", "A:\\GLAVO.EXE ", longTail, "A:\\GLAVO.EXE ",
       longTail.substr(0, 126)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolFixture f;

    RunTool(f.session, c.path, c.tail);

    ASSERT_EQ(f.starter.starts.size(), 1u);
    EXPECT_EQ(f.starter.starts[0].path, c.handedPath);
    EXPECT_EQ(f.starter.starts[0].tail, c.handedTail);
  }
}

// With the system's own program start: what a start reports for the paths
// that occur on a real machine.
TEST(RunToolTest, StartResultsOnTheDrives) {
  // Eight folders deep, so the path of ATTRIB is 94 characters long.
  std::string deep;
  for (int i = 0; i < 8; ++i) deep += "LONGNAME/";
  std::string longDir = "C:\\" + deep + "COMMAND";
  std::replace(longDir.begin(), longDir.end(), '/', '\\');
  struct Case {
    const char* name;
    std::string path, tail;
    int error;
  };
  // The number tells only whether the program could be started, so ATTRIB missing its own file
  // still gives 0. In the last case the drive and eight folders take 75 characters, so the 79 kept
  // end in COMM. Its parent folder exists but no such file does, which gives 2 (file not found),
  // not 3 (path not found).
  const Case cases[] = {
      {"ATTRIB on a file that is not there", "C:\\WINDOWS\\COMMAND\\Attrib.exe ",
       " -r -h C:\\NOSUCH.FIL", 0},
      {"program file missing", "A:\\GLAVO.EXE ", " ", 2},
      {"folder missing", "C:\\WIN95\\COMMAND\\Attrib.exe ", " -r -h C:\\CheckUp.$$1", 3},
      {"path cut at 79, inside the folder name", longDir + "\\Attrib.exe ",
       " -r -h C:\\CheckUp.$$1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture g;
    g.InstallTools();
    g.drives.WriteFile('C', deep + "COMMAND/ATTRIB.EXE", "MZ");

    RunTool(g.session, c.path, c.tail);

    EXPECT_EQ(g.state.StartError, c.error);
  }
}

TEST(ReportStartErrorTest, WritesTheLineAndTheNumberAt19_11) {
  struct Case {
    int error;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {2, kReportLine + "2"}, {11, kReportLine + "11"}, {123, kReportLine + "123"}}) {
    SCOPED_TRACE(c.error);
    ToolFixture f;
    f.console.SetColour(15);
    f.state.StartError = static_cast<std::int16_t>(c.error);

    ReportStartError(f.session);

    const Screen& s = f.console.screen();
    // Eighteen blanks put the line at column 19, and the rest fills the row to 80. For error 2 the
    // line has 41 characters, so 21 blanks follow.
    EXPECT_EQ(s.RowText(11), std::string(18, ' ') + c.line + std::string(62 - c.line.size(), ' '));
    EXPECT_EQ(ColourAt(s, 19, 11), 15);
    EXPECT_EQ(ColourAt(s, 19 + static_cast<int>(c.line.size()) - 1, 11), 15);
    EXPECT_EQ(s.cursorX, 1);
    EXPECT_EQ(s.cursorY, 12);
    EXPECT_EQ(f.display.bells, 0);
  }
}

// The report runs: clear, erase the marker (when asked), beep (when asked),
// the line, and a wait for Enter that drops the line typed.
TEST(StartFailureReportTest, RunsItsStepsInOrder) {
  struct Case {
    MarkerAfterFailure marker;
    BeepOnFailure beep;
  };
  for (const Case& c : std::vector<Case>{
           {MarkerAfterFailure::kErase, BeepOnFailure::kYes},
           {MarkerAfterFailure::kKeep, BeepOnFailure::kYes},
           {MarkerAfterFailure::kKeep, BeepOnFailure::kNo},
       }) {
    bool erase = c.marker == MarkerAfterFailure::kErase;
    bool beep = c.beep == BeepOnFailure::kYes;
    SCOPED_TRACE(::testing::Message() << "erase " << erase << ", beep " << beep);
    ToolFixture f;
    f.drives.WriteFile('C', kMarker, "Not Installed", kAttrHidden);
    f.starter.FailStart(1, 2);
    // Going through RunTool leaves what the report has to deal with: StartError 2, and a notice
    // that must be cleared away.
    RunTool(f.session, "C:\\WINDOWS\\COMMAND\\Attrib.exe ", " -r -h C:\\CheckUp.$$1");
    f.keyboard.Type("typed\nnext\n");

    EXPECT_EQ(f.Run([&] { StartFailureReport(f.session, 'C', c.marker, c.beep); }), std::nullopt);

    ASSERT_EQ(f.display.atBell.size(), beep ? 1u : 0u);
    if (beep) {
      const Screen& atBell = f.display.atBell[0].screen;
      // Blank rows at the beep prove two orders at once: the clear came before it and the line
      // comes after.
      for (int y = 1; y <= Screen::kRows; ++y) EXPECT_TRUE(RowBlank(atBell, y)) << "row " << y;
      EXPECT_EQ(f.display.atBell[0].markerThere, !erase);
    }
    ASSERT_FALSE(f.display.KeyWaits().empty());
    Screen waiting = f.display.KeyWaits().back();
    for (int y = 1; y <= Screen::kRows; ++y) {
      if (y != 11) {
        EXPECT_TRUE(RowBlank(waiting, y)) << "row " << y;
      }
    }
    EXPECT_EQ(TextAt(waiting, 19, 11, 41), kReportLine + "2");
    EXPECT_EQ(ColourAt(waiting, 19, 11), 15);
    EXPECT_EQ(f.drives.Exists('C', kMarker), !erase);
    EXPECT_EQ(f.keyboard.Left(), 5u);  // "next" and its Enter are still to come
  }
}

// The erase is a file operation: a marker that is read-only or gone ends the
// run there, before the beep and the line.
TEST(StartFailureReportTest, MarkerThatCannotBeErasedEndsTheRun) {
  struct Case {
    const char* name;
    bool present;
    int exitCode;
  };
  // The exit code is the DOS error of the erase: 5 for access denied, 2 for file not found.
  for (const Case& c : {Case{"read-only", true, 5}, Case{"absent", false, 2}}) {
    SCOPED_TRACE(c.name);
    ToolFixture f;
    if (c.present) f.drives.WriteFile('C', kMarker, "Not Installed", kRH);
    f.console.SetColour(15);
    // This Enter would be taken if the report went on to its wait; finding it still there at the
    // end shows the wait was never reached.
    f.keyboard.Type("\n");

    std::optional<RunEnd> end = f.Run([&] {
      StartFailureReport(f.session, 'C', MarkerAfterFailure::kErase, BeepOnFailure::kYes);
    });

    ASSERT_NE(end, std::nullopt);
    EXPECT_EQ(end->exitCode, c.exitCode);
    EXPECT_EQ(end->standardOutput.rfind(RuntimeErrorStart(c.exitCode), 0), 0u)
        << end->standardOutput;
    EXPECT_EQ(f.display.bells, 0);
    EXPECT_TRUE(RowBlank(f.console.screen(), 11));
    EXPECT_EQ(f.drives.Exists('C', kMarker), c.present);
    EXPECT_EQ(f.keyboard.Left(), 1u);
  }
}

}  // namespace
}  // namespace kestrobel::test
