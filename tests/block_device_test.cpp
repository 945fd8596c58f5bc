// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Block devices as drives, tried on loop devices: a whole disk (its first FAT
// partition or @N) and a partition work as an image does, a mounted one is
// refused and left alone, and a read-only one serves as A:.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/fat_image.h"
#include "support/held_drives.h"
#include "support/run_as_nobody.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;
using W = Windows95;

/// A loop device over an image file (or a part of it), detached at the end.
class LoopDevice {
 public:
  // A failed losetup does not fail the test: device_ stays empty and why_ keeps the error text,
  // which KESTROBEL_NEED_LOOP turns into a skip. Check Path() before using the device.
  LoopDevice(const FatImages& images, const fs::path& file, std::vector<std::string> options)
      : images_(images) {
    std::vector<std::string> argv = {"losetup", "-f", "--show"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file.string());
    ProgramResult made = images.Try(argv);
    if (made.status != 0) {
      why_ = made.errors;
      return;
    }
    // losetup --show prints the chosen device and a line end, so "/dev/loop0\n" becomes
    // "/dev/loop0".
    device_ = made.output.substr(0, made.output.find('\n'));
  }
  // Detaches only what was attached. This goes through images_, so the FatImages object must
  // outlive the device; here it is a member of the fixture and the devices are locals of the test
  // bodies.
  ~LoopDevice() {
    if (!device_.empty()) images_.Try({"losetup", "-d", device_});
  }
  // A copy would detach the same device a second time, when it might already belong to someone
  // else.
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& Path() const { return device_; }
  const std::string& Why() const { return why_; }

 private:
  const FatImages& images_;
  std::string device_, why_;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would go on.
#define KESTROBEL_NEED_LOOP(loop)                                                  \
  do {                                                                             \
    if ((loop).Path().empty()) GTEST_SKIP() << "losetup failed: " << (loop).Why(); \
  } while (0)

class BlockDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also keeps the test body from running, but TearDown still runs, which is why
    // serial_ starts at -1.
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    if (access("/dev/loop-control", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    KESTROBEL_NEED_PROGRAMS("losetup", "mkfs.fat", "mcopy", "mattrib", "mtype", "fsck.fat");
    // One test at a time on loop devices: two losetup -f at once can pick the
    // same device, and the tests run in parallel processes.
    serial_ = ::open("/tmp/kestrobel-loop-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Waits until the process that holds the lock lets go. The lock ends when the descriptor is
    // closed, even by a crash, and O_CLOEXEC keeps programs started from here from holding it on.
    if (serial_ < 0 || flock(serial_, LOCK_EX) != 0) GTEST_SKIP() << "cannot lock the loop tests";
    disk_ = images_.Base() / "win95.img";
    // The result holds the byte offset of each partition; the one partition here has 32768
    // sectors, a size the partition test relies on again.
    offset_ = images_.HardDisk("win95.img", {{0x06, 32768, 16}})[0];
    c_ = FatImages::At(disk_, offset_);
    W::BootDrive(images_, c_);
    floppy_ = images_.Floppy("setup.img");
    W::SetupFloppy(images_, FatImages::At(floppy_));
  }

  // Each run gets a key file of its own, but all share one screens path, so read the screens
  // before the next run. The drive "C=/dev/loop0" becomes "--drive C=/dev/loop0". The exit status
  // is left to the caller to check.
  ProgramResult Run(const std::vector<std::string>& drives, const std::string& keys) {
    fs::path keyFile = images_.Base() / ("keys" + std::to_string(++runs_));
    std::ofstream(keyFile, std::ios::binary) << keys;
    std::vector<std::string> argv = {KESTROBEL_BINARY};
    for (const std::string& drive : drives) argv.insert(argv.end(), {"--drive", drive});
    argv.insert(argv.end(), {"--keys", keyFile.string(), "--screens", Screens().string()});
    return RunProgram(argv, images_.Environment());
  }
  fs::path Screens() const { return images_.Base() / "screens"; }

  void TearDown() override {
    // The loop devices are locals of the test body, so they are detached before this releases the
    // lock.
    if (serial_ >= 0) ::close(serial_);
  }

  int serial_ = -1;
  FatImages images_;
  fs::path disk_, floppy_;
  std::uint64_t offset_ = 0;
  std::string c_;
  int runs_ = 0;
};

TEST_F(BlockDevice, AWholeDiskAndAPartitionWorkAsImagesDo) {
  {
    // The inner scope detaches the device before the image file is checked below. The first run
    // names the bare disk and the second adds @1; the uninstall works only if both mean the same
    // partition.
    LoopDevice whole(images_, disk_, {});
    KESTROBEL_NEED_LOOP(whole);
    ProgramResult installed = Run({"C=" + whole.Path(), "A=" + floppy_.string()},
                                  std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
    ASSERT_EQ(installed.status, 0) << installed.errors << installed.output;
    ProgramResult uninstalled = Run({"C=" + whole.Path() + "@1", "A=" + floppy_.string()},
                                    std::string(W::kToMainMenu) + W::kUninstall + W::kQuit);
    ASSERT_EQ(uninstalled.status, 0) << uninstalled.errors << uninstalled.output;
  }
  EXPECT_EQ(images_.Fsck(disk_, offset_), 0);
  EXPECT_EQ(images_.Get(c_, "CHECKUP.$$1"), "Not Installed");
  EXPECT_EQ(images_.Get(c_, "AUTOEXEC.BAT"), W::kAutoexec);

  {
    // Offset and limit are in bytes: 32768 sectors of 512 make 16777216. The device then starts
    // and ends with the partition, with no partition table in view.
    LoopDevice partition(
        images_, disk_,
        {"-o", std::to_string(offset_), "--sizelimit", std::to_string(std::uint64_t{32768} * 512)});
    KESTROBEL_NEED_LOOP(partition);
    ProgramResult installed = Run({"C=" + partition.Path(), "A=" + floppy_.string()},
                                  std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
    ASSERT_EQ(installed.status, 0) << installed.errors << installed.output;
  }
  EXPECT_EQ(images_.Fsck(disk_, offset_), 0);
  EXPECT_EQ(images_.Get(c_, "CHECKUP.$$1"), "Installed");
  // The copy set aside holds the original text, so this install started from the file that the
  // uninstall had restored.
  EXPECT_EQ(images_.Get(c_, "AUTO.$$1"), W::kAutoexec);
}

/// Runs of Install with drives C: and D: on `first` and `second` of each
/// of `cases`, which name one disk: each is a usage error that names both
/// letters, and `disk` stays as it was.
void ExpectRefusedAsOneDisk(
    const std::function<ProgramResult(const std::vector<std::string>&)>& run, const fs::path& disk,
    const std::vector<std::pair<std::string, std::string>>& cases) {
  const std::string before = FatImages::ReadHostFile(disk);
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(first + " then " + second);
    ProgramResult result = run({"C=" + first, "D=" + second});
    EXPECT_EQ(result.status, 64) << result.errors;
    EXPECT_NE(result.errors.find("drive D:"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("drive C:"), std::string::npos) << result.errors;
    EXPECT_TRUE(FatImages::ReadHostFile(disk) == before) << "the disk changed";
  }
}

// A loop device and the file behind it, or a partition and its whole disk,
// are one disk: as two drives, one would change what the other shows.
TEST_F(BlockDevice, ALoopDeviceAndItsFileAreNotTwoDrives) {
  LoopDevice loop(images_, disk_, {});
  KESTROBEL_NEED_LOOP(loop);
  const std::string image = disk_.string() + "@1";
  ExpectRefusedAsOneDisk(
      [this](std::vector<std::string> drives) {
        drives.push_back("A=" + floppy_.string());
        return Run(drives, std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
      },
      disk_, {{loop.Path(), image}, {image, loop.Path()}});
}

TEST_F(BlockDevice, APartitionAndItsWholeDiskAreNotTwoDrives) {
  LoopDevice loop(images_, disk_, {"-P"});
  KESTROBEL_NEED_LOOP(loop);
  // The partition's device, where the kernel made one (and no udev its
  // device file, which is then made here).
  const std::string name = fs::path(loop.Path()).filename().string() + "p1";
  std::string partition = loop.Path() + "p1";
  const fs::path number = "/sys/block/" + name.substr(0, name.size() - 2) + "/" + name + "/dev";
  for (int i = 0; i < 50 && !fs::exists(number); ++i) usleep(20000);
  // A kernel that did not read the partition table by itself adds the
  // partitions it is told of.
  if (!fs::exists(number) && HaveProgram("partx")) images_.Try({"partx", "-a", loop.Path()});
  if (access(partition.c_str(), F_OK) != 0) {
    unsigned major = 0, minor = 0;
    char colon = 0;
    std::ifstream in(number);
    if (!(in >> major >> colon >> minor)) GTEST_SKIP() << "the kernel made no " << name;
    partition = (images_.Base() / name).string();
    if (mknod(partition.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0) {
      GTEST_SKIP() << "cannot make " << partition << ": " << std::strerror(errno);
    }
  }
  const std::string image = disk_.string() + "@1";
  ExpectRefusedAsOneDisk(
      [this](std::vector<std::string> drives) {
        drives.push_back("A=" + floppy_.string());
        return Run(drives, std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
      },
      disk_,
      {{partition, loop.Path()}, {loop.Path(), partition}, {partition, image}, {image, partition}});
}

TEST_F(BlockDevice, ASecondRunOnADeviceIsRefused) {
  LoopDevice whole(images_, disk_, {});
  KESTROBEL_NEED_LOOP(whole);
  // With a floppy of its own, the second run shares nothing but the disk with the first, so only
  // the disk can cause the refusal.
  fs::path otherFloppy = images_.Floppy("other.img");
  W::SetupFloppy(images_, FatImages::At(otherFloppy));
  BackgroundRun first(images_, {"--drive", "C=" + whole.Path(), "--drive", "A=" + floppy_.string()},
                      std::string(W::kToMainMenu) + "5\n\n");
  // Without this wait the second run could take the device first, and the wrong one would be
  // refused.
  ASSERT_TRUE(first.WaitForDrives()) << first.Errors();
  ProgramResult second = Run({"C=" + whole.Path() + "@1", "A=" + otherFloppy.string()},
                             std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
  EXPECT_EQ(second.status, 75) << second.errors;
  EXPECT_NE(second.errors.find("another run of kestrobel"), std::string::npos) << second.errors;
  EXPECT_EQ(first.Finish(), 0) << first.Errors();
  // The refused run had the install among its keys; the marker shows that it never got that far.
  EXPECT_EQ(images_.Get(c_, "CHECKUP.$$1"), "Not Installed");
}

TEST_F(BlockDevice, IsCheckedAtEveryRunAndLeavesNoNoteOfIt) {
  // A device's times do not move when it is written, so nothing can show
  // that it is as a check found it.
  LoopDevice whole(images_, disk_, {});
  KESTROBEL_NEED_LOOP(whole);
  const fs::path bin = images_.Base() / "bin", log = images_.Base() / "checks.log";
  const fs::path cache = images_.Base() / "cache";
  fs::create_directory(bin);
  const char* path = std::getenv("PATH");
  const std::string realPath = std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
  std::ofstream(bin / "fsck.fat") << "#!/bin/sh\necho checked >> '" << log.string() << "'\nPATH='"
                                  << realPath << "'\nexec fsck.fat \"$@\"\n";
  fs::permissions(bin / "fsck.fat", fs::perms::owner_all);
  std::vector<std::string> environment = {"PATH=" + bin.string() + ":" + realPath,
                                          "XDG_CACHE_HOME=" + cache.string()};
  std::string checks;
  for (int run = 1; run <= 2; ++run) {
    ProgramResult status =
        RunProgram({KESTROBEL_BINARY, "--status", "--drive", "C=" + whole.Path()}, environment);
    ASSERT_LE(status.status, 1) << status.errors;
    checks += "checked\n";
    EXPECT_EQ(FatImages::ReadHostFile(log), checks);
  }
  EXPECT_FALSE(fs::exists(cache / "kestrobel"));
}

TEST_F(BlockDevice, AMountedDeviceIsRefusedNamingTheMount) {
  KESTROBEL_NEED_PROGRAMS("mke2fs");
  // Any file system the kernel here can mount will do: the refusal comes
  // before the program looks inside.
  fs::path image = images_.Base() / "mounted.img";
  std::ofstream(image).close();
  fs::resize_file(image, 8 * 1024 * 1024);
  // -F is needed because the target is a plain file, not a block device.
  images_.Must({"mke2fs", "-q", "-F", image.string()});
  LoopDevice device(images_, image, {});
  KESTROBEL_NEED_LOOP(device);
  // The kernel's mount tables write a space as \040, so this name checks that the message shows
  // the path in its plain form.
  fs::path point = images_.Base() / "mount point";
  fs::create_directory(point);
  if (mount(device.Path().c_str(), point.c_str(), "ext2", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount ext2 here: " << std::strerror(errno);
  }
  // Declared after the loop device and so destroyed before it: the file system is unmounted first,
  // then the device detached, also when the test ends early.
  struct Unmount {
    fs::path point;
    ~Unmount() { umount2(point.c_str(), MNT_DETACH); }
  } unmount{point};
  // Read after mounting, since the mount itself may write to the image.
  std::string before = FatImages::ReadHostFile(image);
  ProgramResult run = Run({"C=" + device.Path(), "A=" + floppy_.string()},
                          std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
  EXPECT_EQ(run.status, 75) << run.errors;
  EXPECT_NE(run.errors.find("mounted on " + point.string()), std::string::npos) << run.errors;
  EXPECT_EQ(FatImages::ReadHostFile(image), before);
}

TEST_F(BlockDevice, AReadOnlyDeviceServesAsAAndNowhereElse) {
  std::string before = FatImages::ReadHostFile(floppy_);
  LoopDevice floppy(images_, floppy_, {"-r"});
  KESTROBEL_NEED_LOOP(floppy);
  ProgramResult run = Run({"C=" + disk_.string(), "A=" + floppy.Path()},
                          std::string(W::kToMainMenu) + W::kInstall + W::kHelp + W::kQuit);
  EXPECT_EQ(run.status, 0) << run.errors << run.output;
  EXPECT_NE(FatImages::ReadHostFile(Screens()).find("Line 40 of the help."), std::string::npos);
  EXPECT_EQ(FatImages::ReadHostFile(floppy_), before);

  // A: on a copy: the floppy itself and its loop device are one disk.
  const fs::path copy = images_.Base() / "copy.img";
  fs::copy_file(floppy_, copy);
  ProgramResult asBoot =
      Run({"C=" + floppy.Path(), "A=" + copy.string()}, std::string(W::kToMainMenu) + W::kQuit);
  EXPECT_EQ(asBoot.status, 64);
  EXPECT_NE(asBoot.errors.find("read-only"), std::string::npos) << asBoot.errors;
}

// A device this user may not open is a matter of permission, not read-only
// media, and the message says who may open it.
TEST_F(BlockDevice, ADeviceThisUserMayNotOpenIsAPermissionProblem) {
  // Otherwise the runs below would fail for want of the program, not of the device.
  if (!NobodyMay({{KESTROBEL_BINARY, X_OK}}))
    GTEST_SKIP() << "the user nobody cannot run the program";
  LoopDevice whole(images_, disk_, {});
  KESTROBEL_NEED_LOOP(whole);
  // Owner and group root with mode 0660 shut out nobody, whatever the system had set on the
  // device.
  ASSERT_EQ(chmod(whole.Path().c_str(), 0660), 0);
  ASSERT_EQ(chown(whole.Path().c_str(), 0, 0), 0);
  const std::string before = FatImages::ReadHostFile(disk_);
  // Both a normal run and --status must give the same report. Any user can open /dev/null, so keys
  // and screens cannot be what is denied.
  const std::vector<std::vector<std::string>> runs = {
      {KESTROBEL_BINARY, "--drive", "C=" + whole.Path(), "--keys", "/dev/null", "--screens",
       "/dev/null"},
      {KESTROBEL_BINARY, "--status", "--drive", "C=" + whole.Path()},
  };
  for (const std::vector<std::string>& argv : runs) {
    SCOPED_TRACE(argv[1]);
    ProgramResult run = RunAsNobody(argv, images_.Environment());
    EXPECT_EQ(run.status, 77) << run.errors;
    EXPECT_NE(run.errors.find(whole.Path()), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("Permission denied"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("or root, may use it"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("read-only"), std::string::npos) << run.errors;
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole disk images.
  EXPECT_TRUE(FatImages::ReadHostFile(disk_) == before);
}

}  // namespace
}  // namespace kestrobel::test
