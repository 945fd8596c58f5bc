// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// One user per drive: a run holds its drives from the moment it opens them
// to its end, against other runs of the program by whatever path and against
// QEMU, and leaves no lock behind. A write-protected floppy is only read.

#include "drives/drive_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos_path.h"
#include "drives/open_volume.h"
#include "support/fat_image.h"
#include "support/held_drives.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;
using W = Windows95;

// Quit when nothing changed: the thanks wait for Enter.
constexpr const char* kQuitUnchanged = "5\n\n";

// Each test gets a fresh hard-disk image whose one partition is the boot drive C:, and can add
// setup floppies and a host folder with the same boot files. Run starts the program on chosen
// drives and waits for its end, while a BackgroundRun or a foreign program holds a drive beside
// it. Contents, taken before and after, shows whether a refused run touched anything. The two
// counters only keep the file names of successive runs apart.
class OneUserPerDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mattrib", "mtype", "fsck.fat");
    disk_ = images_.Base() / "win95.img";
    // The list asks for one partition, so element 0 is its byte offset. It is kept in a member
    // because FatImages::At needs it with the image path to name the file system inside the disk.
    offset_ = images_.HardDisk("win95.img", {{0x06, 32768, 16}})[0];
    W::BootDrive(images_, FatImages::At(disk_, offset_));
  }

  /// A setup floppy of its own for each run, so that runs share only C:.
  fs::path Floppy() {
    // The counter goes up before it is used, so the first floppy is setup1.img and two runs at the
    // same time never name the same file.
    fs::path floppy = images_.Floppy("setup" + std::to_string(++floppies_) + ".img");
    W::SetupFloppy(images_, FatImages::At(floppy));
    return floppy;
  }

  /// A boot drive in a host folder.
  fs::path Folder() {
    // The name is fixed: a second call in the same test gives the same folder and writes its boot
    // files again.
    fs::path c = images_.Base() / "C";
    fs::create_directories(c / "WINDOWS" / "COMMAND");
    fs::create_directories(c / "WIN31");
    std::ofstream(c / "MSDOS.SYS", std::ios::binary) << W::kMsdos;
    std::ofstream(c / "CONFIG.SYS", std::ios::binary) << W::kConfig;
    std::ofstream(c / "AUTOEXEC.BAT", std::ios::binary) << W::kAutoexec;
    std::ofstream(c / "CHECKUP.$$1", std::ios::binary) << "Not Installed";
    for (const char* tool : {"ATTRIB.EXE", "MOVE.EXE", "XCOPY.EXE"}) {
      std::ofstream(c / "WINDOWS" / "COMMAND" / tool) << "MZ";
    }
    return c;
  }

  ProgramResult Run(const std::vector<std::string>& drives, const std::string& keys) {
    fs::path keyFile = images_.Base() / ("keys" + std::to_string(++runs_));
    std::ofstream(keyFile, std::ios::binary) << keys;
    std::vector<std::string> argv = {KESTROBEL_BINARY};
    for (const std::string& drive : drives) argv.insert(argv.end(), {"--drive", drive});
    // An old screens file must go first, because the tests read "no file or an empty one" as a run
    // that drew nothing. Removing a file that is not there is no error.
    fs::remove(Screens());
    argv.insert(argv.end(), {"--keys", keyFile.string(), "--screens", Screens().string()});
    return RunProgram(argv, images_.Environment());
  }
  fs::path Screens() const { return images_.Base() / "screens"; }

  /// Every file below `root` with its bytes, or the bytes of an image.
  static std::string Contents(const fs::path& root) {
    if (!fs::is_directory(root)) return FatImages::ReadHostFile(root);
    std::string all;
    // Paths go in along with the bytes, so a new empty file or a new name changes the result too.
    // Dates and permissions are not part of it.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      all += entry.path().string() + "\n";
      if (entry.is_regular_file()) all += FatImages::ReadHostFile(entry.path());
    }
    return all;
  }

  FatImages images_;
  fs::path disk_;
  std::uint64_t offset_ = 0;
  int floppies_ = 0, runs_ = 0;
};

TEST_F(OneUserPerDrive, ASecondRunOnTheSameDriveIsRefusedByAnySpellingOfItsPath) {
  fs::path folder = Folder();
  fs::path linkedFolder = images_.Base() / "also-C";
  // The symlink and the hard link give the drives a second name. Resolving a path would still
  // unmask the symlink, but a hard link is an equal name of the same file, so only the file's
  // identity tells that both are one disk.
  fs::create_directory_symlink(folder, linkedFolder);
  fs::path linkedDisk = images_.Base() / "same-disk.img";
  fs::create_hard_link(disk_, linkedDisk);

  struct Case {
    const char* what;
    std::string first, second;  // the drive C: of each run
    fs::path changed;           // what must stay as it is
  };
  // The last case also mixes the forms: the first run names partition 1 of the image, the second
  // the whole disk through the other name.
  const Case cases[] = {
      {"folder, by the same path", folder.string(), folder.string(), folder},
      {"folder, through a symlink", folder.string(), linkedFolder.string() + "/.", folder},
      {"image, by the same path", disk_.string() + "@1", disk_.string() + "@1", disk_},
      {"image, through a hard link, whole disk", disk_.string() + "@1", linkedDisk.string(), disk_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackgroundRun first(images_, {"--drive", "C=" + c.first, "--drive", "A=" + Floppy().string()},
                        std::string(W::kToMainMenu) + kQuitUnchanged);
    // The second run may start only when the first has its drives, or it could win them itself and
    // the wrong run would be refused.
    ASSERT_TRUE(first.WaitForDrives()) << first.Errors();
    std::string before = Contents(c.changed);

    // These keys would carry out a whole Install. If the second run got past the lock, the
    // comparison of Contents below would show what it wrote.
    ProgramResult second = Run({"C=" + c.second, "A=" + Floppy().string()},
                               std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
    EXPECT_EQ(second.status, 75) << second.errors;
    EXPECT_NE(second.errors.find("drive C:"), std::string::npos) << second.errors;
    EXPECT_NE(second.errors.find("another run of kestrobel"), std::string::npos) << second.errors;
    // The message must name the process of the run that holds the drive, so that a user can find
    // it.
    EXPECT_NE(second.errors.find("process " + std::to_string(first.pid())), std::string::npos)
        << second.errors;
    // The refusal has to come before the first screen is drawn.
    EXPECT_TRUE(!fs::exists(Screens()) || fs::file_size(Screens()) == 0);
    EXPECT_EQ(Contents(c.changed), before);

    EXPECT_EQ(first.Finish(), 0) << first.Errors();
    // Nothing is left locked: the next run has the drive.
    ProgramResult third = Run({"C=" + c.second, "A=" + Floppy().string()},
                              std::string(W::kToMainMenu) + kQuitUnchanged);
    // The third run uses the second spelling, so the lock is shown to be gone for that name as
    // well.
    EXPECT_EQ(third.status, 0) << third.errors;
  }
}

TEST_F(OneUserPerDrive, TwoPartitionsOfOneDiskInOneRunAreNoConflict) {
  fs::path two = images_.Base() / "two.img";
  // Both letters lead to the same image file. A lock taken for each letter apart, without regard
  // to the run's own, would make the run refuse itself. Only the first partition gets boot files,
  // since it is the one used as C:.
  auto offsets = images_.HardDisk("two.img", {{0x06, 32768, 16}, {0x06, 32768, 16}});
  W::BootDrive(images_, FatImages::At(two, offsets[0]));
  ProgramResult run =
      Run({"C=" + two.string() + "@1", "D=" + two.string() + "@2", "A=" + Floppy().string()},
          std::string(W::kToMainMenu) + kQuitUnchanged);
  EXPECT_EQ(run.status, 0) << run.errors;
}

/// qemu-io with the image open until its standard input closes.
class QemuIo {
 public:
  QemuIo(const FatImages& images, const fs::path& image, const std::string& format) {
    int in[2];
    // Without a pipe both members stay -1, and the destructor then neither closes nor waits for
    // anything.
    if (pipe(in) != 0) return;
    std::vector<std::string> args = {"qemu-io", "-f", format, image.string()};
    // The pointers lead into the strings of args, which must outlive the exec, and execvp needs
    // the null at the end. All of it is built before the fork, so the child has only simple calls
    // left to make.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    (void)images;
    pid_ = fork();
    if (pid_ == 0) {
      // The read end becomes the child's standard input. The child also has to close its copy of
      // the write end: with that open, it would never see the end of input, and the destructor
      // would wait for it for ever.
      dup2(in[0], 0);
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      ::close(in[1]);
      execvp("qemu-io", argv.data());
      // Reached only if the exec fails. _exit ends the child at once, without running the test
      // program's own exit handlers a second time.
      _exit(122);
    }
    ::close(in[0]);
    input_ = in[1];
  }
  ~QemuIo() {
    // The order matters: closing the pipe gives qemu-io its end of input, and only then does
    // waiting for it come to an end. After the destructor the process is gone, and its locks with
    // it.
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

/// Whether /proc/locks shows an open file description lock on `file`.
bool QemuLocked(const fs::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  char id[64];
  // /proc/locks names a file by device and inode, the device numbers in hexadecimal with at least
  // two digits and the inode in decimal: major 8, minor 1, inode 1234 is "08:01:1234".
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // Both must stand in the same line. Locks made by flock or the classic fcntl calls have
    // another type word and do not count here.
    if (line.find("OFDLCK") != std::string::npos && line.find(id) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(OneUserPerDrive, ADriveThatAnotherProgramLocksIsRefusedNamingIt) {
  KESTROBEL_NEED_PROGRAMS("flock", "sleep");
  const fs::path folder = Folder();
  for (const fs::path& drive : {folder, disk_}) {
    SCOPED_TRACE(drive.string());
    // flock(1) holds the lock while its command runs; the command says when.
    int ready[2];
    // With close-on-exec, flock keeps only the copy that becomes its standard output. If it fails
    // to start, the last write end closes and the read below gives 0 instead of blocking.
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_t holder = fork();
    if (holder == 0) {
      // A process group of its own lets one kill with a negative number reach flock and its child,
      // but not the test.
      setpgid(0, 0);
      dup2(ready[1], 1);
      // The shell says "held" only once flock has the lock, then turns into sleep by exec, so no
      // third process stays behind in the group.
      execlp("flock", "flock", drive.c_str(), "sh", "-c", "echo held; exec sleep 60", nullptr);
      _exit(127);
    }
    close(ready[1]);
    char said[8] = {};
    // Blocks until the word arrives, which means that the lock is in place before the program is
    // started.
    ASSERT_GT(read(ready[0], said, sizeof said), 0) << "flock did not start";
    close(ready[0]);
    const std::string before = Contents(drive);

    ProgramResult run =
        Run({"C=" + drive.string() + (drive == disk_ ? "@1" : ""), "A=" + Floppy().string()},
            std::string(W::kToMainMenu) + kQuitUnchanged);
    // The whole group: flock and the sleep it waits for.
    kill(-holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(run.status, 75) << run.errors;
    // The exec keeps the process number of the fork, so holder is the number the message must give
    // for flock.
    EXPECT_NE(run.errors.find("another process holds a lock on it: flock (process " +
                              std::to_string(holder) + ")"),
              std::string::npos)
        << run.errors;
    // A foreign program must not be reported as a second run of this one.
    EXPECT_EQ(run.errors.find("run of kestrobel"), std::string::npos) << run.errors;
    EXPECT_EQ(Contents(drive), before);
  }
}

TEST_F(OneUserPerDrive, AnImageThatQemuHoldsIsRefused) {
  KESTROBEL_NEED_PROGRAMS("qemu-io");
  std::string before = FatImages::ReadHostFile(disk_);
  {
    QemuIo qemu(images_, disk_, "raw");
    // qemu-io takes its locks some time after the fork. Without this wait the program could open
    // the image first.
    ASSERT_TRUE(WaitUntil([&] { return QemuLocked(disk_); })) << "qemu-io took no lock";
    ProgramResult run = Run({"C=" + disk_.string() + "@1", "A=" + Floppy().string()},
                            std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
    EXPECT_EQ(run.status, 75) << run.errors;
    EXPECT_NE(run.errors.find("QEMU holds it"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("qemu-io (process " + std::to_string(qemu.pid()) + ")"),
              std::string::npos)
        << run.errors;
  }
  // Read after the inner block, when QemuIo's destructor has ended qemu-io, so a write by either
  // program would be seen.
  EXPECT_EQ(FatImages::ReadHostFile(disk_), before);
}

TEST_F(OneUserPerDrive, QemuCannotOpenAnImageWhileARunHasIt) {
  KESTROBEL_NEED_PROGRAMS("qemu-io");
  BackgroundRun run(images_,
                    {"--drive", "C=" + disk_.string(), "--drive", "A=" + Floppy().string()},
                    std::string(W::kToMainMenu) + kQuitUnchanged);
  // The run has QEMU's locks as well as its own.
  ASSERT_TRUE(run.WaitForDrives([&] { return QemuLocked(disk_); })) << run.Errors();
  // A write of the first 512 bytes, which would damage the image if qemu-io got it open. It must
  // fail on the lock.
  ProgramResult qemu = images_.Try({"qemu-io", "-f", "raw", "-c", "write 0 512", disk_.string()});
  EXPECT_NE(qemu.status, 0);
  EXPECT_NE((qemu.output + qemu.errors).find("lock"), std::string::npos)
      << qemu.output << qemu.errors;
  EXPECT_EQ(run.Finish(), 0) << run.Errors();
  // Its locks went with it.
  ProgramResult after = images_.Try({"qemu-io", "-f", "raw", "-c", "read 0 512", disk_.string()});
  // A read is enough to show that QEMU can open the image again.
  EXPECT_EQ(after.status, 0) << after.errors;
}

TEST_F(OneUserPerDrive, LocksOfThisProcessDoNotStandInItsOwnWay) {
  // QemuHolder on a descriptor ignores the locks taken through it.
  int fd = ::open(disk_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string holder;
  auto lock = DriveLock::Take(fd, DriveLock::Mode::kExclusive, DriveLock::Qemu::kTake, holder);
  ASSERT_TRUE(lock) << holder;
  // An empty string stands for no holder. The question goes through the locked descriptor itself.
  EXPECT_EQ(QemuHolder(lock->fd(), true), "");
  // A second open file of the same image is another user.
  int other = ::open(disk_.c_str(), O_RDONLY | O_CLOEXEC);
  // A second open makes a new open file description. Locks of that kind belong to the description
  // and not to the process, so those taken through fd stand in the way here.
  ASSERT_GE(other, 0);
  EXPECT_NE(QemuHolder(other, false), "");
  auto second = DriveLock::Take(other, DriveLock::Mode::kShared, DriveLock::Qemu::kProbe, holder);
  EXPECT_FALSE(second);
  // The process number alone would suggest another run, so the message has to tell the run's own
  // open file apart from one.
  EXPECT_NE(holder.find("this run has it open already"), std::string::npos) << holder;
  EXPECT_EQ(holder.find("another run of kestrobel"), std::string::npos) << holder;
}

TEST_F(OneUserPerDrive, AWriteProtectedFloppyIsOnlyRead) {
  fs::path floppy = Floppy();
  chmod(floppy.c_str(), 0444);
  std::string before = FatImages::ReadHostFile(floppy);

  ProgramResult run = Run({"C=" + disk_.string() + "@1", "A=" + floppy.string()},
                          std::string(W::kToMainMenu) + W::kInstall + W::kHelp + W::kQuit);
  EXPECT_EQ(run.status, 0) << run.errors << run.output;
  std::string screens = FatImages::ReadHostFile(Screens());
  EXPECT_NE(screens.find("Line 40 of the help."), std::string::npos);
  EXPECT_EQ(FatImages::ReadHostFile(floppy), before);
  // The floppy was only read, but Install on C: still went through to its end.
  EXPECT_EQ(images_.Get(FatImages::At(disk_, offset_), "CHECKUP.$$1"), "Installed");

  // Every change to it is a write to a read-only file.
  std::string error;
  // The last argument permits a read-only image. The call at the end of this test leaves it out
  // and is refused.
  std::unique_ptr<Volume> volume = OpenVolume(floppy.string(), error, true);
  ASSERT_TRUE(volume) << error;
  DosPath readme, other;
  ASSERT_EQ(ParseDosPath("A:\\README.TXT", readme), DosError::kNone);
  ASSERT_EQ(ParseDosPath("A:\\OTHER.TXT", other), DosError::kNone);
  std::unique_ptr<VolumeFile> file;
  ASSERT_EQ(volume->OpenRead(readme, file), DosError::kNone);
  char buffer[16];
  std::size_t got = 0;
  EXPECT_EQ(file->Read(buffer, sizeof buffer, got), DosError::kNone);
  EXPECT_EQ(std::string(buffer, got), W::Readme().substr(0, got));
  // Closed first, so that no refusal below can come from the file still being open.
  file.reset();
  std::unique_ptr<VolumeFile> created;
  EXPECT_EQ(volume->Create(other, created), DosError::kAccessDenied);
  EXPECT_EQ(volume->Create(readme, created), DosError::kAccessDenied);
  EXPECT_EQ(volume->Erase(readme), DosError::kAccessDenied);
  EXPECT_EQ(volume->Rename(readme, other), DosError::kAccessDenied);
  EXPECT_EQ(volume->SetAttributes(readme, 0x01), DosError::kAccessDenied);
  // The volume is closed before the image is compared, so that anything written on closing would
  // show as well.
  volume.reset();
  EXPECT_EQ(FatImages::ReadHostFile(floppy), before);

  // Only A: may be read-only; another letter is refused as before.
  EXPECT_FALSE(OpenVolume(floppy.string(), error));
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestrobel::test
