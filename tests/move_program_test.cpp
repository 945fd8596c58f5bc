// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/move_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/stand_in_screen.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

// Runs MoveProgram with ready-made command tails on temporary drives and judges it by the files
// left behind and by the text on the screen. The cases of a table share no state: each builds its
// own SystemFixture, writes the files, calls PrepareToolScreen on the console and only then starts
// the move. One test expects the move to succeed, one expects a refusal that changes nothing, and
// one makes a disk operation fail on the way from C: to A:.
constexpr std::uint8_t kRHS = kAttrReadOnly | kAttrHidden | kAttrSystem;
// Bytes a text-mode copy would lose or change: a Ctrl-Z inside, lone CR and LF.
const std::string kContent =
    "PROMPT $P$G\r\n\x1A"
    "after\rlone\nend";

TEST(MoveProgramTest, TheFileEndsUpUnderTheTargetNameWithItsAttributes) {
  struct Case {
    const char* what;
    const char* tail;
    char targetDrive;
    const char* target;
    std::uint8_t attributes;
  };
  const Case cases[] = {
      {"rename", "C:\\AUTOEXEC.BAT C:\\AUTO.$$1", 'C', "AUTO.$$1", 0},
      {"rename of a read-only file", "C:\\autoexec.bat C:\\AUTO.$$1", 'C', "AUTO.$$1", kRHS},
      {"rename into a folder", "C:\\AUTOEXEC.BAT C:\\KEEP\\AUTO.$$1", 'C', "KEEP/AUTO.$$1", 0},
      {"copy and erase across drives", "C:\\AUTOEXEC.BAT A:\\AUTO.$$1", 'A', "AUTO.$$1", 0},
      {"the same, read-only", "C:\\AUTOEXEC.BAT A:\\AUTO.$$1", 'A', "AUTO.$$1", kRHS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemFixture f;
    f.drives.WriteFile('C', "AUTOEXEC.BAT", kContent, c.attributes);
    // KEEP is made for all the cases though just one moves into it. The move is not expected to
    // make folders itself: in the next test a target folder that does not exist is an error.
    std::filesystem::create_directory(f.drives.Path('C', "KEEP"));
    PrepareToolScreen(f.console);
    MoveProgram(f.disk, f.console, c.tail);
    EXPECT_FALSE(f.drives.Exists('C', "AUTOEXEC.BAT"));
    // kContent has 28 bytes with the Ctrl-Z at offset 13, so a copy that took it for the end of
    // the file would leave 13 bytes and fail here.
    EXPECT_EQ(f.drives.ReadFile(c.targetDrive, c.target), kContent);
    // Where the table says 0 the target must have no attribute at all, so an archive bit picked up
    // on the way counts as a failure.
    EXPECT_EQ(f.drives.Attributes(c.targetDrive, c.target), c.attributes);
    EXPECT_TRUE(OnlyNoticeVisible(f.screen()));
  }
}

TEST(MoveProgramTest, AMoveThatCannotBeDoneLeavesEverythingAsItWas) {
  struct Case {
    const char* what;
    const char* tail;
    const char* complaint;
  };
  const Case cases[] = {
      {"an existing target on the same drive", "C:\\CONFIG.SYS C:\\CONF.$$1", "[File exists]"},
      {"an existing target on another drive", "C:\\CONFIG.SYS A:\\CONF.$$1", "[File exists]"},
      {"a target differing in case only", "C:\\CONFIG.SYS C:\\config.sys", "[File exists]"},
      {"a missing source", "C:\\NOTHERE.SYS C:\\NEW.SYS", "[File not found]"},
      {"a missing source folder", "C:\\NO\\CONFIG.SYS C:\\NEW.SYS", "[Path not found]"},
      {"a missing target folder", "C:\\CONFIG.SYS C:\\NO\\NEW.SYS", "[Path not found]"},
      {"the same, on another drive", "C:\\CONFIG.SYS A:\\NO\\NEW.SYS", "[Path not found]"},
      {"an unmapped target drive", "C:\\CONFIG.SYS Q:\\NEW.SYS", "[Path not found]"},
      {"no target", "C:\\CONFIG.SYS", "Required parameter missing"},
      {"three names", "C:\\CONFIG.SYS C:\\NEW.SYS C:\\X.SYS", "Too many parameters - C:\\X.SYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemFixture f;
    f.drives.WriteFile('C', "CONFIG.SYS", "FILES=40\r\n", kAttrHidden);
    f.drives.WriteFile('C', "CONF.$$1", "old");
    f.drives.WriteFile('A', "CONF.$$1", "floppy");
    PrepareToolScreen(f.console);
    MoveProgram(f.disk, f.console, c.tail);
    EXPECT_NE(ScreenText(f.screen()).find(c.complaint), std::string::npos)
        << ScreenText(f.screen());
    EXPECT_TRUE(OnlyNoticeVisible(f.screen()));
    EXPECT_EQ(f.drives.ReadFile('C', "CONFIG.SYS"), "FILES=40\r\n");
    EXPECT_EQ(f.drives.Attributes('C', "CONFIG.SYS"), kAttrHidden);
    // The three files differ in content, so a move that overwrote CONF.$$1 on either drive would
    // show up as FILES=40 here or in the next check.
    EXPECT_EQ(f.drives.ReadFile('C', "CONF.$$1"), "old");
    EXPECT_EQ(f.drives.ReadFile('A', "CONF.$$1"), "floppy");
    EXPECT_FALSE(f.drives.Exists('C', "NEW.SYS"));
    EXPECT_FALSE(f.drives.Exists('C', "X.SYS"));
  }
}

// Across drives a failure at any step takes the copy away again and leaves
// the source whole, protection included.
TEST(MoveProgramTest, AFailedMoveAcrossDrivesKeepsOnlyTheSource) {
  struct Case {
    FaultyDisk::Op op;
    const char* path;
    DosError error;
    const char* complaint;
  };
  // AUTO.$$1 stands for the copy on A: and AUTOEXEC for the source on C:. Closing is a case of its
  // own because a full disk may show only then. The erase of the source comes after the copying,
  // so in that case a finished copy has to be taken away.
  const Case cases[] = {
      {FaultyDisk::Op::kWrite, "AUTO.$$1", DosError::kDiskFull, "[Insufficient disk space]"},
      {FaultyDisk::Op::kClose, "AUTO.$$1", DosError::kDiskFull, "[Insufficient disk space]"},
      {FaultyDisk::Op::kCreate, "AUTO.$$1", DosError::kAccessDenied, "[Access denied]"},
      {FaultyDisk::Op::kRead, "AUTOEXEC", DosError::kAccessDenied, "[Access denied]"},
      {FaultyDisk::Op::kErase, "AUTOEXEC", DosError::kAccessDenied, "[Access denied]"},
      {FaultyDisk::Op::kSetAttributes, "AUTO.$$1", DosError::kAccessDenied, "[Access denied]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complaint + std::string(" at ") + c.path);
    SystemFixture f;
    f.drives.WriteFile('C', "AUTOEXEC.BAT", kContent, kRHS);
    f.disk.FailOn(c.op, c.path, 1, c.error);
    PrepareToolScreen(f.console);
    EXPECT_FALSE(f.Run([&] {
                    MoveProgram(f.disk, f.console, "C:\\AUTOEXEC.BAT A:\\AUTO.$$1");
                  }).has_value());
    EXPECT_NE(ScreenText(f.screen()).find(c.complaint), std::string::npos)
        << ScreenText(f.screen());
    EXPECT_FALSE(f.drives.Exists('A', "AUTO.$$1"));
    EXPECT_EQ(f.drives.ReadFile('C', "AUTOEXEC.BAT"), kContent);
    // The source starts out read-only, so a move that clears its attributes to be able to erase it
    // has to put them back when the erase fails.
    EXPECT_EQ(f.drives.Attributes('C', "AUTOEXEC.BAT"), kRHS);
  }
}

}  // namespace
}  // namespace kestrobel::test
