// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// --status on a table of drive states: what it reports, its exit code, and
// that it changes nothing.

#include "host/status_report.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/run_program.h"
#include "dos/forwarding_volume.h"
#include "dos/journal_volume.h"
#include "drives/folder_volume.h"
#include "host/demo_machine.h"
#include "support/demo_runs.h"
#include "support/fat_image.h"
#include "support/temp_drives.h"
#include "support/tree_snapshot.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the CRLF line ends of the DOS texts as given, and trunc makes a second Write
// to a path replace what was there. An existing file without write permission needs Unprotect
// first, as the marker cases below show.
void Write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Adds only the owner's write bit and leaves the other permission bits alone.
void Unprotect(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

// Reads byte for byte, so CRLF and binary contents such as a disk image come back unchanged.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

/// MSDOS.SYS of the demo machine with `from` replaced by `to`.
void EditMsdosSys(const fs::path& demo, const std::string& from, const std::string& to) {
  const fs::path file = demo / "C/MSDOS.SYS";
  // Has to come before Write, which opens this file for writing and would be refused on a
  // read-only MSDOS.SYS.
  Unprotect(file);
  std::string text = ReadAll(file);
  // Without this check a text that is not there would make replace throw. ASSERT returns from this
  // function only, so the caller's next statement still runs, with the test already marked as
  // failed.
  ASSERT_NE(text.find(from), std::string::npos) << from;
  // Only the first match is replaced, and the two texts may differ in length: WinDir=C:\WINDOWS is
  // 17 characters and WinDir=C:\WIN95 is 15.
  text.replace(text.find(from), from.size(), to);
  Write(file, text);
}

// One row of the table: make brings the drive into a state, and the program must then answer with
// exitCode and print the texts in says. The name becomes part of the test's name, so it must be
// unique and hold only letters and digits.
struct StatusCase {
  const char* name;
  std::function<void(const fs::path& demo)> make;  // from a fresh demo machine
  int exitCode;
  // Each text must occur somewhere in the standard output. Their order is not checked, and other
  // output beside them is allowed.
  std::vector<std::string> says;
};

// Rows that expect exit code 0 also look for the word sound, while rows that expect 1 look for the
// problem and mostly for its mend too. Used and Installed come from the test support and are the
// starting points that most rows then damage in one way.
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
       // The keys answer the Windows 3.1 question with C:\WIN31, the folder the report must name
       // again. They start with kLater because Used has already run; a drive without a marker gets
       // kFirstUse, as in the dry run further down.
       RunDemo(demo, kLater + "1\n1\nC:\\WIN31\nx5\n");
     },
     0,
     {"start-up menu: installed, Windows 95, Windows 3.1 from C:\\WIN31 and DOS", "sound"}},
    {"AutoexecOnlyKept",  // what an Install stopped after its first MOVE left
     [](const fs::path& demo) {
       Used(demo);
       // A rename, not a copy: the mend is to move the file back only because AUTOEXEC.BAT itself
       // is gone. With both names present it would be the state of the next row, where the kept
       // file is to be deleted.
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
       // BootGUI=0 is no fault in itself, since the Installed row expects it in a sound report. It
       // needs attention here because the start-up menu is not there.
       EditMsdosSys(demo, "BootGUI=1", "BootGUI=0");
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
       // No Unprotect is needed although the marker is read-only: removing a file takes write
       // permission on its folder, not on the file.
       fs::remove(demo / "C/CHECKUP.$$1");
     },
     1,
     {"start-up menu: installed", "marker CHECKUP.$$1: missing",
      "the start-up menu is installed but the marker is missing",
      "ECHO Installed>C:\\CHECKUP.$$1"}},
    {"MarkerSaysNotInstalledOverTheMenu",
     [](const fs::path& demo) {
       Installed(demo);
       // The marker is read-only after an Install, so without this the Write below could not open
       // it and the old text would stay.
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
       // The opposite disagreement to the row above. There the menu exists and the marker is to be
       // rewritten; here there is no menu, and the marker is to be deleted.
       Write(demo / "C/CHECKUP.$$1", "Installed");
     },
     1,
     {"the marker says \"Installed\" but the start-up menu is not there", "DEL C:\\CHECKUP.$$1"}},
    {"AttribMissing",  // Install would stop at its first ATTRIB
     [](const fs::path& demo) {
       Used(demo);
       // Only the file goes and its folder stays, which is why the report speaks of DOS error 2,
       // file not found. The next row loses the folder as well and gets error 3, path not found.
       fs::remove(demo / "C/WINDOWS/COMMAND/ATTRIB.EXE");
     },
     1,
     {"Windows folder: C:\\WINDOWS (WinDir= of MSDOS.SYS)",
      "C:\\WINDOWS\\COMMAND\\ATTRIB.EXE is missing, so Install and Uninstall would stop at "
      "their first step with DOS error 2",
      "mend: copy ATTRIB.EXE from the Windows 95 disk into C:\\WINDOWS\\COMMAND",
      "Install and Uninstall: not until the drive is mended"}},
    {"WinDirNamesAMissingFolder",
     [](const fs::path& demo) {
       Used(demo);
       // Only the setting changes, and the folder on the drive is still called WINDOWS. Both
       // programs are therefore looked for under C:\WIN95 and reported missing.
       EditMsdosSys(demo, "WinDir=C:\\WINDOWS", "WinDir=C:\\WIN95");
     },
     1,
     {"Windows folder: C:\\WIN95 (WinDir= of MSDOS.SYS)",
      "C:\\WIN95\\COMMAND\\ATTRIB.EXE is missing (and its folder)", "DOS error 3",
      "C:\\WIN95\\COMMAND\\MOVE.EXE is missing"}},
    {"WindowsWhereWinDirSays",
     [](const fs::path& demo) {
       Used(demo);
       // Folder and setting change together, so the drive stays sound. This shows that the
       // programs are looked for where WinDir= points and not under a fixed folder name.
       fs::rename(demo / "C/WINDOWS", demo / "C/WIN95");
       EditMsdosSys(demo, "WinDir=C:\\WINDOWS", "WinDir=C:\\WIN95");
     },
     0,
     {"Windows folder: C:\\WIN95 (WinDir= of MSDOS.SYS)", "Install: would work", "sound"}},
    {"ReadOnlyMenuConfigSys",  // Uninstall could not put CONF.$$1 in its place
     [](const fs::path& demo) {
       Installed(demo);
       // Taking all permissions away and then giving back owner_read leaves mode 0400. The file
       // can still be read, so the complaint is about replacing it and not about a file that
       // cannot be read.
       fs::permissions(demo / "C/CONFIG.SYS", fs::perms::all, fs::perm_options::remove);
       fs::permissions(demo / "C/CONFIG.SYS", fs::perms::owner_read, fs::perm_options::add);
     },
     1,
     {"CONFIG.SYS is read-only, so Uninstall would stop with DOS error 5",
      "mend: ATTRIB -R C:\\CONFIG.SYS"}},
    {"InterruptedInstall",
     [](const fs::path& demo) {
       Used(demo);
       // A journal as a kill leaves it: the procedure began and moved a file.
       JournalVolume volume(std::make_unique<FolderVolume>(demo / "C"));
       // The procedure must be open before the Rename below, so that the move belongs to it.
       // Nothing here ends the procedure, so the journal is still on the drive when volume goes
       // out of scope, and the report finds it.
       ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
       // Only name is set below. The list of folders stays empty, which means the root folder of
       // the drive.
       DosPath from, to;
       from.name = "AUTOEXEC.BAT";
       to.name = "AUTO.$$1";
       // The move goes through the JournalVolume and not through std::filesystem, so that it is
       // made under the journal as in a real Install.
       ASSERT_EQ(volume.Rename(from, to), DosError::kNone);
     },
     1,
     {"Install was cut short (its journal C:\\UNDO.$J1 is there)",
      "mend: run kestrobel once with this drive", "Install and Uninstall: not until"}},
    {"FirstJournalVersionCutShort",
     [](const fs::path& demo) {
       Used(demo);
       // The text breaks off in the middle of its second line, so no step can have been recorded.
       // The report therefore says that nothing was changed yet, unlike in the row above, where a
       // file had moved.
       Write(demo / "C/UNDO.$J1", "KESTROBEL UNDO JOURNAL 3\r\nseq");
     },
     1,
     {"a procedure was cut short before it changed anything", "it erases the journal"}},
    {"UntrustedJournal",
     [](const fs::path& demo) {
       Used(demo);
       // Here the second line is complete, and it is the version number 7 that makes the report
       // call the journal one from a newer version. The number 3 in the row above is accepted.
       Write(demo / "C/UNDO.$J1", "KESTROBEL UNDO JOURNAL 7\r\nsequence 3\r\n");
     },
     1,
     {"C:\\UNDO.$J1 looks like an undo journal, but it was written by a newer version"}},
};

// Fixture for the table only. The plain TEST(Status, ...) tests below derive from ::testing::Test
// and run as suite Status, while the rows run as DriveStates/Status.
class Status : public ::testing::TestWithParam<StatusCase> {};

// Builds a new demo machine for each row, lets the row change it, and runs the real program on it,
// so that rows cannot influence one another.
TEST_P(Status, ReportsTheDriveAndChangesNothing) {
  const StatusCase& c = GetParam();
  TempDrives base("");
  const fs::path demo = base.Base() / "demo";
  ASSERT_EQ(PrepareDemoMachine(demo), "");
  c.make(demo);
  // Taken after make, so the row's own changes do not count as differences. It covers the whole
  // base folder, so a file left beside the demo machine would be noticed too.
  const auto before = TreeSnapshot(base.Base());

  ProgramResult status = Kestrobel({"--status", "--demo", demo.string()});
  EXPECT_EQ(status.status, c.exitCode) << status.output << status.errors;
  EXPECT_EQ(status.errors, "");
  for (const std::string& text : c.says) {
    // EXPECT and not ASSERT, so one run names each missing text along with the output it was
    // looked for in.
    EXPECT_NE(status.output.find(text), std::string::npos) << "missing \"" << text << "\" in:\n"
                                                           << status.output;
  }
  // The floppy has no MSDOS.SYS and is not reported.
  EXPECT_EQ(status.output.find("A: "), std::string::npos) << status.output;
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(base.Base())), "");
}

// The second argument makes each test end in its row's name instead of an index, for example
// DriveStates/Status.ReportsTheDriveAndChangesNothing/Clean.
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
  // Without the programs Install starts, it would stop at its first step.
  const fs::path bare = images.Floppy("bare.img");
  // The moment of the copy matters: it takes the four boot files but comes before the WINDOWS
  // folder is made, so bare.img lacks ATTRIB.EXE and MOVE.EXE. Floppy has already created
  // bare.img, hence overwrite_existing.
  fs::copy_file(sound, bare, fs::copy_options::overwrite_existing);
  images.Folder(FatImages::At(sound), "WINDOWS");
  images.Folder(FatImages::At(sound), "WINDOWS/COMMAND");
  // Two bytes are enough for the sound verdict below, so the report does not depend on these being
  // complete programs.
  images.Put(FatImages::At(sound), "WINDOWS/COMMAND/ATTRIB.EXE", "MZ");
  images.Put(FatImages::At(sound), "WINDOWS/COMMAND/MOVE.EXE", "MZ");
  const fs::path cut = images.Floppy("cut.img");
  images.Put(FatImages::At(cut), "NEW.SYS", "[Options]\r\nBootGUI=0\r\n");
  // Listed after the last Put into this image, to be compared with a new listing once the runs are
  // over.
  const std::string dirBefore = images.Dir(FatImages::At(sound), "");

  ProgramResult one = Kestrobel({"--status", "--drive", "C=" + sound.string()});
  EXPECT_EQ(one.status, 0) << one.output << one.errors;
  EXPECT_NE(one.output.find("MSDOS.SYS: BootGUI=1, read-only, hidden, system"), std::string::npos)
      << one.output;
  EXPECT_NE(one.output.find("marker CHECKUP.$$1: \"Not Installed\", read-only, hidden"),
            std::string::npos)
      << one.output;
  // The spaces in front and the line end behind pick out the verdict line. The bare word would
  // also match the file name sound.img in the drive's path.
  EXPECT_NE(one.output.find("  sound\n"), std::string::npos) << one.output;

  ProgramResult without = Kestrobel({"--status", "--drive", "C=" + bare.string()});
  EXPECT_EQ(without.status, 1) << without.output << without.errors;
  // The MSDOS.SYS of this image has no WinDir= line, and the folder is still expected to be
  // C:\WINDOWS.
  EXPECT_NE(without.output.find("C:\\WINDOWS\\COMMAND\\ATTRIB.EXE is missing (and its folder)"),
            std::string::npos)
      << without.output;
  EXPECT_EQ(without.output.find("  sound\n"), std::string::npos) << without.output;

  // One drive that needs attention makes the whole answer 1.
  ProgramResult both =
      Kestrobel({"--status", "--drive", "C=" + sound.string(), "--drive", "D=" + cut.string()});
  EXPECT_EQ(both.status, 1) << both.output;
  EXPECT_NE(both.output.find("mend: REN D:\\NEW.SYS MSDOS.SYS"), std::string::npos) << both.output;
  EXPECT_EQ(images.Dir(FatImages::At(sound), ""), dirBefore);
}

/// How a run of the program under limits went: its exit code, standard
/// output and peak memory (of it and of the helpers it ran), in KiB.
struct LimitedRun {
  // Stays -1 when the pipe or the wait fails, and also when a signal ended the program, so it
  // cannot be taken for an exit code.
  int exitCode = -1;
  std::string output;
  // This is the peak of the largest single process and not the sum over the program and its
  // helpers.
  long peakKib = 0;
};

/// Runs the program with `args`, no file it writes allowed past
/// `fileLimit` bytes (a memory file included: it ends at SIGXFSZ there).
LimitedRun RunLimited(const std::vector<std::string>& args, rlim_t fileLimit) {
  LimitedRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  // Holds the arguments as changeable strings, because execv takes char* and args is const.
  std::vector<std::string> copies = {KESTROBEL_BINARY};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into copies, which must not grow or go away before execv. The list is built
  // before the fork, so the child has only system calls left to make.
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // Soft and hard limit are the same, so an ordinary user's program cannot raise it again. The
    // limit survives execv and passes on to helpers the program starts.
    const rlimit limit{fileLimit, fileLimit};
    dup2(out[1], 1);
    close(out[0]);
    // Set in the child only, so the test process keeps its own limit. The codes 120 and 121 tell a
    // failed setup from the program's own answers.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(120);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the flushing of buffers
    // copied from the test process, whose output would otherwise appear twice.
    _exit(121);
  }
  // The parent must give up its writing end, or the read below would never see the end of the
  // output.
  close(out[1]);
  char buffer[4096];
  // Reads to the end before waiting. If the order were reversed, a child with more output than the
  // pipe holds would block on writing while the parent waited for it.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
  close(out[0]);
  int status = 0;
  rusage usage{};
  // wait4 and not waitpid, because it also returns the resource usage from which the peak memory
  // is taken.
  if (wait4(child, &status, 0, &usage) != child) return run;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.peakKib = usage.ru_maxrss;
  return run;
}

// Only the start of a journal is ever read, however large the file: a 64 MiB
// one is copied out no further than a few KiB, and reported as too long.
TEST(StatusOfImages, AHugeJournalIsReportedTooLongWithoutBeingCopiedOut) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "fsck.fat");
  FatImages images;
  const fs::path image = images.Floppy("big.img", 96 * 1024);
  const std::string at = FatImages::At(image);
  images.Put(at, "MSDOS.SYS", "[Options]\r\nBootGUI=1\r\n", {"+r", "+h", "+s"});
  // Made on the host as a sparse file, so that this process holds none of it.
  const fs::path journal = images.Base() / "journal";
  // The start is a well-formed journal, so only its length can be the reason for turning it down.
  Write(journal, "KESTROBEL UNDO JOURNAL 2\r\nsequence 1\r\nprocedure Install\r\n");
  // Extends the file to 67,108,864 bytes. The added part reads as zeros and takes no space worth
  // mentioning on most host file systems.
  fs::resize_file(journal, 64 << 20);
  images.Must({"mcopy", "-i", at, journal.string(), "::/UNDO.$J1"});

  // No file of the run may grow to a MiB, a copy of the journal in memory neither.
  const LimitedRun run = RunLimited({"--status", "--drive", "C=" + image.string()}, 1 << 20);
  // The limit of 1,048,576 bytes is a 64th of the journal, so copying it out whole would run into
  // SIGXFSZ. If that ended the program itself, exitCode would be -1 here.
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("C:\\UNDO.$J1 looks like an undo journal, but it is longer than any "
                            "journal"),
            std::string::npos)
      << run.output;
  // The sanitizers' shadow memory comes on top of what the run itself takes.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kPeakKib = 160 * 1024;
#else
  // 32 MiB is half the size of the journal, so a process that held all of it in memory would
  // exceed this.
  constexpr long kPeakKib = 32 * 1024;
#endif
  EXPECT_LT(run.peakKib, kPeakKib) << run.output;
}

TEST(Status, SizesAreRealAndWindows31IsFoundPastTheFirstMebibyte) {
  TempDrives base("");
  const fs::path demo = base.Base() / "demo";
  ASSERT_EQ(PrepareDemoMachine(demo), "");
  Used(demo);
  // Starts with 11 bytes, and each REM line adds 126. After 24,966 lines the text is 3,145,727
  // bytes, one short of 3 MiB, so one more line is added and it ends at 3,145,853.
  std::string own = "@ECHO OFF\r\n";
  while (own.size() < (3u << 20)) own += "REM " + std::string(120, 'x') + "\r\n";
  // Has to happen before the run below, so that Install builds the menu's AUTOEXEC.BAT from this
  // long text.
  Write(demo / "C/AUTOEXEC.BAT", own);
  RunDemo(demo, kLater + "1\n1\nC:\\WIN31\nx5\n");

  ProgramResult status = Kestrobel({"--status", "--demo", demo.string()});
  EXPECT_EQ(status.status, 0) << status.output << status.errors;
  const std::uintmax_t size = fs::file_size(demo / "C/AUTOEXEC.BAT");
  // The menu's file must be larger than 9,437,559 bytes. That makes sure the report really had to
  // look far past the first MiB for Windows 3.1.
  EXPECT_GT(size, 3 * own.size());
  for (const std::string& text :
       {std::string("start-up menu: installed, Windows 95, Windows 3.1 from C:\\WIN31 and DOS"),
        "AUTOEXEC.BAT: the start-up menu's, " + std::to_string(size) + " bytes"}) {
    EXPECT_NE(status.output.find(text), std::string::npos) << text << " in:\n" << status.output;
  }
}

/// A drive with `room` free, whatever its folder's file system has.
class FixedRoomVolume : public ForwardingVolume {
 public:
  FixedRoomVolume(std::unique_ptr<Volume> inner, FreeSpace room)
      : ForwardingVolume(std::move(inner)), room_(room) {}
  // Answers without asking the wrapped volume; calls that are not overridden here go on to it
  // through ForwardingVolume.
  DosError GetFreeSpace(FreeSpace& space) override {
    space = room_;
    return DosError::kNone;
  }

 private:
  FreeSpace room_;
};

TEST(Status, SaysWhenTheDriveHasNoRoomForTheProcedure) {
  TempDrives base("");
  const fs::path demo = base.Base() / "demo";
  ASSERT_EQ(PrepareDemoMachine(demo), "");
  Used(demo);
  struct Case {
    FreeSpace room;
    bool sound;
    const char* says;
  };
  // The first row has 1 GiB free and no limit on names, the second only 1,024 bytes. The 3 in the
  // last row comes out as room for 0 more names, so the report does not simply print the number it
  // was given.
  for (const Case& c :
       {Case{{1 << 30, 512, FreeSpace::kUnlimited}, true, "Install: would work"},
        Case{{1024, 512, FreeSpace::kUnlimited}, false, " bytes free, and Install needs "},
        Case{{1 << 30, 512, 3},
             false,
             "the root folder has room for 0 more names, and Install "
             "needs 2"}}) {
    SCOPED_TRACE(c.says);
    std::map<char, std::unique_ptr<Volume>> volumes;
    // Built anew for each case, because ReportStatus takes the volumes over. Calling it directly,
    // and not the program, is what allows a volume with made-up free space.
    volumes['C'] =
        std::make_unique<FixedRoomVolume>(std::make_unique<FolderVolume>(demo / "C"), c.room);
    StatusReport report = ReportStatus(std::move(volumes), {{'C', demo / "C"}});
    EXPECT_EQ(report.needsAttention, !c.sound) << report.text;
    EXPECT_NE(report.text.find(c.says), std::string::npos) << report.text;
  }
}

/// A drive whose file `name` this user may not read.
class UnreadableFileVolume : public ForwardingVolume {
 public:
  UnreadableFileVolume(std::unique_ptr<Volume> inner, std::string name)
      : ForwardingVolume(std::move(inner)), name_(std::move(name)) {}
  // Refuses only a file of this name in the root folder. A file of the same name in a subfolder,
  // and any other file, is opened as usual.
  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    if (path.folders.empty() && path.name == name_) return DosError::kAccessDenied;
    return ForwardingVolume::OpenRead(path, file);
  }

 private:
  std::string name_;
};

// A boot file that cannot be read stops Install and Uninstall: the look at
// the drive says so rather than call it sound.
TEST(Status, ABootFileThatCannotBeReadNeedsAttention) {
  TempDrives base("");
  const fs::path demo = base.Base() / "demo";
  ASSERT_EQ(PrepareDemoMachine(demo), "");
  Used(demo);
  // One file at a time is made unreadable, so each of the three has to be noticed without help
  // from the others.
  for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT", "MSDOS.SYS"}) {
    SCOPED_TRACE(name);
    std::map<char, std::unique_ptr<Volume>> volumes;
    volumes['C'] =
        std::make_unique<UnreadableFileVolume>(std::make_unique<FolderVolume>(demo / "C"), name);
    StatusReport report = ReportStatus(std::move(volumes), {{'C', demo / "C"}});
    EXPECT_TRUE(report.needsAttention) << report.text;
    // The kAccessDenied that the volume returns must show up as DOS error 5.
    EXPECT_NE(report.text.find(std::string(name) + " cannot be read (DOS error 5)"),
              std::string::npos)
        << report.text;
  }
}

TEST(Status, WithoutAnMsdosSysTheAnswerIsOne) {
  TempDrives drives("C");
  ProgramResult empty = Kestrobel({"--status", "--drive", "C=" + drives.Root('C').string()});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.output, "no drive with an MSDOS.SYS\n");
  EXPECT_EQ(empty.errors, "");

  const std::string missing = (drives.Base() / "no-demo").string();
  ProgramResult noDemo = Kestrobel({"--status", "--demo", missing});
  EXPECT_EQ(noDemo.status, 1);
  EXPECT_EQ(noDemo.output, "no demonstration machine in " + missing + "\n");
  EXPECT_EQ(noDemo.errors, "");
  // Looking must not create anything, not even the demo machine that was asked about.
  EXPECT_FALSE(fs::exists(missing)) << "--status made the demo machine";

  // The JSON names each drive it was given, with why there is nothing more to say.
  ProgramResult json =
      Kestrobel({"--status", "--json", "--drive", "C=" + drives.Root('C').string()});
  EXPECT_EQ(json.status, 1);
  const nlohmann::json report = nlohmann::json::parse(json.output);
  EXPECT_EQ(report["drives"], nlohmann::json::array({"C"})) << json.output;
  EXPECT_EQ(report["C"]["state"], "no-msdos-sys") << json.output;
  EXPECT_EQ(report["C"]["sound"], false) << json.output;
  // A drive can be not sound and still have no problems listed: without an MSDOS.SYS, state alone
  // gives the reason.
  EXPECT_EQ(report["C"]["problems"], nlohmann::json::array()) << json.output;

  ProgramResult noDemoJson = Kestrobel({"--status", "--json", "--demo", missing});
  EXPECT_EQ(noDemoJson.status, 1);
  const nlohmann::json none = nlohmann::json::parse(noDemoJson.output);
  EXPECT_EQ(none["version"], 1) << noDemoJson.output;
  // The program's own version, as --version says it after its name.
  EXPECT_EQ("kestrobel " + none["program"].get<std::string>() + "\n",
            Kestrobel({"--version"}).output);
  EXPECT_EQ(none["drives"], nlohmann::json::array()) << noDemoJson.output;
  // The three members are version, program and drives. Without a demo machine there must be no
  // entry for a drive.
  EXPECT_EQ(none.size(), 3u) << noDemoJson.output;
}

TEST(Status, JsonIsOneObjectWithAMemberPerDrive) {
  KESTROBEL_NEED_PROGRAMS("python3");
  TempDrives base("D");
  const fs::path demo = base.Base() / "demo";
  ASSERT_EQ(PrepareDemoMachine(demo), "");
  Used(demo);
  RunDemo(demo, kLater + "1\n1\nC:\\WIN31\nx5\n");
  // The text has two lines of 11 bytes each with their CRLF, which is the 22 that Python prints
  // for newSys below.
  Write(base.Root('D') / "NEW.SYS", "[Options]\r\nBootGUI=0\r\n");
  const fs::path floppy = demo / "A";

  // The drives are given in the order C, D, A, but the report's drives member is expected in the
  // order of the letters.
  ProgramResult status =
      Kestrobel({"--status", "--json", "--drive", "C=" + (demo / "C").string(), "--drive",
                 "D=" + base.Root('D').string(), "--drive", "A=" + floppy.string()});
  EXPECT_EQ(status.status, 1) << status.output << status.errors;
  const fs::path json = base.Base() / "status.json";
  Write(json, status.output);
  // Python's own parser reads it, and prints the members looked at, one a line.
  const char* script = R"(
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    report = json.load(f)
c, d = report["C"], report["D"]
print(sorted(report), report["drives"], report["version"], report["A"]["state"])
print(c["menu"], c["win31"], c["win31Dir"], c["sound"], c["install"], "/", c["uninstall"])
print(c["msdosSys"]["bootGui"], c["msdosSys"]["attributes"], c["marker"]["text"])
print(c["configSys"]["owner"], c["autoexecBat"]["owner"], c["keptFiles"], c["windowsFolder"])
print(c["path"] == sys.argv[2], c["autoexecBat"]["size"] == int(sys.argv[3]))
print(d["menu"], d["sound"], d["msdosSys"], d["newSys"]["size"], d["readOnly"])
print([m["mend"].split(",")[0] for m in d["needsAttention"]])
)";
  // With -c, sys.argv[0] is "-c" itself, so the script finds the JSON file, the drive's path and
  // the size at 1, 2 and 3.
  ProgramResult parsed = RunProgram({"python3", "-c", script, json.string(), (demo / "C").string(),
                                     std::to_string(fs::file_size(demo / "C/AUTOEXEC.BAT"))},
                                    {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(parsed.status, 0) << parsed.errors << status.output;
  // These are Python's own spellings: None is a JSON null, and the doubled backslashes come from
  // printing strings inside a list. Of each mend only the part before the first comma is shown, so
  // the ATTRIB step after REN is missing.
  EXPECT_EQ(parsed.output,
            "['A', 'C', 'D', 'drives', 'program', 'version'] ['A', 'C', 'D'] 1 no-msdos-sys\n"
            "installed True C:\\WIN31 True would refuse, the start-up menu is installed / would "
            "work\n"
            "['0'] ['read-only', 'hidden', 'system'] Installed\n"
            "menu menu ['CONF.$$1', 'AUTO.$$1'] C:\\WINDOWS\n"
            "True True\n"
            "not installed False None 22 False\n"
            "['REN D:\\\\NEW.SYS MSDOS.SYS', "
            "'copy ATTRIB.EXE from the Windows 95 disk into D:\\\\WINDOWS\\\\COMMAND', "
            "'copy MOVE.EXE from the Windows 95 disk into D:\\\\WINDOWS\\\\COMMAND']\n")
      << status.output;
}

/// The bytes of `text` that a terminal would take as a control character:
/// C0 controls but the line end, DEL, C1 controls (raw or in UTF-8), and
/// bytes that are not UTF-8. Each as its offset; empty when there is none.
std::string ControlBytesIn(const std::string& text) {
  std::string found;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // The length of the UTF-8 sequence follows from its first byte. Bytes that cannot start one
    // get a length here too, but are marked bad just below.
    std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 would start overlong ones, and bytes
    // above 0xF4 lie past U+10FFFF. The last test catches a sequence cut off by the end of the
    // text, and so keeps the loop below within bounds.
    bool bad = (byte < 0x20 && byte != '\n') || byte == 0x7F || (byte >= 0x80 && byte < 0xC2) ||
               byte > 0xF4 || at + length > text.size();
    for (std::size_t i = 1; !bad && i < length; ++i) {
      bad = (static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80;
    }
    // U+0080-U+009F in UTF-8.
    if (!bad && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) bad = true;
    if (bad) {
      found += " " + std::to_string(at);
      // After a bad byte the search goes on at the very next one. For C2 9B, which is U+009B, the
      // result is " 0 1": first the pair is refused at 0, then 9B alone at 1. C2 A2, the cent
      // sign, passes.
      length = 1;
    }
    at += length - 1;
  }
  return found;
}

// What the drive's files say reaches the text report with its control bytes
// shown as \xHH, and its code page 437 as UTF-8; the PATH as well. The JSON
// report has them escaped its own way.
TEST(Status, ControlBytesFromTheDiskAreShownEscaped) {
  TempDrives base("");
  // The literal is split after \x9b because a hex escape takes as many hex digits as follow, and
  // the 2 of "2J" would become part of it. The texts below are split for the same reason.
  const fs::path drive = base.Base() /
                         "drive\x1b[31m\n\x9b"
                         "2J";
  fs::create_directory(drive);
  Write(drive / "MSDOS.SYS",
        "[Paths]\r\nWinDir=C:\\WIN\x1b[2J\x07 95\r\n[Options]\r\nBootGUI=\x1b]0;owned\x07"
        "1\r\n");
  Write(drive / "CHECKUP.$$1",
        "Not \x9b"
        "31m\x7fInstalled\r\n");
  Write(drive / "CONFIG.SYS", "FILES=40\r\n");
  Write(drive / "AUTOEXEC.BAT", "@ECHO OFF\r\n");

  ProgramResult text = Kestrobel({"--status", "--drive", "C=" + drive.string()});
  EXPECT_EQ(text.status, 1) << text.output << text.errors;
  EXPECT_EQ(ControlBytesIn(text.output), "") << text.output;
  // The same byte 0x9B is expected in two forms. In the host path it is shown as \x9B, while in
  // the marker, which is code page 437, it is the cent sign and appears as C2 A2.
  for (const std::string& says : {
           std::string("C: ") + base.Base().string() + "/drive\\x1B[31m\\x0A\\x9B2J\n",
           std::string("MSDOS.SYS: BootGUI=\\x1B]0;owned\\x071, no attributes"),
           std::string("marker CHECKUP.$$1: \"Not \xC2\xA2"
                       "31m\\x7FInstalled\""),
           std::string("Windows folder: C:\\WIN\\x1B[2J\\x07 95 (WinDir= of MSDOS.SYS)"),
           std::string("C:\\WIN\\x1B[2J\\x07 95\\COMMAND\\ATTRIB.EXE is missing"),
       }) {
    EXPECT_NE(text.output.find(says), std::string::npos) << says << " in:\n" << text.output;
  }

  ProgramResult json = Kestrobel({"--status", "--json", "--drive", "C=" + drive.string()});
  EXPECT_EQ(json.status, 1) << json.output << json.errors;
  EXPECT_EQ(ControlBytesIn(json.output), "") << json.output;
  EXPECT_NE(json.output.find("\"windowsFolder\": \"C:\\\\WIN\\u001b[2J\\u0007 95\""),
            std::string::npos)
      << json.output;
}

TEST(ReadOnlyMedia, StatusAndDryRunLookAtAReadOnlyImage) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mmd", "mattrib");
  TempDrives base("");
  const fs::path demo = base.Base() / "demo";
  ASSERT_EQ(PrepareDemoMachine(demo), "");
  FatImages images;
  const fs::path image = images.Floppy("boot.img");
  const std::string at = FatImages::At(image);
  images.Folder(at, "WINDOWS");
  images.Folder(at, "WINDOWS/COMMAND");
  for (const char* file : {"MSDOS.SYS", "CONFIG.SYS", "AUTOEXEC.BAT", "WINDOWS/COMMAND/ATTRIB.EXE",
                           "WINDOWS/COMMAND/MOVE.EXE"}) {
    images.Put(at, file, ReadAll(demo / "C" / file));
  }
  images.Must({"mattrib", "-i", at, "+r", "+h", "+s", "::/MSDOS.SYS"});
  // Mode 0444, set only after the image is complete, because the steps above still write to it.
  fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string bytes = ReadAll(image);
  const std::string drive = "C=" + image.string();

  // Looked at, even by root: it cannot be changed, so it is not sound.
  ProgramResult status = Kestrobel({"--status", "--drive", drive});
  EXPECT_EQ(status.status, 1) << status.output << status.errors;
  EXPECT_NE(status.output.find("medium: read-only"), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("the drive is read-only"), std::string::npos) << status.output;

  const fs::path keys = base.Base() / "keys";
  Write(keys, kFirstUse + "1\n2\nx5\n");
  ProgramResult dryRun =
      Kestrobel({"--drive", drive, "--drive", "A=" + (demo / "A").string(), "--dry-run", "--keys",
                 keys.string(), "--screens", "/dev/null"});
  EXPECT_EQ(dryRun.status, 0) << dryRun.output << dryRun.errors;
  EXPECT_NE(dryRun.output.find("changed C:\\CONFIG.SYS"), std::string::npos) << dryRun.output;
  // Compared inside EXPECT_TRUE so that a failure does not print two whole disk images.
  EXPECT_TRUE(ReadAll(image) == bytes) << "the image changed";

  // Any other run still refuses it.
  ProgramResult run =
      Kestrobel({"--drive", drive, "--keys", keys.string(), "--screens", "/dev/null"});
  EXPECT_EQ(run.status, 64);
  EXPECT_NE(run.errors.find("it must be writable"), std::string::npos) << run.errors;
}

TEST(ReadOnlyMedia, StatusLooksAtAFolderThisUserCannotWrite) {
  TempDrives base("");
  const fs::path demo = base.Base() / "demo";
  ASSERT_EQ(PrepareDemoMachine(demo), "");
  Used(demo);
  const fs::path boot = demo / "C";
  fs::permissions(boot, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Root may still write it: then it is as sound as before.
  const bool writable = access(boot.c_str(), W_OK) == 0;
  ProgramResult status = Kestrobel({"--status", "--drive", "C=" + boot.string()});
  // Given back before the checks, because files in this folder cannot be deleted without it when
  // the test cleans up.
  fs::permissions(boot, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(status.status, writable ? 0 : 1) << status.output << status.errors;
  // Compares two truth values: the read-only line must appear exactly when the folder cannot be
  // written.
  EXPECT_EQ(status.output.find("medium: read-only") != std::string::npos, !writable)
      << status.output;
  EXPECT_EQ(status.output.find("Install: would work") != std::string::npos, writable)
      << status.output;
}

TEST(StatusCommandLine, TakesDrivesButNeitherKeysNorScreens) {
  TempDrives drives("C");
  const std::string drive = "C=" + drives.Root('C').string();
  // Three refused command lines: two with an option that --status does not take, in different
  // places, and one that names no drive. Each must end with 64 and an error that mentions
  // --status.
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
