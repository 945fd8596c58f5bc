// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The program on drives that are FAT disk images, checked by the FAT tools
// of the host: whatever it leaves, mtools reads and fsck.fat finds sound.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dos/disk.h"
#include "support/fat_image.h"
#include "support/temp_drives.h"
#include "support/win95_disk_check.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

const std::string kMsdos =
    "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\nHostWinBootDrv=C\r\n\r\n"
    "[Options]\r\nBootMulti=1\r\nBootGUI=1\r\nNetwork=0\r\n\x1a;after the Ctrl+Z\r\n";
const std::string kConfig = "DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\nFILES=40\r\nBUFFERS=30\r\n";
const std::string kAutoexec = "PROMPT $P$G\r\nSET TEMP=C:\\TEMP\r\n";
const std::string kMarker = "Not Installed";

// Up to the main menu: continue, the pause, boot drive C, floppy A, Windows
// 95 in C:\WINDOWS, confirmed, a key for the intro, not the first use.
const std::string kToMainMenu = "c\n\n1\n1\n1\ny\nx2\n";
// Install for Windows 95 and Windows 3.x in C:\WIN31, a key for the closing display.
const std::string kInstall = "1\n1\nC:\\WIN31\ng";
const std::string kHelp = "4\n\n\n";
const std::string kUninstall = "2\np";
const std::string kQuit = "5\n";

/// The text of the new AUTOEXEC.BAT for those answers.
const std::string kMenuAutoexec =
    "@echo off\r\necho configuration is %config%\r\n;path=C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\n"
    "goto %config%\r\n:Win95\r\n" +
    kAutoexec + "win\r\ngoto end\r\n:Win31\r\n" + kAutoexec +
    "C:\\WIN31\\win\r\ngoto end\r\n:Dos\r\n" + kAutoexec + ":end\r\n";

struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

/// A Windows 95 machine on images: C: the first partition of a hard disk,
/// A: a setup floppy. The same files can be laid out in folders too, as the
/// program's drives of the other kind.
class ImagePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mattrib", "mtype", "fsck.fat");
    disk_ = images_.Base() / "win95.img";
    offset_ = images_.HardDisk("win95.img", {{0x06, 65536, 16}})[0];
    c_ = FatImages::At(disk_, offset_);
    images_.Put(c_, "MSDOS.SYS", kMsdos, {"+r", "+h", "+s"});
    images_.Put(c_, "CONFIG.SYS", kConfig);
    images_.Put(c_, "AUTOEXEC.BAT", kAutoexec);
    images_.Put(c_, "CheckUp.$$1", kMarker, {"+r", "+h"});
    images_.Folder(c_, "WINDOWS");
    images_.Folder(c_, "WINDOWS/COMMAND");
    images_.Folder(c_, "WIN31");
    for (const char* tool : {"Attrib.exe", "Move.exe", "Xcopy.exe"}) {
      images_.Put(c_, std::string("WINDOWS/COMMAND/") + tool, "MZ");
    }
    floppy_ = images_.Floppy("setup.img");
    a_ = FatImages::At(floppy_);
    for (const char* program : {"INTRO.EXE", "GLAVO.EXE", "PRUNEK.EXE", "UPGRADE.EXE"}) {
      images_.Put(a_, program, "MZ");
    }
    images_.Put(a_, "README.TXT", Readme());
  }

  static std::string Readme() {
    std::string text;
    for (int i = 1; i <= 45; ++i) text += "Line " + std::to_string(i) + " of the help.\r\n";
    return text;
  }

  /// The same machine in host folders.
  void LayOutInFolders(const TempDrives& drives) const {
    drives.WriteFile('C', "MSDOS.SYS", kMsdos, kAttrReadOnly | kAttrHidden | kAttrSystem);
    drives.WriteFile('C', "CONFIG.SYS", kConfig);
    drives.WriteFile('C', "AUTOEXEC.BAT", kAutoexec);
    drives.WriteFile('C', "CHECKUP.$$1", kMarker, kAttrReadOnly | kAttrHidden);
    for (const char* tool : {"ATTRIB.EXE", "MOVE.EXE", "XCOPY.EXE"}) {
      drives.WriteFile('C', std::string("WINDOWS/COMMAND/") + tool, "MZ");
    }
    fs::create_directories(drives.Path('C', "WIN31"));
    for (const char* program : {"INTRO.EXE", "GLAVO.EXE", "PRUNEK.EXE", "UPGRADE.EXE"}) {
      drives.WriteFile('A', program, "MZ");
    }
    drives.WriteFile('A', "README.TXT", Readme());
  }

  /// The command line of a run; `prefix` goes before the program (a
  /// program that starts it, such as env).
  std::vector<std::string> CommandLine(const std::vector<std::string>& drives,
                                       const std::string& keys,
                                       const std::vector<std::string>& prefix = {}) {
    fs::path keyFile = images_.Base() / ("keys" + std::to_string(++runs_));
    std::ofstream(keyFile, std::ios::binary) << keys;
    std::vector<std::string> argv = prefix;
    argv.push_back(KESTROBEL_BINARY);
    for (const std::string& drive : drives) argv.insert(argv.end(), {"--drive", drive});
    argv.insert(argv.end(), {"--keys", keyFile.string(), "--screens", Screens().string()});
    return argv;
  }
  Outcome Run(const std::vector<std::string>& drives, const std::string& keys,
              const std::vector<std::string>& prefix = {},
              const std::vector<std::string>& moreEnvironment = {}) {
    std::vector<std::string> environment = images_.Environment();
    environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
    ProgramResult result = RunProgram(CommandLine(drives, keys, prefix), environment);
    return {result.status, result.output, result.errors};
  }
  Outcome RunOnImages(const std::string& keys) {
    return Run({"C=" + disk_.string() + "@1", "A=" + floppy_.string()}, keys);
  }

  fs::path Screens() const { return images_.Base() / "screens"; }

  /// The "N NNN bytes free" that mdir shows.
  std::uint64_t FreeBytes(const std::string& at) const {
    std::string listing = images_.Dir(at, "");
    std::size_t end = listing.find(" bytes free");
    std::size_t start = listing.rfind('\n', end) + 1;
    std::string digits;
    for (char c : listing.substr(start, end - start)) {
      if (c >= '0' && c <= '9') digits += c;
    }
    return digits.empty() ? 0 : std::stoull(digits);
  }

  /// What mtools reads of a file of C:.
  std::string C(const std::string& name) const { return images_.Get(c_, name).value_or("<none>"); }

  void ExpectSound() const {
    EXPECT_EQ(images_.Fsck(disk_, offset_), 0);
    EXPECT_EQ(images_.Fsck(floppy_), 0);
  }

  FatImages images_;
  fs::path disk_, floppy_;
  std::uint64_t offset_ = 0;
  std::string c_, a_;
  int runs_ = 0;
};

TEST_F(ImagePeer, InstallHelpAndUninstallLeaveWhatMtoolsAndFsckExpect) {
  Outcome installed = RunOnImages(kToMainMenu + kInstall + kHelp + kQuit);
  ASSERT_EQ(installed.exitCode, 0) << installed.err << installed.out;
  EXPECT_EQ(installed.err, "");
  ExpectSound();

  std::string gui0 = kMsdos;
  gui0.replace(gui0.find("BootGUI=1"), 9, "BootGUI=0");
  EXPECT_EQ(C("MSDOS.SYS"), gui0);
  EXPECT_EQ(images_.Attrib(c_, "MSDOS.SYS").find_first_not_of("ASHR"), std::string::npos);
  for (char bit : {'R', 'H', 'S'}) {
    EXPECT_NE(images_.Attrib(c_, "MSDOS.SYS").find(bit), std::string::npos) << bit;
    EXPECT_NE(images_.Attrib(c_, "CHECKUP.$$1").find(bit), std::string::npos) << bit;
  }
  EXPECT_EQ(C("CHECKUP.$$1"), "Installed");
  EXPECT_EQ(C("AUTOEXEC.BAT"), kMenuAutoexec);
  EXPECT_EQ(C("AUTO.$$1"), kAutoexec);
  EXPECT_EQ(C("CONF.$$1"), kConfig);
  EXPECT_EQ(C("NEW.SYS"), "<none>");
  EXPECT_EQ(C("MSDOS.$$1"), "<none>");
  // Help showed XCOPY's copy from the floppy image, then erased it.
  std::string screens = FatImages::ReadHostFile(Screens());
  for (const char* line : {"Line 1 of the help.", "Line 20 of the help.", "Line 40 of the help."}) {
    EXPECT_NE(screens.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(C("README.TXT"), "<none>");
  EXPECT_EQ(images_.Get(a_, "README.TXT"), Readme());

  // The same run on folders writes the same CONFIG.SYS.
  TempDrives folders("AC");
  LayOutInFolders(folders);
  Outcome twin = Run({"C=" + folders.Root('C').string(), "A=" + folders.Root('A').string()},
                     kToMainMenu + kInstall + kHelp + kQuit);
  ASSERT_EQ(twin.exitCode, 0) << twin.err;
  EXPECT_EQ(C("CONFIG.SYS"), folders.ReadFile('C', "CONFIG.SYS"));
  EXPECT_EQ(C("AUTOEXEC.BAT"), folders.ReadFile('C', "AUTOEXEC.BAT"));
  EXPECT_NE(C("CONFIG.SYS").find(kConfig), std::string::npos);

  Outcome uninstalled = RunOnImages(kToMainMenu + kUninstall + kQuit);
  ASSERT_EQ(uninstalled.exitCode, 0) << uninstalled.err << uninstalled.out;
  ExpectSound();
  EXPECT_EQ(C("MSDOS.SYS"), kMsdos);
  EXPECT_EQ(C("CONFIG.SYS"), kConfig);
  EXPECT_EQ(C("AUTOEXEC.BAT"), kAutoexec);
  EXPECT_EQ(C("AUTO.$$1"), "<none>");
  EXPECT_EQ(C("CONF.$$1"), "<none>");
  EXPECT_EQ(C("CHECKUP.$$1"), kMarker);
  for (char bit : {'R', 'H', 'S'}) {
    EXPECT_NE(images_.Attrib(c_, "MSDOS.SYS").find(bit), std::string::npos) << bit;
  }
}

// An mdel that exits 0 and erases nothing: Help's copy of README.TXT and the
// journal would stay on C: after a run that said it ended in order. The
// erase that did not happen is a failed file operation instead.
TEST_F(ImagePeer, AnEraseThatMdelClaimsButDidNotMakeFailsTheRun) {
  const fs::path wrappers = images_.Base() / "bin";
  fs::create_directory(wrappers);
  std::ofstream(wrappers / "mdel") << "#!/bin/sh\nexit 0\n";
  fs::permissions(wrappers / "mdel", fs::perms::owner_all);
  std::vector<std::string> environment;
  for (const std::string& entry : images_.Environment()) {
    environment.push_back(
        entry.rfind("PATH=", 0) == 0 ? "PATH=" + wrappers.string() + ":" + entry.substr(5) : entry);
  }
  ProgramResult help =
      RunProgram(CommandLine({"C=" + disk_.string() + "@1", "A=" + floppy_.string()},
                             kToMainMenu + kHelp + kQuit),
                 environment);
  // Help's copy of README.TXT is erased first: a failed file operation, and
  // the journal, which would erase it again to put the drive back, says that
  // it could not.
  EXPECT_EQ(help.status, 5) << help.output << help.errors;
  EXPECT_NE(help.output.find("Runtime error 005"), std::string::npos) << help.output;
  EXPECT_NE(help.errors.find("undoing \"new \\README.TXT"), std::string::npos) << help.errors;
  EXPECT_NE(help.errors.find("failed (DOS error 5)"), std::string::npos) << help.errors;
  ExpectSound();
}

TEST_F(ImagePeer, BadImagesAreUsageErrorsBeforeTheFirstScreen) {
  fs::path text = images_.Base() / "notes.txt";
  std::ofstream(text) << std::string(2048, 'n');
  fs::path cut = images_.Base() / "cut.img";
  fs::copy_file(disk_, cut);
  fs::resize_file(cut, offset_ + 4 * 1024 * 1024);
  fs::path locked = images_.Base() / "locked.img";
  fs::copy_file(floppy_, locked);
  chmod(locked.c_str(), 0444);
  // A FAT32 whose FAT-size field says 1 TiB: counting its free clusters once
  // ran out of memory.
  fs::path inflated = images_.Base() / "inflated.img";
  images_.Must({"mkfs.fat", "-C", "-F", "32", "-s", "1", inflated.string(), "40000"});
  {
    std::fstream out(inflated, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0x24);
    out.write("\xff\xff\xff\x7f", 4);
  }

  struct Case {
    std::vector<std::string> drives;
    std::string message;
  };
  const std::string a = "A=" + floppy_.string();
  const Case cases[] = {
      {{"C=" + text.string(), a}, "not a FAT disk image"},
      {{"C=" + cut.string(), a}, "truncated"},
      {{"C=" + disk_.string() + "@3", a}, "has no partition 3"},
      {{"C=" + floppy_.string() + "@1", "A=" + disk_.string()}, "no partition table"},
      {{"C=" + locked.string(), a}, "read-only"},
      {{"C=" + inflated.string(), a},
       "FATs of 1099511627264 bytes each, more than the file system"},
      {{"C=" + disk_.string(), "D=" + disk_.string() + "@1", a}, "another letter"},
      {{"C=" + (images_.Base() / "none.img").string() + "@1", a}, "no such folder or disk image"},
  };
  std::string diskBytes = FatImages::ReadHostFile(disk_);
  std::string floppyBytes = FatImages::ReadHostFile(floppy_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drives[0]);
    fs::remove(Screens());
    Outcome outcome = Run(c.drives, kToMainMenu + kInstall);
    EXPECT_EQ(outcome.exitCode, 64);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(!fs::exists(Screens()) || fs::file_size(Screens()) == 0);
  }
  EXPECT_EQ(FatImages::ReadHostFile(disk_), diskBytes);
  EXPECT_EQ(FatImages::ReadHostFile(floppy_), floppyBytes);
}

// A boot floppy too full for what Install writes: no free cluster, one, two,
// or a root folder without a free entry. Install works that out before its
// first change, says so, and leaves every file and attribute as it was.
TEST_F(ImagePeer, InstallOnANearlyFullImageChangesNothing) {
  struct Case {
    const char* name;
    std::uint64_t freeClusters;       // left beside the filler file
    bool fullRoot;                    // small files fill every root entry
    std::vector<std::string> report;  // lines of it
  };
  // Install does not start without room for its undo journal's two files.
  const std::string tooFull = "Drive C: is too full: it has ";
  const Case cases[] = {
      {"no free cluster", 0, false, {tooFull + "0 bytes free, the undo journal needs 4096."}},
      {"one free cluster", 1, false, {tooFull + "1024 bytes free, the undo journal needs 4096."}},
      {"two free clusters", 2, false, {tooFull + "2048 bytes free, the undo journal needs 4096."}},
      {"no free root entry", 100, true, {"The root folder of drive C: is full"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path full = images_.Floppy(std::string("full") + std::to_string(&c - cases) + ".img", 360);
    std::string at = FatImages::At(full);
    images_.Put(at, "MSDOS.SYS", kMsdos, {"+r", "+h", "+s"});
    images_.Put(at, "CONFIG.SYS", kConfig);
    images_.Put(at, "AUTOEXEC.BAT", kAutoexec);
    images_.Put(at, "CHECKUP.$$1", kMarker, {"+r", "+h"});
    images_.Folder(at, "WINDOWS");
    images_.Folder(at, "WINDOWS/COMMAND");
    for (const char* tool : {"ATTRIB.EXE", "MOVE.EXE", "XCOPY.EXE"}) {
      images_.Put(at, std::string("WINDOWS/COMMAND/") + tool, "MZ");
    }
    constexpr std::uint64_t kCluster = 1024;  // a 360 KiB floppy's
    if (c.fullRoot) {
      // 112 root entries; the nine names above and the fillers take them all.
      for (int n = 0; n < 112 - 6; ++n) images_.Put(at, "F" + std::to_string(n) + ".TXT", "x");
    } else {
      images_.Put(at, "FILL.DAT", std::string(FreeBytes(at) - c.freeClusters * kCluster, 'x'));
      ASSERT_EQ(FreeBytes(at), c.freeClusters * kCluster);
    }
    const std::string before = images_.Dir(at, "");

    Outcome outcome =
        Run({"C=" + full.string(), "A=" + floppy_.string()}, kToMainMenu + "1\n\n" + kQuit + "\n");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out.find("Runtime error"), std::string::npos) << outcome.out;
    const std::string screens = FatImages::ReadHostFile(Screens());
    for (const std::string& line : c.report) {
      EXPECT_NE(screens.find(line), std::string::npos) << line;
    }
    fs::remove(Screens());
    EXPECT_EQ(images_.Fsck(full), 0);
    EXPECT_EQ(images_.Get(at, "MSDOS.SYS"), kMsdos);
    EXPECT_EQ(images_.Attrib(at, "MSDOS.SYS").substr(0, 4), "ASHR");
    EXPECT_EQ(images_.Get(at, "CONFIG.SYS"), kConfig);
    EXPECT_EQ(images_.Get(at, "AUTOEXEC.BAT"), kAutoexec);
    EXPECT_EQ(images_.Get(at, "CHECKUP.$$1"), kMarker);
    EXPECT_EQ(images_.Get(at, "NEW.SYS"), std::nullopt);
    EXPECT_EQ(images_.Get(at, "AUTO.$$1"), std::nullopt);
    EXPECT_EQ(images_.Dir(at, ""), before);
  }
}

// A damaged file system, with an interrupted run's journal on it that
// recovery would act on: no run changes anything there, recovery included,
// and each says what is wrong and how to see it; --status says the same.
TEST_F(ImagePeer, ADamagedFileSystemIsRefusedBeforeRecoveryOrAnyChange) {
  const std::string cutShort = "KESTROBEL UNDO JOURNAL 1\r\nseq";
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* finding;
  };
  const Case cases[] = {
      {"WIN.COM cross-linked with MSDOS.SYS",
       [&] {
         images_.Put(c_, "WIN.COM", std::string(3000, 'w'));
         SetFirstCluster(disk_, offset_, "WIN.COM", FirstCluster(disk_, offset_, "MSDOS.SYS"));
       },
       "share clusters"},
      {"a torn journal entry pointing at a free cluster",
       [&] {
         images_.Put(c_, "UNDO.$J2", std::string(700, 'j'));
         SetFirstCluster(disk_, offset_, "UNDO.$J2", 10000);
       },
       "Contains a free cluster (10000)"},
  };
  const std::string pristine = FatImages::ReadHostFile(disk_);
  const std::string c = "C=" + disk_.string() + "@1", a = "A=" + floppy_.string();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::ofstream(disk_, std::ios::binary | std::ios::trunc) << pristine;
    images_.Put(c_, "UNDO.$J1", cutShort);
    k.damage();
    const std::string damaged = FatImages::ReadHostFile(disk_);
    for (bool dryRun : {false, true}) {
      SCOPED_TRACE(dryRun ? "dry run" : "run");
      fs::remove(Screens());
      Outcome run;
      if (dryRun) {
        ProgramResult dry = RunProgram({KESTROBEL_BINARY, "--dry-run", "--drive", c, "--drive", a,
                                        "--keys", "/dev/null", "--screens", Screens().string()},
                                       images_.Environment());
        run = {dry.status, dry.output, dry.errors};
      } else {
        run = Run({c, a}, kToMainMenu + kInstall + kQuit);
      }
      EXPECT_EQ(run.exitCode, 64) << run.err;
      EXPECT_EQ(run.out, "");
      for (const std::string& said :
           {std::string("the FAT file system is damaged"), std::string(k.finding),
            "see for yourself with: dd if='" + disk_.string() +
                "' of=partition.raw bs=512 skip=" + std::to_string(offset_ / 512),
            std::string("fsck.fat -n partition.raw"), std::string("nothing was changed")}) {
        EXPECT_NE(run.err.find(said), std::string::npos) << said << " in:\n" << run.err;
      }
      EXPECT_EQ(run.err.find("Try 'kestrobel --help'"), std::string::npos) << run.err;
      EXPECT_TRUE(!fs::exists(Screens()) || fs::file_size(Screens()) == 0);
      EXPECT_EQ(FatImages::ReadHostFile(disk_), damaged);
    }
    ProgramResult status = RunProgram({KESTROBEL_BINARY, "--status", "--drive", c, "--drive", a},
                                      images_.Environment());
    EXPECT_EQ(status.status, 1) << status.errors;
    for (const char* said : {"C: ", "needs attention", "the FAT file system is damaged", k.finding,
                             "fsck.fat -n partition.raw", "mend: repair it"}) {
      EXPECT_NE(status.output.find(said), std::string::npos) << said << " in:\n" << status.output;
    }
    EXPECT_EQ(FatImages::ReadHostFile(disk_), damaged);
    EXPECT_EQ(images_.Get(c_, "UNDO.$J1"), cutShort);
  }
}

TEST_F(ImagePeer, ImagesWorkWithSigchldIgnoredAndAnAtAtTemporaryFolder) {
  KESTROBEL_NEED_PROGRAMS("env");
  // A temporary folder whose name would split mtools' image option, which
  // the run must leave as empty as it found it.
  fs::path temp = images_.Base() / "t@@mp";
  fs::create_directory(temp);
  Outcome installed =
      Run({"C=" + disk_.string() + "@1", "A=" + floppy_.string()}, kToMainMenu + kInstall + kQuit,
          {"env", "--ignore-signal=CHLD"}, {"TMPDIR=" + temp.string()});
  ASSERT_EQ(installed.exitCode, 0) << installed.err << installed.out;
  EXPECT_EQ(C("CONF.$$1"), kConfig);
  EXPECT_EQ(C("CHECKUP.$$1"), "Installed");
  EXPECT_TRUE(fs::is_empty(temp));
  ExpectSound();
}

/// Whether process `pid` has the file `file` open.
bool HoldsOpen(pid_t pid, const fs::path& file) {
  std::error_code failed;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
    std::error_code ignored;
    if (fs::equivalent(fd.path(), file, ignored)) return true;
  }
  return false;
}

TEST_F(ImagePeer, ARunEndedByASignalLeavesNoTemporaryFolder) {
  // The run stops where it opens its screens file, a pipe that nobody
  // reads, with its drives open; then it gets the signal.
  fs::path temp = images_.Base() / "temp";
  fs::create_directory(temp);
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(Screens());
    ASSERT_EQ(mkfifo(Screens().c_str(), 0600), 0);
    std::vector<std::string> argv =
        CommandLine({"C=" + disk_.string() + "@1", "A=" + floppy_.string()}, kToMainMenu);
    std::vector<std::string> environment = images_.Environment();
    environment.push_back("TMPDIR=" + temp.string());
    std::vector<char*> args, env;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()), 0);
    for (int i = 0; i < 500 && !HoldsOpen(pid, disk_); ++i) usleep(10000);
    EXPECT_TRUE(HoldsOpen(pid, disk_)) << "the drives never opened";
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(fs::is_empty(temp));
  }
  EXPECT_EQ(images_.Fsck(disk_, offset_), 0);
}

/// Windows 95 disks as they are found, in every layout that the builder
/// knows, through the program from Install to Uninstall.
class Win95Disks : public ImagePeer, public ::testing::WithParamInterface<const char*> {};

TEST_P(Win95Disks, InstallHelpAndUninstallLeaveEveryOtherFileAsItWas) {
  KESTROBEL_NEED_PROGRAMS("bash", "mmd", "mdel", "mlabel", "truncate");
  FatImages::Win95Disk disk = MakeWin95BootDisk(images_, GetParam(), "pc.img");
  ASSERT_NE(disk.partition, 0);
  ASSERT_FALSE(HasFailure());
  const std::string at = FatImages::At(disk.file, disk.offset);
  const Win95DiskState before = Win95DiskState::Read(disk.file, disk.offset);

  const std::vector<std::string> drives = {
      "C=" + disk.file.string() + "@" + std::to_string(disk.partition), "A=" + floppy_.string()};
  Outcome installed = Run(drives, kToMainMenu + kInstall + kHelp + kQuit);
  ASSERT_EQ(installed.exitCode, 0) << installed.err << installed.out;
  EXPECT_EQ(images_.Fsck(disk.file, disk.offset), 0);
  ExpectInstalled(images_, at, before);
  std::string screens = FatImages::ReadHostFile(Screens());
  EXPECT_NE(screens.find("Line 40 of the help."), std::string::npos);

  Outcome uninstalled = Run(drives, kToMainMenu + kUninstall + kQuit);
  ASSERT_EQ(uninstalled.exitCode, 0) << uninstalled.err << uninstalled.out;
  EXPECT_EQ(images_.Fsck(disk.file, disk.offset), 0);
  ExpectAsBefore(before, Win95DiskState::Read(disk.file, disk.offset));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Win95Disks,
                         ::testing::Values("fat16-chs", "fat16-lba", "fat32-chs", "fat32-lba",
                                           "logical"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

/// The full names of the tests that "--gtest_list_tests" lists.
std::set<std::string> GtestNames(const ProgramResult& list) {
  std::set<std::string> names;
  std::istringstream lines(list.output);
  std::string suite;
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(0, line.find("  #"));  // a parameter's value, shown after the name
    if (line.rfind("  ", 0) == 0) {
      names.insert(suite + line.substr(2));
    } else if (!line.empty() && line.back() == '.') {
      suite = line;
    }
  }
  return names;
}

/// A time zone, in the POSIX form, in which the local hour is `hour` now.
std::string ZoneWhereItIs(int hour) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  int west = utc.tm_hour - hour;  // "KTZ+W" is W hours behind UTC
  if (west > 12) west -= 24;
  if (west < -12) west += 24;
  return "KTZ" + std::string(west < 0 ? "-" : "+") + std::to_string(west < 0 ? -west : west);
}

/// The image tests again, in a child, under a time zone chosen now so that
/// the local hour has one digit or two (mtools shows " 9:50" and "10:00"
/// in columns of different widths): the suite means the same at any hour.
class ImageTestsAtLocalHour : public ::testing::TestWithParam<int> {};

TEST_P(ImageTestsAtLocalHour, PassAsAtAnyOtherHour) {
  // What the image tests need, so that none of them skips in the re-run.
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mattrib", "mtype", "mdir", "fsck.fat", "mmd",
                          "mdel", "mlabel", "truncate", "bash", "env");
  std::string zone = ZoneWhereItIs(GetParam());
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TZ=", 3) != 0) environment.emplace_back(*e);
  }
  environment.push_back("TZ=" + zone);
  ProgramResult hour = RunProgram({"date", "+%H"}, environment);
  int shown = std::stoi(hour.output);
  EXPECT_TRUE(shown == GetParam() || shown == GetParam() + 1) << zone << ": " << hour.output;

  // The tests the re-run names, each of its patterns at least one of them.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> patterns = {"ImageVolume", "ImagePeer", "Layouts/Win95Disks",
                                             "Mtools"};
  std::string filter = "--gtest_filter=";
  for (const std::string& pattern : patterns) filter += pattern + "*:";
  filter.pop_back();
  const std::set<std::string> named =
      GtestNames(RunProgram({self, "--gtest_list_tests", filter}, environment));
  for (const std::string& pattern : patterns) {
    EXPECT_TRUE(std::any_of(named.begin(), named.end(),
                            [&](const std::string& name) { return name.rfind(pattern, 0) == 0; }))
        << pattern << " names no test";
  }

  ProgramResult run = RunProgram({self, filter}, environment);
  std::string tail =
      run.output.size() > 4000 ? run.output.substr(run.output.size() - 4000) : run.output;
  EXPECT_EQ(run.status, 0) << "TZ=" << zone << "\n" << tail << run.errors;
  // Every test named ran to its end and passed: none skipped, none missing.
  std::set<std::string> passed;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const std::string ok = "[       OK ] ";
    if (line.rfind(ok, 0) == 0) passed.insert(line.substr(ok.size(), line.rfind(" (") - ok.size()));
  }
  EXPECT_EQ(passed, named) << tail;
}

INSTANTIATE_TEST_SUITE_P(Zones, ImageTestsAtLocalHour, ::testing::Values(5, 15),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param < 10 ? std::string("OneDigitHour")
                                                  : std::string("TwoDigitHour");
                         });

}  // namespace
}  // namespace kestrobel::test
