// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/upgrade_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extras/upgrade.h"
#include "support/stand_in_screen.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

// What the display shows while it waits for its key.
std::string Shown(SystemFixture& f) {
  const auto waits = f.display.KeyWaits();
  // Takes the last wait. A run that never waited gives an empty text, since back() must not be
  // called on an empty list.
  return waits.empty() ? std::string() : ScreenText(waits.back());
}

// Each line may stand anywhere in the text and in any order, but its blanks must match exactly.
void ExpectShows(const std::string& text, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    EXPECT_NE(text.find(line), std::string::npos) << "no \"" << line << "\" in\n" << text;
  }
}

TEST(UpgradeProgramTest, ShowsTheFieldsOfAWellFormedHandOver) {
  const std::string longDir = "C:\\" + std::string(92, 'W') + "\\COMMAND";  // 103 characters
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  };
  // "18CAC:\WINDOWS\COMMAND" splits into the length 18, boot letter C, floppy letter A and the 18
  // characters of the folder. The boot letter ends the digits, so in "18C5C:" the 5 is the floppy
  // answer and not part of the length.
  const Case cases[] = {
      {"the usual answers",
       "18CAC:\\WINDOWS\\COMMAND\r\n",
       {"UP.DAT on drive C:", "Length          18", "Boot drive      C", "Floppy drive    A",
        "Command folder  C:\\WINDOWS\\COMMAND"}},
      {"a floppy letter typed small",
       "18CbC:\\WINDOWS\\COMMAND\r\n",
       {"Length          18", "Floppy drive    b"}},
      {"a floppy answer that is a digit",
       "18C5C:\\WINDOWS\\COMMAND\r\n",
       {"Length          18", "Floppy drive    5"}},
      {"a three-digit length",
       "103CA" + longDir + "\r\n",
       {"Length          103", "Boot drive      C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemFixture f;
    f.drives.WriteFile('C', "UP.DAT", c.content);
    f.keyboard.Type("k");
    UpgradeProgram(f.disk, f.console, " ");
    const std::string text = Shown(f);
    ExpectShows(text, c.lines);
    EXPECT_EQ(text.find("damaged"), std::string::npos);
    EXPECT_EQ(f.drives.ReadFile('C', "UP.DAT"), c.content);
    EXPECT_EQ(f.keyboard.Left(), 0u);
  }
}

TEST(UpgradeProgramTest, SaysWhatIsWrongWithADamagedHandOver) {
  struct Case {
    std::string content;
    std::string complaint;
  };
  // The form of the line is judged before the length, as the empty file shows, and the length
  // before the boot letter, as "1\r\n" shows: it has no letter at all but is blamed for its
  // length. The row with 300 x's ends in CR LF and is still not taken as one line; it is 306
  // characters long.
  const Case cases[] = {
      {"17CAC:\\WINDOWS\\COMMAND\r\n", "the length says 17, but the folder has 18 characters."},
      {"19CAC:\\WINDOWS\\COMMAND\r\n", "the length says 19, but the folder has 18 characters."},
      {"018CAC:\\WINDOWS\\COMMAND\r\n", "its length begins with a zero."},
      {"CAC:\\WINDOWS\\COMMAND\r\n", "it does not begin with a length."},
      {"18CAC:\\WINDOWS\\COMMAND", "it does not hold exactly one line ended by CR LF."},
      {"18CAC:\\WINDOWS\\COMMAND\n", "it does not hold exactly one line ended by CR LF."},
      {"18CAC:\\WINDOWS\\COMMAND\r\n\r\n", "it does not hold exactly one line ended by CR LF."},
      {"18CAC:\\WIN\rDOWS\\COMMAND\r\n", "it does not hold exactly one line ended by CR LF."},
      {"", "it does not hold exactly one line ended by CR LF."},
      {"18DAC:\\WINDOWS\\COMMAND\r\n", "its boot drive is D, not C."},
      {"1\r\n", "the length says 1, but the folder has 0 characters."},
      {"18CA" + std::string(300, 'x') + "\r\n",
       "it does not hold exactly one line ended by CR LF."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    SystemFixture f;
    f.drives.WriteFile('C', "UP.DAT", c.content);
    f.keyboard.Type("k");
    UpgradeProgram(f.disk, f.console, " ");
    ExpectShows(Shown(f), {"UP.DAT on drive C: is damaged:", c.complaint});
    EXPECT_EQ(f.drives.ReadFile('C', "UP.DAT"), c.content);
  }
}

TEST(UpgradeProgramTest, AMissingOrUnreadableHandOverIsReportedAndTheRunGoesOn) {
  SystemFixture f;
  f.keyboard.Type("k");
  // No value means that the program returned and no run-time error ended the run.
  EXPECT_FALSE(f.Run([&] { UpgradeProgram(f.disk, f.console, " "); }).has_value());
  ExpectShows(Shown(f), {"UPGRADE", "UP.DAT is missing."});

  SystemFixture g;
  g.drives.WriteFile('C', "UP.DAT", "18CAC:\\WINDOWS\\COMMAND\r\n");
  // The file is there with good content; it is the first read that fails.
  g.disk.FailOn(FaultyDisk::Op::kRead, "UP.DAT", 1, DosError::kAccessDenied);
  g.keyboard.Type("k");
  EXPECT_FALSE(g.Run([&] { UpgradeProgram(g.disk, g.console, " "); }).has_value());
  ExpectShows(Shown(g), {"C:\\UP.DAT cannot be read: Access denied"});
}

// The hand-over as the system writes it for another boot drive, read where
// it lies while the upgrade program runs.
TEST(UpgradeProgramTest, ReadsTheHandOverThatTheSystemWrites) {
  SystemFixture f;
  // The files lie on drives of the test's own, B: and D:. Only the console, the keyboard and the
  // display come from f.
  TempDrives drives{"BD"};
  HostDisk disk{FolderVolumes(drives.Map())};
  DosProgramStarter programs{disk, f.console};
  RunState state;
  state.Answers = {'D', 'b', "D:\\WIN95\\COMMAND"};
  Session session{f.console, disk, programs, state};
  drives.WriteFile('B', "UPGRADE.EXE", "MZ");
  // The keys go to the prompt, the upgrade program and the completion lines, in that order.
  f.keyboard.Type("\nk\n");
  Upgrade(session, 'b');
  // The hand-over is on the screen of the second of three waits. Shown() takes the last one and
  // would read the completion lines.
  ExpectShows(ScreenText(f.display.KeyWaits().at(1)),
              {"UP.DAT on drive D:", "Length          16", "Boot drive      D", "Floppy drive    b",
               "Command folder  D:\\WIN95\\COMMAND"});
  EXPECT_EQ(state.ChangeCount, 1);
}

}  // namespace
}  // namespace kestrobel::test
