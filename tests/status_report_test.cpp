// --status on a table of drive states: what it reports, its exit code, and
// that it changes nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/run_program.h"
#include "dos/journal_volume.h"
#include "drives/folder_volume.h"
#include "host/demo_machine.h"
#include "support/fat_image.h"
#include "support/temp_drives.h"
#include "support/tree_snapshot.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

ProgramResult Kestrobel(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KESTROBEL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {"PATH=/usr/bin:/bin"});
}

/// A run on the demo machine in `demo` with `keys` from its first screen.
void RunDemo(const fs::path& demo, const std::string& keys, int expected = 0) {
  const fs::path file = demo.parent_path() / "keys";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << keys;
  ProgramResult run =
      Kestrobel({"--demo", demo.string(), "--keys", file.string(), "--screens", "/dev/null"});
  ASSERT_EQ(run.status, expected) << run.errors;
}

const std::string kFirstUse = "c\n\n1\n1\n1\ny\nx1\n";
const std::string kLater = "c\n\n1\n1\n1\ny\nx2\n";

void Write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void Unprotect(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

struct StatusCase {
  const char* name;
  std::function<void(const fs::path& demo)> make;  // from a fresh demo machine
  int exitCode;
  std::vector<std::string> says;
};

void Used(const fs::path& demo) {
  RunDemo(demo, kFirstUse + "5\n\n");
}
void Installed(const fs::path& demo) {
  Used(demo);
  RunDemo(demo, kLater + "1\n2\nx5\n");
}

const StatusCase kStatusCases[] = {
    {"NeverUsed",
     [](const fs::path&) {},
     0,
     {"start-up menu: not installed", "marker CHECKUP.$$1: missing", "MSDOS.SYS: BootGUI=1",
      "Install: would work once the first-use question", "sound"}},
    {"Clean",
     Used,
     0,
     {"start-up menu: not installed", "marker CHECKUP.$$1: \"Not Installed\", read-only, hidden",
      "kept files: none", "Install: would work", "Uninstall: would refuse", "sound"}},
    {"Installed",
     Installed,
     0,
     {"start-up menu: installed, Windows 95 and DOS", "MSDOS.SYS: BootGUI=0",
      "marker CHECKUP.$$1: \"Installed\", read-only, hidden, system",
      "CONFIG.SYS: the start-up menu's", "kept files: CONF.$$1", "AUTO.$$1",
      "Install: would refuse", "Uninstall: would work", "sound"}},
    {"InstalledWithWindows31",
     [](const fs::path& demo) {
       Used(demo);
       RunDemo(demo, kLater + "1\n1\nC:\\WIN31\nx5\n");
     },
     0,
     {"start-up menu: installed, Windows 95, Windows 3.1 from C:\\WIN31 and DOS", "sound"}},
    {"AutoexecOnlyKept",  // what an Install stopped after its first MOVE left
     [](const fs::path& demo) {
       Used(demo);
       fs::rename(demo / "C/AUTOEXEC.BAT", demo / "C/AUTO.$$1");
     },
     1,
     {"AUTOEXEC.BAT: missing", "AUTOEXEC.BAT exists only as its kept copy AUTO.$$1",
      "mend: MOVE C:\\AUTO.$$1 C:\\AUTOEXEC.BAT", "needs attention"}},
    {"StaleKeptFile",
     [](const fs::path& demo) {
       Used(demo);
       Write(demo / "C/CONF.$$1", "FILES=20\r\n");
     },
     1,
     {"a kept CONF.$$1 from an earlier run lies beside CONFIG.SYS", "DEL C:\\CONF.$$1"}},
    {"BootGuiOffWithoutMenu",
     [](const fs::path& demo) {
       Used(demo);
       Unprotect(demo / "C/MSDOS.SYS");
       std::ifstream in(demo / "C/MSDOS.SYS", std::ios::binary);
       std::string text((std::istreambuf_iterator<char>(in)), {});
       in.close();
       text.replace(text.find("BootGUI=1"), 9, "BootGUI=0");
       Write(demo / "C/MSDOS.SYS", text);
     },
     1,
     {"MSDOS.SYS says BootGUI=0 without the start-up menu", "change BootGUI=0 to BootGUI=1"}},
    {"NewSysWithoutMsdosSys",
     [](const fs::path& demo) {
       Used(demo);
       fs::rename(demo / "C/MSDOS.SYS", demo / "C/NEW.SYS");
     },
     1,
     {"MSDOS.SYS: missing", "NEW.SYS: there",
      "mend: REN C:\\NEW.SYS MSDOS.SYS, then ATTRIB +R +H +S"}},
    {"MarkerLost",
     [](const fs::path& demo) {
       Installed(demo);
       fs::remove(demo / "C/CHECKUP.$$1");
     },
     1,
     {"start-up menu: installed", "marker CHECKUP.$$1: missing",
      "the start-up menu is installed but the marker is missing",
      "ECHO Installed>C:\\CHECKUP.$$1"}},
    {"MarkerSaysNotInstalledOverTheMenu",
     [](const fs::path& demo) {
       Installed(demo);
       Unprotect(demo / "C/CHECKUP.$$1");
       Write(demo / "C/CHECKUP.$$1", "Not Installed");
     },
     1,
     {"the marker says \"Not Installed\"",
      "ATTRIB -R -H -S C:\\CHECKUP.$$1, then ECHO Installed>"}},
    {"MarkerSaysInstalledWithoutTheMenu",
     [](const fs::path& demo) {
       Used(demo);
       Unprotect(demo / "C/CHECKUP.$$1");
       Write(demo / "C/CHECKUP.$$1", "Installed");
     },
     1,
     {"the marker says \"Installed\" but the start-up menu is not there", "DEL C:\\CHECKUP.$$1"}},
    {"InterruptedInstall",
     [](const fs::path& demo) {
       Used(demo);
       // A journal as a kill leaves it: the procedure began and moved a file.
       JournalVolume volume(std::make_unique<FolderVolume>(demo / "C"));
       ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
       DosPath from, to;
       from.name = "AUTOEXEC.BAT";
       to.name = "AUTO.$$1";
       ASSERT_EQ(volume.Rename(from, to), DosError::kNone);
     },
     1,
     {"Install was cut short (its journal C:\\UNDO.$J1 is there)",
      "mend: run kestrobel once with this drive", "Install and Uninstall: not until"}},
    {"FirstJournalVersionCutShort",
     [](const fs::path& demo) {
       Used(demo);
       Write(demo / "C/UNDO.$J1", "KESTROBEL UNDO JOURNAL 2\r\nseq");
     },
     1,
     {"a procedure was cut short before it changed anything", "it erases the journal"}},
    {"UntrustedJournal",
     [](const fs::path& demo) {
       Used(demo);
       Write(demo / "C/UNDO.$J1", "KESTROBEL UNDO JOURNAL 7\r\nsequence 3\r\n");
     },
     1,
     {"C:\\UNDO.$J1 looks like an undo journal, but it was written by a newer version"}},
};

class Status : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Status, ReportsTheDriveAndChangesNothing) {
  const StatusCase& c = GetParam();
  TempDrives base("");
  const fs::path demo = base.Base() / "demo";
  ASSERT_EQ(PrepareDemoMachine(demo), "");
  c.make(demo);
  const auto before = TreeSnapshot(base.Base());

  ProgramResult status = Kestrobel({"--status", "--demo", demo.string()});
  EXPECT_EQ(status.status, c.exitCode) << status.output << status.errors;
  EXPECT_EQ(status.errors, "");
  for (const std::string& text : c.says) {
    EXPECT_NE(status.output.find(text), std::string::npos) << "missing \"" << text << "\" in:\n"
                                                           << status.output;
  }
  // The floppy has no MSDOS.SYS and is not reported.
  EXPECT_EQ(status.output.find("A: "), std::string::npos) << status.output;
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(base.Base())), "");
}

INSTANTIATE_TEST_SUITE_P(DriveStates, Status, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusOfImages, ReadsADiskImageAsItReadsAFolder) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy");
  FatImages images;
  const fs::path sound = images.Floppy("sound.img");
  images.Put(FatImages::At(sound), "MSDOS.SYS", "[Options]\r\nBootGUI=1\r\n", {"+r", "+h", "+s"});
  images.Put(FatImages::At(sound), "CONFIG.SYS", "FILES=40\r\n");
  images.Put(FatImages::At(sound), "AUTOEXEC.BAT", "@ECHO OFF\r\n");
  images.Put(FatImages::At(sound), "CHECKUP.$$1", "Not Installed", {"+r", "+h"});
  const fs::path cut = images.Floppy("cut.img");
  images.Put(FatImages::At(cut), "NEW.SYS", "[Options]\r\nBootGUI=0\r\n");
  const std::string dirBefore = images.Dir(FatImages::At(sound), "");

  ProgramResult one = Kestrobel({"--status", "--drive", "C=" + sound.string()});
  EXPECT_EQ(one.status, 0) << one.output << one.errors;
  EXPECT_NE(one.output.find("MSDOS.SYS: BootGUI=1, read-only, hidden, system"), std::string::npos)
      << one.output;
  EXPECT_NE(one.output.find("marker CHECKUP.$$1: \"Not Installed\", read-only, hidden"),
            std::string::npos)
      << one.output;
  EXPECT_NE(one.output.find("  sound\n"), std::string::npos) << one.output;

  // One drive that needs attention makes the whole answer 1.
  ProgramResult both =
      Kestrobel({"--status", "--drive", "C=" + sound.string(), "--drive", "D=" + cut.string()});
  EXPECT_EQ(both.status, 1) << both.output;
  EXPECT_NE(both.output.find("mend: REN D:\\NEW.SYS MSDOS.SYS"), std::string::npos) << both.output;
  EXPECT_EQ(images.Dir(FatImages::At(sound), ""), dirBefore);
}

TEST(StatusCommandLine, TakesDrivesButNeitherKeysNorScreens) {
  TempDrives drives("C");
  const std::string drive = "C=" + drives.Root('C').string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--status", "--drive", drive, "--keys", "/dev/null"},
        std::vector<std::string>{"--status", "--screens", "/dev/null", "--drive", drive},
        std::vector<std::string>{"--status"}}) {
    ProgramResult run = Kestrobel(args);
    EXPECT_EQ(run.status, 64) << args.size();
    EXPECT_NE(run.errors.find("--status"), std::string::npos) << run.errors;
    EXPECT_EQ(run.output, "");
  }
}

}  // namespace
}  // namespace kestrobel::test
