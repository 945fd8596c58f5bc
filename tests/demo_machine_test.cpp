// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/demo_machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bootcfg/session.h"
#include "console/console.h"
#include "dos/host_disk.h"
#include "drives/folder_volume.h"
#include "extras/help_viewer.h"
#include "programs/dos_program_starter.h"
#include "support/memory_display.h"
#include "support/scripted_keyboard.h"
#include "support/temp_drives.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

// Makes a demo machine with PrepareDemoMachine and checks what lands on the host: the boot drive
// in folder C, the floppy in folder A, their DOS attributes and their CR LF texts. The helpers
// read and write raw bytes, so line ends are compared as they are stored. Several tests call
// PrepareDemoMachine, change or remove parts, and call it again to see what is kept. The last test
// mounts both folders as drives and compares the help viewer's screens with the README.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces the whole content. Binary mode writes the bytes as given, so callers spell out CR LF
// themselves.
void Write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

/// The user.DOSATTRIB text of a host file, empty when it has none.
std::string DosAttrib(const fs::path& path) {
  char value[32] = {};
  // One byte of the buffer is held back, so the text stays zero-terminated. The call gives the
  // length, or -1 when the attribute cannot be read, and both -1 and 0 end as an empty string.
  ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  return n > 0 ? std::string(value, n) : std::string();
}

bool WriteBitsClear(const fs::path& path) {
  struct stat st {};
  // All three write bits, for owner, group and others, must be off. A file that stat cannot reach
  // gives false.
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

/// The lines of a DOS text; false when one of them does not end in CR LF.
bool DosLines(const std::string& text, std::vector<std::string>& lines) {
  // Lines are appended to what the caller passes in, so it should start empty. An empty text is
  // valid and adds nothing. For "A\r\nB" the line "A" is already added when the missing end of "B"
  // gives false.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) return false;
    std::string line = text.substr(start, end - start);
    // The search stops only at a full CR LF pair, so a lone CR or LF would stay inside the line:
    // "A\nB\r\n" arrives here as "A\nB" and is refused.
    if (line.find_first_of("\r\n") != std::string::npos) return false;
    lines.push_back(line);
    start = end + 2;
  }
  return true;
}

class DemoMachineTest : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in the order of declaration, and the paths
  // below are built from its base folder.
  TempDrives temp{""};
  fs::path dir = temp.Base() / "demo";
  fs::path boot = dir / "C";
  fs::path floppy = dir / "A";
};

TEST_F(DemoMachineTest, MakesAWindows95BootDriveAndTheSetupFloppy) {
  ASSERT_EQ(PrepareDemoMachine(dir), "");

  const fs::path files[] = {
      boot / "MSDOS.SYS",
      boot / "CONFIG.SYS",
      boot / "AUTOEXEC.BAT",
      boot / "WINDOWS" / "COMMAND" / "ATTRIB.EXE",
      boot / "WINDOWS" / "COMMAND" / "MOVE.EXE",
      boot / "WINDOWS" / "COMMAND" / "XCOPY.EXE",
      floppy / "INTRO.EXE",
      floppy / "GLAVO.EXE",
      floppy / "PRUNEK.EXE",
      floppy / "UPGRADE.EXE",
      floppy / "README.TXT",
  };
  for (const fs::path& file : files) EXPECT_TRUE(fs::is_regular_file(file)) << file;
  EXPECT_TRUE(fs::is_directory(boot / "WIN31"));

  // Windows 95 protects MSDOS.SYS and starts its graphical shell by itself.
  const fs::path msdos = boot / "MSDOS.SYS";
  // The value joins the DOS bits read-only 1, hidden 2 and system 4. The read-only bit must show
  // in the host's permissions too, which the next check covers.
  EXPECT_EQ(DosAttrib(msdos), "0x7");
  EXPECT_TRUE(WriteBitsClear(msdos));
  std::vector<std::string> lines;
  ASSERT_TRUE(DosLines(Read(msdos), lines));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "BootGUI=1"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "BootGUI=0"), lines.end());

  // The boot files are plain DOS texts, as Install moves and reads them.
  for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT"}) {
    SCOPED_TRACE(name);
    const fs::path file = boot / name;
    EXPECT_EQ(DosAttrib(file), "");
    EXPECT_FALSE(WriteBitsClear(file));
    std::vector<std::string> text;
    ASSERT_TRUE(DosLines(Read(file), text));
    EXPECT_GE(text.size(), 5u);
    // DosLines returns a blank line as an empty string, so this demands that the boot files have
    // none.
    for (const std::string& line : text) EXPECT_FALSE(line.empty());
  }
  EXPECT_NE(Read(boot / "CONFIG.SYS").find("HIMEM.SYS"), std::string::npos);
  EXPECT_EQ(Read(boot / "CONFIG.SYS").find("[menu]"), std::string::npos);
  EXPECT_NE(Read(boot / "AUTOEXEC.BAT").find("PATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND"),
            std::string::npos);

  // Nothing of the making is left beside the drives.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    entries.push_back(entry.path().filename().string());
  }
  // A directory iterator gives its entries in no fixed order, so they are sorted before the
  // comparison. The exact list also catches a leftover side folder.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"A", "C"}));
}

TEST_F(DemoMachineTest, TheReadmeFillsBothHelpPagesWithNothingCut) {
  ASSERT_EQ(PrepareDemoMachine(dir), "");
  const std::string text = Read(floppy / "README.TXT");
  EXPECT_EQ(text.find('\x1A'), std::string::npos);
  std::vector<std::string> lines;
  ASSERT_TRUE(DosLines(text, lines));
  // The viewer shows two pages of 20 lines. This stops the test before the loops index lines that
  // are not there, and it demands at least one line beyond the two pages.
  ASSERT_GT(lines.size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) {
    // 73 is the width of the text column that the viewer test below cuts out of each screen row. A
    // longer line would lose its end there.
    EXPECT_LE(lines[i].size(), 73u) << "line " << i + 1 << ": " << lines[i];
  }
  // The viewer picks out lines 1, 9 and 33 in colour: they are the headings.
  for (std::size_t n : {1u, 9u, 33u}) {
    const std::string& heading = lines[n - 1];
    EXPECT_FALSE(heading.empty()) << "line " << n;
    EXPECT_EQ(heading.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos)
        << "line " << n << ": " << heading;
  }
}

TEST_F(DemoMachineTest, AMachineThatIsThereIsUsedAsItWasLeft) {
  ASSERT_EQ(PrepareDemoMachine(dir), "");
  // What a run and the user did to it since.
  Write(boot / "CONFIG.SYS", "[menu]\r\n");
  Write(boot / "CHECKUP.$$1", "Installed");
  fs::remove(floppy / "README.TXT");

  // Both drive folders still exist, so the second call must neither restore the changed CONFIG.SYS
  // nor bring back the deleted README.
  ASSERT_EQ(PrepareDemoMachine(dir), "");

  EXPECT_EQ(Read(boot / "CONFIG.SYS"), "[menu]\r\n");
  EXPECT_EQ(Read(boot / "CHECKUP.$$1"), "Installed");
  EXPECT_FALSE(fs::exists(floppy / "README.TXT"));
  EXPECT_TRUE(fs::exists(floppy / "GLAVO.EXE"));
}

TEST_F(DemoMachineTest, AMissingDriveFolderOfAnExistingMachineComesBackEmpty) {
  struct Case {
    const char* name;
    const char* removed;
    const char* kept;
    const char* keptFile;
  };
  const Case cases[] = {
      {"the floppy taken out", "A", "C", "MSDOS.SYS"},
      {"the boot drive gone", "C", "A", "README.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rows use the same folder, so the machine of the row before has to go first. Otherwise
    // the next call would find an existing machine and make no new one.
    fs::remove_all(dir);
    ASSERT_EQ(PrepareDemoMachine(dir), "");
    // A file that PrepareDemoMachine never writes shows that the remaining drive was left alone
    // and not made anew.
    Write(dir / c.kept / "NOTE.TXT", "mine\r\n");
    fs::remove_all(dir / c.removed);

    ASSERT_EQ(PrepareDemoMachine(dir), "");

    EXPECT_TRUE(fs::is_directory(dir / c.removed));
    // The folder comes back without its files: a floppy that was taken out is not filled again
    // while the other drive is there.
    EXPECT_TRUE(fs::is_empty(dir / c.removed));
    EXPECT_EQ(Read(dir / c.kept / "NOTE.TXT"), "mine\r\n");
    EXPECT_TRUE(fs::exists(dir / c.kept / c.keptFile));
  }
}

TEST_F(DemoMachineTest, AHalfMadeMachineOfAnEarlierFailureIsMadeAgain) {
  // A failure while making the machine leaves only the side folder behind.
  fs::create_directories(dir / ".kestrobel-demo-new" / "C");
  Write(dir / ".kestrobel-demo-new" / "C" / "STRAY.TXT", "left over\r\n");

  ASSERT_EQ(PrepareDemoMachine(dir), "");

  EXPECT_TRUE(fs::exists(boot / "MSDOS.SYS"));
  EXPECT_FALSE(fs::exists(boot / "STRAY.TXT"));
  EXPECT_FALSE(fs::exists(dir / ".kestrobel-demo-new"));
}

TEST_F(DemoMachineTest, AFolderThatCannotBeMadeIsReported) {
  Write(temp.Base() / "plain-file", "not a folder");
  // A path below a plain file can never become a folder, so the creation fails whatever the
  // permissions are.
  const fs::path blocked = temp.Base() / "plain-file" / "demo";

  const std::string message = PrepareDemoMachine(blocked);

  EXPECT_NE(message.find("cannot create"), std::string::npos) << message;
  EXPECT_NE(message.find((temp.Base() / "plain-file").string()), std::string::npos) << message;
}

TEST_F(DemoMachineTest, TheHelpViewerShowsTheReadmeOfItsFloppy) {
  ASSERT_EQ(PrepareDemoMachine(dir), "");
  std::vector<std::string> lines;
  ASSERT_TRUE(DosLines(Read(floppy / "README.TXT"), lines));

  HostDisk disk(FolderVolumes({{'A', floppy}, {'C', boot}}));
  ScriptedKeyboard keyboard;
  MemoryDisplay display;
  Console console{display, keyboard};
  DosProgramStarter starter{disk, console};
  RunState state;
  state.Answers = {'C', 'A', "C:\\WINDOWS\\COMMAND"};
  Session session{console, disk, starter, state};
  // One Enter for each of the two pages. The wait count below would show a page too many or too
  // few.
  keyboard.Type("\n\n");

  HelpViewer(session, 'C', 'A');

  EXPECT_EQ(state.StartError, 0);
  auto waits = display.KeyWaits();
  ASSERT_EQ(waits.size(), 2u);
  for (int page = 0; page < 2; ++page) {
    for (int n = 1; n <= 20; ++n) {
      // Pages count from 0 and lines from 1, so page 1 with n 1 gives index 20, the 21st line of
      // the README.
      std::string want = lines[page * 20 + n - 1];
      // Screen rows are filled with blanks to the full width, so the expected line is padded to 73
      // characters before the comparison.
      want.resize(73, ' ');
      // Text line n stands on row n + 2, and its text begins at offset 4 of the row.
      EXPECT_EQ(waits[page].RowText(n + 2).substr(4, 73), want)
          << "page " << page + 1 << " line " << n;
    }
  }
  // The README is on the floppy, and viewing it must leave no copy on the boot drive.
  EXPECT_FALSE(fs::exists(boot / "README.TXT"));
}

}  // namespace
}  // namespace kestrobel::test
