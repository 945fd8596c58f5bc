// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Virtual machines' disks (VHD, VDI, VMDK, qcow2) as drives: reached through
// QEMU's storage daemon, left sound and in their own format, and no daemon or
// export outlives the run, however it ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/run_program.h"
#include "dos/dos_path.h"
#include "drives/open_volume.h"
#include "drives/qemu_export.h"
#include "support/fat_image.h"
#include "support/held_drives.h"
#include "support/run_as_nobody.h"
#include "support/strace.h"
#include "support/win95_disk_check.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;
using W = Windows95;

constexpr std::uint64_t kVhdBlock = 2 * 1024 * 1024;  // qemu-img's dynamic VHD block

/// What `qemu-img info` says the format of an image is.
std::string FormatOf(const FatImages& images, const fs::path& image) {
  std::string json = images.Must({"qemu-img", "info", "--output=json", image.string()}).output;
  std::size_t at = json.find("\"format\": \"");
  if (at == std::string::npos) return "";
  at += 11;
  return json.substr(at, json.find('"', at) - at);
}

/// Whether this machine lets this user mount FUSE file systems, found out
/// without the program's own code: /dev/fuse opens for reading and writing,
/// and a user other than root has fusermount3, which mounts for it.
bool FuseUsable(std::string& why) {
  int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) {
    why = std::string("/dev/fuse: ") + std::strerror(errno);
    return false;
  }
  ::close(fuse);
  if (geteuid() == 0) return true;
  const char* path = std::getenv("PATH");
  std::istringstream folders(std::string(path ? path : "") + ":/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    struct stat st {};
    if (!folder.empty() && stat((folder + "/fusermount3").c_str(), &st) == 0 &&
        (st.st_mode & S_ISUID)) {
      return true;
    }
  }
  why = "no setuid fusermount3";
  return false;
}

/// The pids of the storage daemons whose command line names `text`.
std::vector<pid_t> DaemonsNaming(const std::string& text) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read by hand: the process may end while it is read.
    std::string line;
    int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
      line.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (line.find("qemu-storage-daemon") != std::string::npos &&
        line.find(text) != std::string::npos) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

/// Whether anything is mounted at or below `folder`.
bool MountedBelow(const fs::path& folder) {
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, number, root, point;
    fields >> id >> parent >> number >> root >> point;
    if (point.rfind(folder.string(), 0) == 0) return true;
  }
  return false;
}

bool HasExportFolder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("kestrobel-qemu-", 0) == 0) return true;
  }
  return false;
}

/// A virtual machine disk format as qemu-img makes it.
struct VmFormat {
  const char* format;  // qemu-img's name
  const char* options;
  const char* extension;
  bool checkable;  // qemu-img check knows the format
};
const VmFormat kVmFormats[] = {
    {"vpc", "subformat=dynamic", "vhd", false},
    {"vdi", "", "vdi", true},
    {"vmdk", "", "vmdk", true},
    {"qcow2", "", "qcow2", true},
};

/// Runs of the program on images that need QEMU's FUSE exports; skipped
/// where the machine lacks the tools or FUSE.
class QemuExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mattrib", "mtype", "fsck.fat", "qemu-img",
                            "qemu-storage-daemon");
    if (std::string why; !FuseUsable(why)) {
      GTEST_SKIP() << "FUSE is not usable here: " << why;
    }
  }

  /// The raw disk `raw` in another format.
  fs::path Convert(const fs::path& raw, const std::string& format, const std::string& name,
                   const std::string& options = "") {
    fs::path image = images_.Base() / name;
    std::vector<std::string> argv = {"qemu-img", "convert", "-f", "raw", "-O", format};
    if (!options.empty()) argv.insert(argv.end(), {"-o", options});
    argv.insert(argv.end(), {raw.string(), image.string()});
    images_.Must(argv);
    return image;
  }

  /// The disk of `image` as raw bytes, in a file of its own.
  fs::path RawView(const fs::path& image, const std::string& name = "view.raw") {
    fs::path view = images_.Base() / name;
    fs::remove(view);
    images_.Must({"qemu-img", "convert", "-O", "raw", image.string(), view.string()});
    return view;
  }

  /// That `image` is still in `format` and, where qemu-img can check it, sound.
  void ExpectFormatAndSound(const fs::path& image, const VmFormat& format) {
    EXPECT_EQ(FormatOf(images_, image), format.format);
    if (format.checkable) {
      ProgramResult check = images_.Try({"qemu-img", "check", image.string()});
      EXPECT_EQ(check.status, 0) << check.output << check.errors;
    }
  }

  ProgramResult Run(const std::vector<std::string>& drives, const std::string& keys,
                    std::vector<std::string> environment = {}) {
    fs::path keyFile = images_.Base() / ("keys" + std::to_string(++runs_));
    std::ofstream(keyFile, std::ios::binary) << keys;
    std::vector<std::string> argv = {KESTROBEL_BINARY};
    for (const std::string& drive : drives) argv.insert(argv.end(), {"--drive", drive});
    argv.insert(argv.end(),
                {"--keys", keyFile.string(), "--screens", (images_.Base() / "screens").string()});
    if (environment.empty()) environment = images_.Environment();
    return RunProgram(argv, environment);
  }

  /// The tests' environment with a qemu-storage-daemon of the shell text
  /// `script` ahead of the real one on the PATH.
  std::vector<std::string> WithDaemon(const std::string& script) {
    const fs::path wrappers = images_.Base() / "wrappers";
    fs::create_directories(wrappers);
    std::ofstream(wrappers / "qemu-storage-daemon") << "#!/bin/sh\n" << script;
    fs::permissions(wrappers / "qemu-storage-daemon", fs::perms::owner_all);
    std::vector<std::string> environment;
    for (const std::string& entry : images_.Environment()) {
      environment.push_back(entry.rfind("PATH=", 0) == 0
                                ? "PATH=" + wrappers.string() + ":" + entry.substr(5)
                                : entry);
    }
    return environment;
  }

  FatImages images_;
  int runs_ = 0;
};

/// The blocks of `block` bytes in which any of `views` differs from
/// `pristine` (what lies past the end of one reads as nothing).
std::uint64_t BlocksChanged(const std::string& pristine, const std::vector<std::string>& views,
                            std::uint64_t block) {
  auto part = [block](const std::string& bytes, std::uint64_t at) {
    return at < bytes.size() ? std::string_view(bytes).substr(at, block) : std::string_view();
  };
  std::uint64_t size = pristine.size();
  for (const std::string& view : views) size = std::max<std::uint64_t>(size, view.size());
  std::uint64_t changed = 0;
  for (std::uint64_t at = 0; at < size; at += block) {
    for (const std::string& view : views) {
      if (part(view, at) != part(pristine, at)) {
        ++changed;
        break;
      }
    }
  }
  return changed;
}

/// Whether a VHD's footer (its last 512 bytes) says it is a dynamic disk.
bool IsDynamicVhd(const fs::path& image) {
  std::string bytes = FatImages::ReadHostFile(image);
  if (bytes.size() < 512) return false;
  std::string footer = bytes.substr(bytes.size() - 512);
  return footer.compare(0, 8, "conectix") == 0 && footer[60] == 0 && footer[61] == 0 &&
         footer[62] == 0 && footer[63] == 3;
}

class VmDisk : public QemuExportTest {
 protected:
  void SetUp() override {
    QemuExportTest::SetUp();
    if (IsSkipped()) return;
    raw_ = images_.Base() / "win95.img";
    offset_ = images_.HardDisk("win95.img", {{0x06, 65536, 16}})[0];
    W::BootDrive(images_, FatImages::At(raw_, offset_));
    floppy_ = images_.Floppy("setup.img");
    W::SetupFloppy(images_, FatImages::At(floppy_));
  }

  /// The raw disk in another format.
  fs::path Convert(const std::string& format, const std::string& name,
                   const std::string& options = "") {
    return QemuExportTest::Convert(raw_, format, name, options);
  }

  fs::path raw_, floppy_;
  std::uint64_t offset_ = 0;
};

TEST_F(VmDisk, InstallHelpAndUninstallLeaveEachFormatSoundAndItsOwn) {
  const std::string pristine = FatImages::ReadHostFile(raw_);
  for (const VmFormat& c : kVmFormats) {
    SCOPED_TRACE(c.format);
    fs::path image = Convert(c.format, std::string("win95.") + c.extension, c.options);
    const std::uint64_t sizeBefore = fs::file_size(image);
    auto expectSound = [&] {
      ExpectFormatAndSound(image, c);
      fs::path view = RawView(image);
      EXPECT_EQ(images_.Fsck(view, offset_), 0);
      return view;
    };

    ProgramResult installed = Run({"C=" + image.string(), "A=" + floppy_.string()},
                                  std::string(W::kToMainMenu) + W::kInstall + W::kHelp + W::kQuit);
    ASSERT_EQ(installed.status, 0) << installed.errors << installed.output;
    fs::path view = expectSound();
    std::string c_ = FatImages::At(view, offset_);
    EXPECT_EQ(images_.Get(c_, "CHECKUP.$$1"), "Installed");
    EXPECT_EQ(images_.Get(c_, "AUTO.$$1"), W::kAutoexec);
    EXPECT_NE(images_.Get(c_, "AUTOEXEC.BAT").value_or("").find("goto %config%"),
              std::string::npos);
    EXPECT_EQ(images_.Get(c_, "README.TXT"), std::nullopt);
    if (std::string(c.format) == "vpc") {
      // Dynamic still: the file grew by the blocks that took new data, each
      // with its sector bitmap, and no more.
      std::string after = FatImages::ReadHostFile(view);
      std::uint64_t touched = BlocksChanged(pristine, {after}, kVhdBlock);
      EXPECT_LE(fs::file_size(image), sizeBefore + touched * (kVhdBlock + 512));
      EXPECT_LT(fs::file_size(image), after.size());
    }

    ProgramResult uninstalled = Run({"C=" + image.string(), "A=" + floppy_.string()},
                                    std::string(W::kToMainMenu) + W::kUninstall + W::kQuit);
    ASSERT_EQ(uninstalled.status, 0) << uninstalled.errors << uninstalled.output;
    view = expectSound();
    c_ = FatImages::At(view, offset_);
    EXPECT_EQ(images_.Get(c_, "MSDOS.SYS"), W::kMsdos);
    EXPECT_EQ(images_.Get(c_, "CONFIG.SYS"), W::kConfig);
    EXPECT_EQ(images_.Get(c_, "AUTOEXEC.BAT"), W::kAutoexec);
    EXPECT_EQ(images_.Get(c_, "CHECKUP.$$1"), "Not Installed");
  }
}

TEST_F(VmDisk, TheFormatIsToldByTheContentNotTheName) {
  // A fixed VHD is the raw disk with a footer behind it, and is used as it is.
  struct Case {
    const char* format;
    const char* options;
    ImageFormat detected;
  };
  const Case cases[] = {
      {"raw", "", ImageFormat::kRaw},
      {"vpc", "subformat=fixed", ImageFormat::kRaw},
      {"vpc", "subformat=dynamic", ImageFormat::kVhd},
      {"vhdx", "", ImageFormat::kVhdx},
      {"vdi", "", ImageFormat::kVdi},
      {"vmdk", "", ImageFormat::kVmdk},
      {"vmdk", "subformat=monolithicFlat", ImageFormat::kVmdk},
      {"qcow", "", ImageFormat::kQcow},
      {"qcow2", "", ImageFormat::kQcow2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.options);
    // Every one named like a raw image.
    fs::path image = Convert(c.format, "disk" + std::to_string(++n) + ".img", c.options);
    int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DetectImageFormat(fd), c.detected);
    ::close(fd);
    std::string error;
    std::unique_ptr<Volume> volume = OpenVolume(image.string(), error);
    ASSERT_TRUE(volume) << error;
    DosPath msdos;
    ASSERT_EQ(ParseDosPath("C:\\MSDOS.SYS", msdos), DosError::kNone);
    std::string stored;
    EXPECT_EQ(volume->Find(msdos, stored), DosError::kNone);
    EXPECT_EQ(stored, "MSDOS.SYS");
  }
  // A raw image named like a qcow2 one is raw.
  fs::path misnamed = images_.Base() / "raw.qcow2";
  fs::copy_file(raw_, misnamed);
  std::string error;
  EXPECT_TRUE(OpenVolume(misnamed.string(), error)) << error;
}

TEST_F(VmDisk, ADifferencingVhdIsRefusedRatherThanShownWithoutItsParent) {
  // QEMU reads a differencing VHD as a dynamic one with no parent: the blocks
  // that only the parent holds would read as zeros.
  fs::path image = Convert("vpc", "child.vhd", "subformat=dynamic");
  std::string bytes = FatImages::ReadHostFile(image);
  auto retype = [&bytes](std::size_t footer) {
    bytes[footer + 63] = 4;  // disk type: differencing
    for (int i = 64; i < 68; ++i) bytes[footer + i] = 0;
    std::uint32_t sum = 0;
    for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(bytes[footer + i]);
    sum = ~sum;
    for (int i = 0; i < 4; ++i) bytes[footer + 64 + i] = static_cast<char>(sum >> (24 - 8 * i));
  };
  retype(0);
  retype(bytes.size() - 512);
  std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;

  ProgramResult run = Run({"C=" + image.string(), "A=" + floppy_.string()},
                          std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
  EXPECT_EQ(run.status, 64);
  EXPECT_NE(run.errors.find("differencing VHD"), std::string::npos) << run.errors;
  EXPECT_EQ(FatImages::ReadHostFile(image), bytes);
}

/// A VMDK descriptor of a flat disk of `sectors` made of `extents` lines.
std::string Descriptor(const std::vector<std::string>& extents) {
  std::string text =
      "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n"
      "createType=\"monolithicFlat\"\n\n# Extent description\n";
  for (const std::string& extent : extents) text += extent + "\n";
  return text + "\nddb.adapterType = \"ide\"\n";
}

std::string FlatExtent(std::uint64_t bytes, const std::string& name, std::uint64_t offset = 0) {
  return "RW " + std::to_string(bytes / 512) + " FLAT \"" + name + "\" " + std::to_string(offset);
}

// A disk that names a file outside its folder, a device, a network or json:
// backing, or an external data file would let QEMU read and write there.
// Each is refused before QEMU opens anything, by what its header says.
TEST_F(VmDisk, ADiskThatReachesBeyondItsFolderIsRefusedAndNothingOutsideChanges) {
  const fs::path folder = images_.Base() / "vm";
  fs::create_directory(folder);
  // The victim holds the disk too, so that a disk that reaches it would work.
  const fs::path victim = images_.Base() / "victim.img";
  fs::copy_file(raw_, victim);
  const std::uint64_t size = fs::file_size(raw_);
  const std::string sizeArgument = std::to_string(size);
  auto write = [](const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
  };
  auto qcow2 = [&](const std::string& name, std::vector<std::string> options) {
    fs::path image = folder / name;
    std::vector<std::string> argv = {"qemu-img", "create", "-q", "-f", "qcow2"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {image.string(), sizeArgument});
    images_.Must(argv);
    return image;
  };
  // A monolithic sparse VMDK whose embedded descriptor stands for the disk.
  auto sparseWithDescriptor = [&](const std::string& name, const std::string& extent) {
    fs::path image = Convert("vmdk", "vm/" + name);
    std::string bytes = FatImages::ReadHostFile(image);
    for (int i = 12; i < 20; ++i) bytes[i] = 0;  // capacity: none of its own
    std::string text = Descriptor({extent});
    std::uint64_t at = 0;
    for (int i = 0; i < 8; ++i)
      at |= std::uint64_t{static_cast<unsigned char>(bytes[28 + i])} << 8 * i;
    at *= 512;
    EXPECT_GT(at, 0u);
    bytes.replace(at, text.size() + 1, text + '\0');
    return write(image, bytes);
  };
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    std::string named;  // what the message must name
  };
  const std::string link = (folder / "link.img").string();
  const Case cases[] = {
      {"a flat extent outside, by absolute path",
       [&] { return write(folder / "abs.vmdk", Descriptor({FlatExtent(size, victim.string())})); },
       victim.string()},
      {"a flat extent outside, by a relative path",
       [&] { return write(folder / "rel.vmdk", Descriptor({FlatExtent(size, "../victim.img")})); },
       "../victim.img"},
      {"a flat extent through a symlink in the folder",
       [&] {
         fs::create_symlink(victim, link);
         return write(folder / "link.vmdk", Descriptor({FlatExtent(size, "link.img")}));
       },
       "link.img"},
      {"a device as an extent",
       [&] { return write(folder / "dev.vmdk", Descriptor({FlatExtent(size, "/dev/null")})); },
       "/dev/null"},
      {"a second extent on an unrelated file",
       [&] {
         fs::copy_file(raw_, folder / "first.img");
         return write(folder / "two.vmdk",
                      Descriptor({FlatExtent(size / 2, "first.img"),
                                  FlatExtent(size / 2, victim.string(), size / 2 / 512)}));
       },
       victim.string()},
      {"an extent line split over lines",
       [&] {
         return write(folder / "split.vmdk", Descriptor({"RW\n" + std::to_string(size / 512) +
                                                         "\nFLAT\n\"" + victim.string() + "\" 0"}));
       },
       victim.string()},
      {"a sparse VMDK whose own descriptor names a file outside",
       [&] { return sparseWithDescriptor("sparse.vmdk", FlatExtent(size, victim.string())); },
       victim.string()},
      {"a qcow2 with an external data file",
       [&] {
         return qcow2("data.qcow2", {"-o", "data_file=" + victim.string()});
       },
       "external data file"},
      {"a qcow2 backing file outside",
       [&] {
         return qcow2("out.qcow2", {"-b", victim.string(), "-F", "raw"});
       },
       victim.string()},
      {"a json: backing",
       [&] {
         return qcow2("json.qcow2",
                      {"-u", "-b",
                       "json:{\"driver\":\"raw\",\"file\":{\"driver\":\"file\",\"filename\":\"" +
                           victim.string() + "\"}}",
                       "-F", "raw"});
       },
       "json:"},
      {"a network backing",
       [&] {
         return qcow2("nbd.qcow2", {"-u", "-b", "nbd://127.0.0.1:9/disk", "-F", "raw"});
       },
       "nbd://127.0.0.1:9/disk"},
      {"a backing loop",
       [&] {
         qcow2("loop-a.qcow2", {"-u", "-b", "loop-b.qcow2", "-F", "qcow2"});
         qcow2("loop-b.qcow2", {"-u", "-b", "loop-a.qcow2", "-F", "qcow2"});
         return folder / "loop-a.qcow2";
       },
       "backing loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path image = c.make();
    ASSERT_FALSE(HasFatalFailure());
    // Made, qemu-img may have written the victim (as the data file): from
    // here on nothing may.
    const std::string victimBytes = FatImages::ReadHostFile(victim);
    const std::string imageBytes = FatImages::ReadHostFile(image);
    for (const char* action : {"--status", "--install"}) {
      SCOPED_TRACE(action);
      ProgramResult run;
      if (std::string(action) == "--status") {
        run = RunProgram({KESTROBEL_BINARY, "--status", "--drive", "C=" + image.string()},
                         images_.Environment());
      } else {
        run = Run({"C=" + image.string(), "A=" + floppy_.string()},
                  std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
      }
      EXPECT_EQ(run.status, 64) << run.errors;
      EXPECT_NE(run.errors.find(c.named), std::string::npos) << run.errors;
      EXPECT_TRUE(FatImages::ReadHostFile(victim) == victimBytes) << "the file outside changed";
      EXPECT_TRUE(FatImages::ReadHostFile(image) == imageBytes) << "the image changed";
    }
  }
}

// What QEMU would open otherwise than the program checked it, or could read
// but not change, is refused by --status as by Install, for what it is.
TEST_F(VmDisk, ADiskQemuCouldNotChangeAsCheckedIsRefusedByStatusAsByInstall) {
  const std::uint64_t size = fs::file_size(raw_);
  auto write = [](const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
  };
  const fs::path half = images_.Base() / "half.img";
  fs::copy_file(raw_, half);
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    std::string named;  // what the message must name
  };
  const Case cases[] = {
      {"a streamOptimized VMDK",
       [&] { return Convert("vmdk", "stream.vmdk", "subformat=streamOptimized"); },
       "streamOptimized"},
      {"two extents on one file by one name",
       [&] {
         return write(images_.Base() / "twice.vmdk",
                      Descriptor({FlatExtent(size / 2, "half.img"),
                                  FlatExtent(size / 2, "half.img", size / 2 / 512)}));
       },
       "'half.img' twice"},
      {"two extents on one file by two names",
       [&] {
         fs::create_hard_link(half, images_.Base() / "again.img");
         return write(images_.Base() / "again.vmdk",
                      Descriptor({FlatExtent(size / 2, "half.img"),
                                  FlatExtent(size / 2, "again.img", size / 2 / 512)}));
       },
       "'half.img' and 'again.img' are one file"},
      {"an extent beside, named by its absolute path",
       [&] {
         return write(images_.Base() / "absolute.vmdk",
                      Descriptor({FlatExtent(size, half.string())}));
       },
       "absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = c.make();
    const std::string imageBytes = FatImages::ReadHostFile(image);
    const std::string halfBytes = FatImages::ReadHostFile(half);
    ProgramResult status = RunProgram(
        {KESTROBEL_BINARY, "--status", "--drive", "C=" + image.string()}, images_.Environment());
    ProgramResult install = Run({"C=" + image.string(), "A=" + floppy_.string()},
                                std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
    for (const ProgramResult* run : {&status, &install}) {
      EXPECT_EQ(run->status, 64) << run->errors;
      EXPECT_NE(run->errors.find(c.named), std::string::npos) << run->errors;
    }
    EXPECT_TRUE(FatImages::ReadHostFile(image) == imageBytes) << "the image changed";
    EXPECT_TRUE(FatImages::ReadHostFile(half) == halfBytes) << "the extent changed";
  }
}

/// The bytes of each file in `folder`, by name.
std::map<std::string, std::string> FolderBytes(const fs::path& folder) {
  std::map<std::string, std::string> bytes;
  for (const auto& entry : fs::directory_iterator(folder)) {
    bytes[entry.path().filename().string()] = FatImages::ReadHostFile(entry.path());
  }
  return bytes;
}

/// Sets the bits `bits` of the big-endian 64-bit field at `at` of `file`.
void SetBits(const fs::path& file, std::size_t at, std::uint64_t bits) {
  std::fstream image(file, std::ios::binary | std::ios::in | std::ios::out);
  unsigned char field[8] = {};
  image.seekg(static_cast<std::streamoff>(at));
  image.read(reinterpret_cast<char*>(field), 8);
  for (int i = 0; i < 8; ++i) field[i] |= static_cast<unsigned char>(bits >> (56 - 8 * i));
  image.seekp(static_cast<std::streamoff>(at));
  image.write(reinterpret_cast<const char*>(field), 8);
}

// --status and --dry-run only read: no byte of any file of the disk
// changes, not even where QEMU would mend or tidy the image as it opens it
// for writing (a qcow2's dirty bit, its unknown autoclear bits).
TEST_F(VmDisk, LookingLeavesEveryFileOfTheDiskAsItWas) {
  constexpr std::size_t kIncompatible = 72, kAutoclear = 88;
  struct Case {
    const char* what;
    const char* format;
    const char* options;
    const char* name;
    std::function<void(const fs::path&)> spoil;  // what is done to the image after
    const char* said;                            // what --status must say of it
  };
  const Case cases[] = {
      {"a dynamic VHD", "vpc", "subformat=dynamic", "disk.vhd", nullptr, nullptr},
      {"a VDI", "vdi", "", "disk.vdi", nullptr, nullptr},
      {"a sparse VMDK", "vmdk", "", "disk.vmdk", nullptr, nullptr},
      {"a flat VMDK", "vmdk", "subformat=monolithicFlat", "disk.vmdk", nullptr, nullptr},
      {"a qcow2", "qcow2", "", "disk.qcow2", nullptr, nullptr},
      {"a dirty qcow2", "qcow2", "", "disk.qcow2",
       [](const fs::path& image) { SetBits(image, kIncompatible, 1); }, "dirty bit is set"},
      {"a qcow2 with unknown autoclear bits", "qcow2", "", "disk.qcow2",
       [](const fs::path& image) { SetBits(image, kAutoclear, std::uint64_t{1} << 40); }, nullptr},
      {"a qcow2 over a dirty qcow2", "qcow2", "", "base.qcow2",
       [this](const fs::path& base) {
         SetBits(base, kIncompatible, 1);
         images_.Must({"qemu-img", "create", "-q", "-f", "qcow2", "-u", "-b", "base.qcow2", "-F",
                       "qcow2", (base.parent_path() / "disk.qcow2").string(),
                       std::to_string(fs::file_size(raw_))});
       },
       "dirty bit is set"},
  };
  const fs::path keys = images_.Base() / "look-keys";
  std::ofstream(keys, std::ios::binary) << W::kToMainMenu << W::kInstall << W::kQuit;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = "look" + std::to_string(++n);
    fs::create_directory(images_.Base() / folder);
    fs::path image = Convert(c.format, folder + "/" + c.name, c.options);
    if (c.spoil) c.spoil(image);
    image = image.parent_path() / ("disk." + image.extension().string().substr(1));
    const auto before = FolderBytes(image.parent_path());
    ProgramResult status = RunProgram(
        {KESTROBEL_BINARY, "--status", "--drive", "C=" + image.string()}, images_.Environment());
    EXPECT_EQ(status.status, 0) << status.errors << status.output;
    if (c.said) {
      EXPECT_NE(status.output.find(c.said), std::string::npos) << status.output;
    }
    EXPECT_EQ(status.output.find("medium: read-only"), std::string::npos) << status.output;
    ProgramResult dry = RunProgram({KESTROBEL_BINARY, "--dry-run", "--drive", "C=" + image.string(),
                                    "--drive", "A=" + floppy_.string(), "--keys", keys.string(),
                                    "--screens", (images_.Base() / "screens").string()},
                                   images_.Environment());
    EXPECT_EQ(dry.status, 0) << dry.errors << dry.output;
    EXPECT_TRUE(FolderBytes(image.parent_path()) == before) << "a file of the disk changed";
  }
}

// A backing file or an extent of one drive's disk is part of that drive:
// as a drive of its own, its changes would show through the other, or
// QEMU's own locks would be taken for another program's. In either order,
// that is a usage error that names both letters.
TEST_F(VmDisk, ALayerOfOneDriveIsNoDriveOfItsOwn) {
  const fs::path base = images_.Base() / "base.img";
  fs::copy_file(raw_, base);
  const fs::path top = images_.Base() / "top.qcow2";
  images_.Must(
      {"qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.img", "-F", "raw", top.string()});
  const fs::path flat = Convert("vmdk", "flat.vmdk", "subformat=monolithicFlat");
  const fs::path extent = images_.Base() / "flat-flat.vmdk";
  const std::pair<fs::path, fs::path> cases[] = {
      {base, top}, {top, base}, {flat, extent}, {extent, flat}};
  auto disks = [&] {
    std::vector<std::string> bytes;
    for (const fs::path& file : {base, top, flat, extent}) {
      bytes.push_back(FatImages::ReadHostFile(file));
    }
    return bytes;
  };
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(first.filename().string() + " then " + second.filename().string());
    const auto before = disks();
    for (const char* action : {"--status", "--install"}) {
      SCOPED_TRACE(action);
      std::vector<std::string> drives = {"C=" + first.string() + "@1",
                                         "D=" + second.string() + "@1"};
      ProgramResult run;
      if (std::string(action) == "--status") {
        run = RunProgram({KESTROBEL_BINARY, "--status", "--drive", drives[0], "--drive", drives[1]},
                         images_.Environment());
      } else {
        drives.push_back("A=" + floppy_.string());
        run = Run(drives, std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
      }
      EXPECT_EQ(run.status, 64) << run.errors;
      EXPECT_NE(run.errors.find("drive C:"), std::string::npos) << run.errors;
      EXPECT_NE(run.errors.find("drive D:"), std::string::npos) << run.errors;
    }
    EXPECT_TRUE(disks() == before) << "a file of the disks changed";
  }
}

// Beside the overlay, in its folder or below, a backing file is read and
// never written.
TEST_F(VmDisk, AQcow2OverABackingFileBesideItWorksAndLeavesTheBackingFileAsItWas) {
  fs::create_directory(images_.Base() / "base");
  fs::path base = Convert("qcow2", "base/win95.qcow2");
  fs::path rawBase = images_.Base() / "win95-base.img";
  fs::copy_file(raw_, rawBase);
  struct Case {
    fs::path backing;
    const char* format;
    const char* named;  // as the overlay names it
  };
  const Case cases[] = {{base, "qcow2", "base/win95.qcow2"}, {rawBase, "raw", "win95-base.img"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const std::string before = FatImages::ReadHostFile(c.backing);
    fs::path overlay = images_.Base() / ("overlay" + std::to_string(++n) + ".qcow2");
    images_.Must({"qemu-img", "create", "-q", "-f", "qcow2", "-b", c.named, "-F", c.format,
                  overlay.string()});
    ProgramResult installed = Run({"C=" + overlay.string(), "A=" + floppy_.string()},
                                  std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
    ASSERT_EQ(installed.status, 0) << installed.errors << installed.output;
    EXPECT_TRUE(FatImages::ReadHostFile(c.backing) == before) << "the backing file changed";
    ProgramResult check = images_.Try({"qemu-img", "check", overlay.string()});
    EXPECT_EQ(check.status, 0) << check.output << check.errors;
    fs::path view = RawView(overlay);
    EXPECT_EQ(images_.Fsck(view, offset_), 0);
    EXPECT_EQ(images_.Get(FatImages::At(view, offset_), "CHECKUP.$$1"), "Installed");
  }
}

// A VMDK's extent or a qcow2's backing file swapped for a link to a file
// outside, after the program checked it and before QEMU opens it (by a
// stand-in daemon that swaps first): QEMU still reads and writes the file
// that was checked, and nothing outside.
TEST_F(VmDisk, AFileSwappedForALinkAfterItsCheckIsNeitherReadNorWritten) {
  const std::string daemon = FindInPath("qemu-storage-daemon", CallersPath());
  ASSERT_FALSE(daemon.empty());
  const fs::path rawBase = images_.Base() / "base.img";
  fs::copy_file(raw_, rawBase);
  struct Case {
    const char* what;
    fs::path image;
    fs::path swapped;  // the file the stand-in swaps for a link
  };
  const fs::path flat = Convert("vmdk", "flat.vmdk", "subformat=monolithicFlat");
  const fs::path overlay = images_.Base() / "over.qcow2";
  images_.Must(
      {"qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.img", "-F", "raw", overlay.string()});
  const Case cases[] = {
      {"a VMDK's flat extent", flat, images_.Base() / "flat-flat.vmdk"},
      {"a qcow2's backing file", overlay, rawBase},
  };
  // Read, a disk of zeros would fail the run; written, a disk like the
  // real one would change.
  const fs::path zeros = images_.Base() / "zeros.img";
  std::ofstream(zeros, std::ios::binary) << std::string(fs::file_size(raw_), '\0');
  const fs::path copy = images_.Base() / "copy.img";
  fs::copy_file(raw_, copy);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fs::exists(c.swapped));
    const fs::path kept = c.swapped.string() + ".kept";
    for (const char* action : {"--status", "--dry-run", "--install"}) {
      SCOPED_TRACE(action);
      const fs::path victim = std::string(action) == "--install" ? copy : zeros;
      const std::string victimBytes = FatImages::ReadHostFile(victim);
      const std::vector<std::string> environment = WithDaemon(
          "mv '" + c.swapped.string() + "' '" + kept.string() + "'\nln -s '" + victim.string() +
          "' '" + c.swapped.string() + "'\nexec '" + daemon + "' \"$@\"\n");
      std::vector<std::string> argv = {KESTROBEL_BINARY, "--drive", "C=" + c.image.string()};
      if (std::string(action) == "--status") {
        argv.push_back("--status");
      } else {
        const fs::path keys = images_.Base() / "swap-keys";
        std::ofstream(keys, std::ios::binary | std::ios::trunc)
            << W::kToMainMenu << W::kInstall << W::kQuit;
        argv.insert(argv.end(), {"--drive", "A=" + floppy_.string(), "--keys", keys.string(),
                                 "--screens", (images_.Base() / "screens").string()});
        if (std::string(action) == "--dry-run") argv.push_back("--dry-run");
      }
      ProgramResult run = RunProgram(argv, environment);
      ASSERT_TRUE(fs::is_symlink(c.swapped)) << "the stand-in did not swap the file";
      fs::remove(c.swapped);
      fs::rename(kept, c.swapped);
      EXPECT_EQ(run.status, 0) << run.errors << run.output;
      EXPECT_TRUE(FatImages::ReadHostFile(victim) == victimBytes) << "the file outside changed";
    }
    // The Install went to the disk that was checked.
    fs::path view = RawView(c.image);
    EXPECT_EQ(images_.Get(FatImages::At(view, offset_), "CHECKUP.$$1"), "Installed");
  }
}

TEST_F(VmDisk, AKilledRunLeavesNeitherDaemonNorExport) {
  fs::path image = Convert("qcow2", "win95.qcow2");
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    fs::path temp = images_.Base() / ("tmp" + std::to_string(signal));
    fs::create_directory(temp);
    const std::string tmpdir = "TMPDIR=" + temp.string();
    std::vector<pid_t> daemons;
    pid_t killed = 0;
    {
      BackgroundRun run(images_,
                        {"--drive", "C=" + image.string(), "--drive", "A=" + floppy_.string()},
                        std::string(W::kToMainMenu) + W::kInstall + W::kQuit, {tmpdir});
      ASSERT_TRUE(WaitUntil([&] { return MountedBelow(temp); })) << run.Errors();
      daemons = DaemonsNaming(temp.string());
      ASSERT_EQ(daemons.size(), 1u);
      killed = run.pid();
      int status = run.Kill(signal);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    }
    EXPECT_TRUE(WaitUntil([&] {
      return ProcessGone(daemons[0]) && !MountedBelow(temp) && !HasExportFolder(temp);
    })) << "the storage daemon or its export outlived the run: daemon gone "
        << ProcessGone(daemons[0]) << ", mounted " << MountedBelow(temp) << ", folder "
        << HasExportFolder(temp);
    ProgramResult check = images_.Try({"qemu-img", "check", image.string()});
    EXPECT_EQ(check.status, 0) << check.output << check.errors;

    // What a run killed together with everything it started leaves, the next
    // run removes.
    fs::path stale = temp / ("kestrobel-qemu-" + std::to_string(killed) + "-AbCdEf");
    fs::create_directory(stale);
    std::ofstream(stale / "disk").close();
    std::vector<std::string> environment = images_.Environment();
    environment.push_back(tmpdir);
    ProgramResult next = Run({"C=" + image.string(), "A=" + floppy_.string()}, "x", environment);
    EXPECT_EQ(next.status, 250) << next.errors;
    EXPECT_FALSE(HasExportFolder(temp));
    EXPECT_FALSE(MountedBelow(temp));
    EXPECT_TRUE(DaemonsNaming(temp.string()).empty());
  }
}

/// mtools commands in `folder`, ahead of the real ones on the PATH: the one
/// whose number (counted over all of them from 1) is armed first runs the
/// bash text `before`, then the real command with its output dropped, and
/// keeps the real command's exit status.
class MtoolsStandIns {
 public:
  MtoolsStandIns(const fs::path& folder, const std::vector<std::string>& environment,
                 const std::string& before)
      : folder_(folder) {
    fs::create_directory(folder);
    std::string path;
    for (const std::string& entry : environment) {
      if (entry.rfind("PATH=", 0) == 0) {
        path = entry.substr(5);
      } else {
        environment_.push_back(entry);
      }
    }
    environment_.push_back("PATH=" + folder.string() + ":" + path);
    for (const char* command :
         {"mattrib", "mcopy", "mdel", "mdir", "mren", "mshortname", "mtype"}) {
      std::string real;
      std::istringstream folders(path);
      for (std::string place; real.empty() && std::getline(folders, place, ':');) {
        if (access((place + "/" + command).c_str(), X_OK) == 0) real = place + "/" + command;
      }
      if (real.empty()) ADD_FAILURE() << command << " is not on the PATH";
      const fs::path standIn = folder / command;
      std::ofstream(standIn) << "#!/bin/bash\n"
                             << "cd " << folder.string() << " || exit 99\n"
                             << "n=$(( $(cat count) + 1 )); echo $n > count\n"
                             << "[ \"$n\" = \"$(cat armed)\" ] || exec " << real << " \"$@\"\n"
                             << before << real << " \"$@\" >/dev/null 2>&1\n"
                             << "echo $? > status.new && mv status.new status\n";
      fs::permissions(standIn, fs::perms::owner_all);
    }
    Arm(0);
  }
  const std::vector<std::string>& Environment() const { return environment_; }
  /// Counts from 0 again, with command `at` armed (0 for none).
  void Arm(int at) {
    std::ofstream(folder_ / "count") << 0;
    std::ofstream(folder_ / "armed") << at;
    fs::remove(folder_ / "status");
  }
  int Count() const { return std::stoi(FatImages::ReadHostFile(folder_ / "count")); }
  bool Ran() const { return fs::exists(folder_ / "status"); }
  std::string Status() const { return FatImages::ReadHostFile(folder_ / "status"); }

 private:
  fs::path folder_;
  std::vector<std::string> environment_;
};

// A run killed while an mtools command of its own still works on the disk:
// the export stays until that command has ended, so that the command
// finishes its change and the file system holds together. The command at
// each chosen point is a stand-in that kills the program, waits until the
// program is gone, and only then runs the real command.
TEST_F(VmDisk, AKillDuringAnInstallLeavesTheFileSystemAndTheImageSound) {
  KESTROBEL_NEED_PROGRAMS("bash");
  const fs::path temp = images_.Base() / "tmp";
  fs::create_directory(temp);
  MtoolsStandIns standIns(images_.Base() / "wrappers", images_.Environment(),
                          "parent=$PPID\nkill -KILL $parent\n"
                          "while read -r _ _ _ now _ < /proc/$$/stat && "
                          "[ \"$now\" = \"$parent\" ]; do :; done\n");
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::string> environment = standIns.Environment();
  environment.push_back("TMPDIR=" + temp.string());
  auto run = [&](const fs::path& image, int killAt) {
    standIns.Arm(killAt);
    return Run({"C=" + image.string(), "A=" + floppy_.string()},
               std::string(W::kToMainMenu) + W::kInstall + W::kQuit, environment);
  };

  for (const VmFormat& format : {kVmFormats[3], kVmFormats[0]}) {  // qcow2, dynamic VHD
    SCOPED_TRACE(format.format);
    const fs::path pristine = Convert(format.format, "pristine.img", format.options);
    const fs::path image = images_.Base() / "killed.img";
    fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
    ASSERT_EQ(run(image, 0).status, 0);
    const int commands = standIns.Count();
    ASSERT_GT(commands, 10);
    constexpr int kPoints = 6;
    for (int i = 0; i < kPoints; ++i) {
      const int at = 1 + i * (commands - 1) / (kPoints - 1);
      SCOPED_TRACE("killed at mtools command " + std::to_string(at) + " of " +
                   std::to_string(commands));
      fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
      ProgramResult killed = run(image, at);
      EXPECT_EQ(killed.status, -1) << killed.errors;
      // The keeper removes the export once the command and the daemon have
      // ended (the first commands may come before the export) and the image
      // is written out, which on a busy disk can take many seconds.
      ASSERT_TRUE(WaitUntil([&] { return standIns.Ran() && !HasExportFolder(temp); },
                            std::chrono::seconds(90)));
      EXPECT_EQ(standIns.Status(), "0\n") << "the command after the program's end could not finish";
      ExpectFormatAndSound(image, format);
      EXPECT_EQ(images_.Fsck(RawView(image), offset_), 0);
    }
  }
}

// QEMU's storage daemon killed while it starts, or while the program runs:
// the run says so on standard error and ends as for a missing service; the
// drive is as it was, or put back by the next run.
TEST_F(VmDisk, ADaemonThatIsKilledIsNamedAndTheNextRunPutsTheDriveBack) {
  const fs::path image = Convert("qcow2", "win95.qcow2");
  const std::string keys = std::string(W::kToMainMenu) + W::kInstall + W::kQuit;
  {
    SCOPED_TRACE("while it starts");
    const std::vector<std::string> environment = WithDaemon("kill -KILL $$\n");
    const std::string before = FatImages::ReadHostFile(image);
    ProgramResult run = Run({"C=" + image.string(), "A=" + floppy_.string()}, keys, environment);
    EXPECT_EQ(run.status, 69) << run.errors;
    EXPECT_NE(run.errors.find("storage daemon"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("killed by signal 9"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("--help"), std::string::npos) << run.errors;
    EXPECT_TRUE(FatImages::ReadHostFile(image) == before);
  }
  {
    SCOPED_TRACE("in the middle of an Install");
    const fs::path temp = images_.Base() / "tmp";
    fs::create_directory(temp);
    // The daemon of this run's export, killed before an mtools command.
    MtoolsStandIns standIns(
        images_.Base() / "wrappers-daemon", images_.Environment(),
        "for p in /proc/[0-9]*; do\n"
        "  tr '\\0' ' ' < $p/cmdline 2>/dev/null | grep -q 'qemu-storage-daemon.*" +
            temp.string() +
            "' && kill -KILL ${p#/proc/} && while [ -e $p ] && "
            "! grep -q '^State:.Z' $p/status; do :; done\n"
            "done\n");
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> environment = standIns.Environment();
    environment.push_back("TMPDIR=" + temp.string());
    standIns.Arm(15);  // midway through Install, before its outcome
    ProgramResult run = Run({"C=" + image.string(), "A=" + floppy_.string()}, keys, environment);
    ASSERT_TRUE(standIns.Ran());
    EXPECT_NE(standIns.Status(), "0\n") << "the daemon was not killed";
    EXPECT_EQ(run.status, 69) << run.errors;
    EXPECT_NE(run.errors.find("storage daemon for '" + image.string() + "' ended"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("killed by signal 9"), std::string::npos) << run.errors;

    // The next run (keys that only quit) puts the drive back as it was.
    ProgramResult recovered = Run({"C=" + image.string(), "A=" + floppy_.string()}, "x");
    EXPECT_EQ(recovered.status, 250) << recovered.errors;
    fs::path view = RawView(image);
    EXPECT_EQ(images_.Fsck(view, offset_), 0);
    const std::string c_ = FatImages::At(view, offset_);
    EXPECT_EQ(images_.Get(c_, "AUTOEXEC.BAT"), W::kAutoexec);
    EXPECT_EQ(images_.Get(c_, "CONFIG.SYS"), W::kConfig);
    EXPECT_EQ(images_.Get(c_, "MSDOS.SYS"), W::kMsdos);
    EXPECT_EQ(images_.Get(c_, "CHECKUP.$$1"), "Not Installed");
  }
  ProgramResult check = images_.Try({"qemu-img", "check", image.string()});
  EXPECT_EQ(check.status, 0) << check.output << check.errors;
  ProgramResult next = Run({"C=" + image.string(), "A=" + floppy_.string()}, keys);
  EXPECT_EQ(next.status, 0) << next.errors;
  fs::path view = RawView(image);
  EXPECT_EQ(images_.Fsck(view, offset_), 0);
  EXPECT_EQ(images_.Get(FatImages::At(view, offset_), "CHECKUP.$$1"), "Installed");
  EXPECT_EQ(images_.Get(FatImages::At(view, offset_), "AUTO.$$1"), W::kAutoexec);
}

// A QEMU that cannot use io_uring (built without it, or kept from it by the
// kernel) gets the disk all the same, through its threads.
TEST_F(VmDisk, ADaemonWithoutIoUringStillExportsTheDisk) {
  const fs::path image = Convert("vpc", "win95.vhd", "subformat=dynamic");
  const std::string daemon = FindInPath("qemu-storage-daemon", CallersPath());
  ASSERT_FALSE(daemon.empty());
  const fs::path asked = images_.Base() / "asked";
  const std::vector<std::string> environment = WithDaemon(
      "case \"$*\" in *io_uring*)\n"
      "  echo io_uring >> '" +
      asked.string() +
      "'\n"
      "  echo \"qemu-storage-daemon: Unable to use io_uring: failed to init linux io_uring "
      "ring: Function not implemented\" >&2\n"
      "  exit 1;;\n"
      "esac\n"
      "echo threads >> '" +
      asked.string() + "'\nexec '" + daemon + "' \"$@\"\n");
  ProgramResult run = Run({"C=" + image.string(), "A=" + floppy_.string()},
                          std::string(W::kToMainMenu) + W::kInstall + W::kQuit, environment);
  EXPECT_EQ(run.status, 0) << run.errors;
  const std::string daemons = FatImages::ReadHostFile(asked);
  // Asked once with io_uring where this machine allows it, never again.
  EXPECT_TRUE(daemons == "threads\n" || daemons == "io_uring\nthreads\n") << daemons;
  ExpectFormatAndSound(image, kVmFormats[0]);
  ProgramResult status =
      RunProgram({KESTROBEL_BINARY, "--status", "--drive", "C=" + image.string()}, environment);
  EXPECT_EQ(status.status, 0) << status.errors;
  EXPECT_NE(status.output.find("start-up menu: installed"), std::string::npos) << status.output;
}

// A VMDK descriptor edited by hand ends inside a sector, which QEMU's
// io_uring reads never get past: the disk is exported at once all the same.
TEST_F(VmDisk, AHandEditedVmdkDescriptorIsExportedAtOnce) {
  const fs::path image = Convert("vmdk", "hand.vmdk", "subformat=monolithicFlat");
  {
    std::ofstream edited(image, std::ios::app);
    edited << "# edited by hand\n";
  }
  if (fs::file_size(image) % 512 == 0) std::ofstream(image, std::ios::app) << "#\n";
  const auto before = std::chrono::steady_clock::now();
  ProgramResult run = Run({"C=" + image.string(), "A=" + floppy_.string()},
                          std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_TRUE(DaemonsNaming(image.string()).empty());
  ProgramResult status = RunProgram(
      {KESTROBEL_BINARY, "--status", "--drive", "C=" + image.string()}, images_.Environment());
  EXPECT_NE(status.output.find("start-up menu: installed"), std::string::npos) << status.output;
}

// A daemon that hangs in its start, deaf to SIGTERM, is given up on and
// killed: the run ends with its message, and leaves no daemon behind.
TEST_F(VmDisk, ADaemonStuckInItsStartIsKilled) {
  const fs::path image = Convert("qcow2", "win95.qcow2");
  const fs::path pidFile = images_.Base() / "daemon.pid";
  std::vector<std::string> environment =
      WithDaemon("trap '' TERM\necho $$ > '" + pidFile.string() + "'\nexec sleep 100\n");
  // The start's limit at a tenth: 2 s.
  environment.push_back("KESTROBEL_HELPER_TIME_PERCENT=10");
  const auto before = std::chrono::steady_clock::now();
  ProgramResult run = Run({"C=" + image.string(), "A=" + floppy_.string()}, "x", environment);
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find("did not export"), std::string::npos) << run.errors;
  EXPECT_LT(took, std::chrono::seconds(8));
  std::ifstream in(pidFile);
  pid_t daemon = 0;
  in >> daemon;
  ASSERT_GT(daemon, 0);
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(daemon); }, std::chrono::milliseconds(3000)));
}

// The export of a killed run whose keeper still waits for that run's last
// command is not taken for one that was left behind.
TEST_F(VmDisk, AnExportWhoseKeeperStillWaitsIsLeftToIt) {
  const fs::path image = Convert("qcow2", "win95.qcow2");
  const fs::path temp = images_.Base() / "tmp";
  fs::create_directory(temp);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const fs::path left = temp / ("kestrobel-qemu-" + std::to_string(gone) + "-AbCdEf");
  fs::create_directory(left);
  std::ofstream(left / "disk").close();
  int keeper = ::open(left.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(keeper, 0);
  ASSERT_EQ(flock(keeper, LOCK_EX), 0);
  std::vector<std::string> environment = images_.Environment();
  environment.push_back("TMPDIR=" + temp.string());
  ProgramResult run = Run({"C=" + image.string(), "A=" + floppy_.string()}, "x", environment);
  EXPECT_EQ(run.status, 250) << run.errors;
  EXPECT_TRUE(fs::exists(left / "disk"));
  ::close(keeper);
  run = Run({"C=" + image.string(), "A=" + floppy_.string()}, "x", environment);
  EXPECT_EQ(run.status, 250) << run.errors;
  EXPECT_FALSE(fs::exists(left));
}

// The daemon leaves the image's own flushes to the end of the run; every
// flush the program asks for (each step of the undo journal) must reach the
// disk all the same, or a power cut could keep a change without its record.
TEST_F(VmDisk, EveryFlushOfTheDriveReachesTheImageOnTheDisk) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace allowed)";
  // A traced program runs fusermount3 without its setuid bit.
  if (geteuid() != 0) {
    GTEST_SKIP() << "FUSE mounts of a user who is not root need fusermount3's setuid bit, which "
                    "strace takes away";
  }
  fs::path image = Convert("qcow2", "win95.qcow2");
  const fs::path log = images_.Base() / "syncs.log";
  fs::path keys = images_.Base() / "keys";
  std::ofstream(keys, std::ios::binary) << W::kToMainMenu << W::kInstall << W::kQuit;
  const std::vector<std::string> argv = {"strace",
                                         "-f",
                                         "-y",
                                         "-o",
                                         log.string(),
                                         "-e",
                                         "trace=fsync,fdatasync",
                                         KESTROBEL_BINARY,
                                         "--drive",
                                         "C=" + image.string(),
                                         "--drive",
                                         "A=" + floppy_.string(),
                                         "--keys",
                                         keys.string(),
                                         "--screens",
                                         "/dev/null"};
  std::vector<std::string> environment = images_.Environment();
  // The leak checker of a sanitizer build cannot work under a tracer.
  environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  ProgramResult run = RunProgram(argv, environment);
  ASSERT_EQ(run.status, 0) << run.errors;
  int exportFlushes = 0, imageSyncs = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" = 0") == std::string::npos) continue;  // failed, or cut by another line
    if (line.find("fsync(") != std::string::npos && line.find("/disk>") != std::string::npos) {
      ++exportFlushes;
    }
    if (line.find("fdatasync(") != std::string::npos &&
        line.find(image.filename().string() + ">") != std::string::npos) {
      ++imageSyncs;
    }
  }
  // An Install journals a dozen changes or more.
  EXPECT_GE(exportFlushes, 10);
  EXPECT_GE(imageSyncs, exportFlushes);
}

TEST_F(VmDisk, ASecondRunOnTheSameDiskIsRefused) {
  fs::path image = Convert("vdi", "win95.vdi");
  fs::path link = images_.Base() / "also.vdi";
  fs::create_symlink(image, link);
  fs::path otherFloppy = images_.Floppy("other.img");
  BackgroundRun first(images_,
                      {"--drive", "C=" + image.string(), "--drive", "A=" + floppy_.string()},
                      std::string(W::kToMainMenu) + "5\n\n");
  ASSERT_TRUE(first.WaitForDrives()) << first.Errors();
  std::string before = FatImages::ReadHostFile(image);
  ProgramResult second = Run({"C=" + link.string(), "A=" + otherFloppy.string()},
                             std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
  EXPECT_EQ(second.status, 75) << second.errors;
  EXPECT_NE(second.errors.find("another run of kestrobel"), std::string::npos) << second.errors;
  EXPECT_EQ(FatImages::ReadHostFile(image), before);
  EXPECT_EQ(first.Finish(), 0) << first.Errors();
}

TEST_F(VmDisk, AReadOnlyDiskInAFormatAsAIsOnlyRead) {
  fs::path disk = images_.Base() / "setup.qcow2";
  images_.Must(
      {"qemu-img", "convert", "-f", "raw", "-O", "qcow2", floppy_.string(), disk.string()});
  chmod(disk.c_str(), 0444);
  std::string before = FatImages::ReadHostFile(disk);
  ProgramResult run = Run({"C=" + raw_.string() + "@1", "A=" + disk.string()},
                          std::string(W::kToMainMenu) + W::kInstall + W::kHelp + W::kQuit);
  EXPECT_EQ(run.status, 0) << run.errors << run.output;
  EXPECT_NE(FatImages::ReadHostFile(images_.Base() / "screens").find("Line 40 of the help."),
            std::string::npos);
  EXPECT_EQ(FatImages::ReadHostFile(disk), before);
}

/// The Windows 95 disks of scripts/make-win95-disk in each format, through
/// the program from Install to Uninstall, checked as the raw ones are.
class VmWin95Disks : public QemuExportTest,
                     public ::testing::WithParamInterface<std::tuple<const char*, VmFormat>> {};

TEST_P(VmWin95Disks, InstallHelpAndUninstallLeaveEveryOtherFileAsItWas) {
  KESTROBEL_NEED_PROGRAMS("bash", "mmd", "mdel", "mlabel", "truncate");
  const auto& [layout, format] = GetParam();
  FatImages::Win95Disk disk = MakeWin95BootDisk(images_, layout, "pc.img");
  ASSERT_NE(disk.partition, 0);
  ASSERT_FALSE(HasFailure());
  const Win95DiskState before = Win95DiskState::Read(disk.file, disk.offset);
  const std::string pristine = FatImages::ReadHostFile(disk.file);
  fs::path floppy = images_.Floppy("setup.img");
  W::SetupFloppy(images_, FatImages::At(floppy));
  fs::path image =
      Convert(disk.file, format.format, std::string("pc.") + format.extension, format.options);
  fs::remove(disk.file);
  const std::uint64_t sizeBefore = fs::file_size(image);
  const std::vector<std::string> drives = {
      "C=" + image.string() + "@" + std::to_string(disk.partition), "A=" + floppy.string()};
  // The disk as the program left it, as raw bytes, after it was found
  // sound in its format and as a file system.
  auto soundView = [&](const std::string& name) {
    ExpectFormatAndSound(image, format);
    fs::path view = RawView(image, name);
    EXPECT_EQ(images_.Fsck(view, disk.offset), 0);
    return view;
  };

  ProgramResult installed =
      Run(drives, std::string(W::kToMainMenu) + W::kInstall + W::kHelp + W::kQuit);
  ASSERT_EQ(installed.status, 0) << installed.errors << installed.output;
  fs::path installedView = soundView("installed.raw");
  ExpectInstalled(images_, FatImages::At(installedView, disk.offset), before);
  EXPECT_NE(FatImages::ReadHostFile(images_.Base() / "screens").find("Line 40 of the help."),
            std::string::npos);

  ProgramResult uninstalled = Run(drives, std::string(W::kToMainMenu) + W::kUninstall + W::kQuit);
  ASSERT_EQ(uninstalled.status, 0) << uninstalled.errors << uninstalled.output;
  fs::path uninstalledView = soundView("uninstalled.raw");
  ExpectAsBefore(before, Win95DiskState::Read(uninstalledView, disk.offset));

  if (std::string(format.format) == "vpc") {
    // Dynamic still, grown by no more than the blocks that took new data
    // in either run, each with its sector bitmap.
    EXPECT_TRUE(IsDynamicVhd(image));
    std::uint64_t touched = BlocksChanged(
        pristine,
        {FatImages::ReadHostFile(installedView), FatImages::ReadHostFile(uninstalledView)},
        kVhdBlock);
    EXPECT_LE(fs::file_size(image), sizeBefore + touched * (kVhdBlock + 512));
    EXPECT_LT(fs::file_size(image), pristine.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, VmWin95Disks,
    ::testing::Combine(::testing::Values("fat16-chs", "fat16-lba", "fat32-chs", "fat32-lba",
                                         "logical"),
                       ::testing::ValuesIn(kVmFormats)),
    [](const ::testing::TestParamInfo<std::tuple<const char*, VmFormat>>& info) {
      std::string name =
          std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).extension;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// FUSE installed, but /dev/fuse not open to the user and no setuid
// fusermount3 to open it: the message says so, and what would open it.
TEST(VmDiskTools, FuseThatIsNotOpenToTheUserIsNamedAsSuch) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "qemu-img", "qemu-storage-daemon", "fusermount3");
  if (geteuid() != 0) GTEST_SKIP() << "only root can try this as another user";
  struct stat fuse {};
  if (stat("/dev/fuse", &fuse) != 0 || !S_ISCHR(fuse.st_mode)) {
    GTEST_SKIP() << "/dev/fuse is missing";
  }
  FatImages images;
  // Where every user may open /dev/fuse, the run gets one of its own that
  // only root may: the same device, mode 0600, in a mount namespace.
  std::function<bool()> closeFuse;
  if ((fuse.st_mode & 0006) != 0) {
    const fs::path closed = images.Base() / "fuse";
    if (mknod(closed.c_str(), S_IFCHR | 0600, fuse.st_rdev) != 0) {
      GTEST_SKIP() << "/dev/fuse is open to every user, and no closed copy can be made: "
                   << std::strerror(errno);
    }
    closeFuse = [closed] {
      return unshare(CLONE_NEWNS) == 0 &&
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount(closed.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) == 0;
    };
    pid_t probe = fork();
    if (probe == 0) _exit(closeFuse() ? 0 : 1);
    int status = 0;
    if (probe < 0 || waitpid(probe, &status, 0) != probe || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "/dev/fuse is open to every user, and this machine gives no mount "
                      "namespace to close it in";
    }
  }
  fs::path floppy = images.Floppy("setup.img");
  // A folder that the user nobody can reach, with the disk and the tools.
  fs::path shared = images.Base() / "shared";
  fs::create_directory(shared);
  fs::permissions(images.Base(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(shared, fs::perms::all);
  if (!NobodyMay({{KESTROBEL_BINARY, X_OK}, {shared.string(), W_OK | X_OK}})) {
    GTEST_SKIP() << "the user nobody cannot run the program or reach " << shared;
  }
  fs::path disk = shared / "disk.qcow2";
  images.Must({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", floppy.string(), disk.string()});
  fs::permissions(disk, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                           fs::perms::others_exec));
  fs::path tools = shared / "bin";
  fs::create_directory(tools);
  for (const char* tool : {"qemu-storage-daemon", "fusermount3"}) {
    std::string real = images.Must({"sh", "-c", std::string("command -v ") + tool}).output;
    real = real.substr(0, real.find('\n'));
    fs::copy_file(real, tools / tool);  // without its setuid bit
    fs::permissions(tools / tool,
                    fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write |
                                       fs::perms::others_write));
  }
  ProgramResult run = RunAsNobody(
      {KESTROBEL_BINARY, "--drive", "C=" + disk.string(), "--keys", "/dev/null", "--screens",
       "/dev/null"},
      {"PATH=" + tools.string(), "HOME=" + shared.string(), "TMPDIR=" + shared.string()},
      closeFuse);
  EXPECT_EQ(run.status, 69) << run.errors;
  EXPECT_NE(run.errors.find("FUSE is installed, but not open to this user"), std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("setuid root"), std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find("install the Debian package"), std::string::npos) << run.errors;
}

TEST(VmDiskTools, WhatIsMissingIsNamedWithWhatToInstall) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "qemu-img");
  FatImages images;
  fs::path floppy = images.Floppy("setup.img");
  fs::path disk = images.Base() / "disk.qcow2";
  images.Must({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", floppy.string(), disk.string()});
  fs::path empty = images.Base() / "no-programs";
  fs::create_directory(empty);
  ProgramResult run = RunProgram({KESTROBEL_BINARY, "--drive", "C=" + disk.string(), "--keys",
                                  "/dev/null", "--screens", (images.Base() / "screens").string()},
                                 {"PATH=" + empty.string(), "HOME=" + images.Base().string()});
  EXPECT_EQ(run.status, 69);
  EXPECT_NE(run.errors.find("qemu-storage-daemon"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("qemu-system-common"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("fuse3"), std::string::npos) << run.errors;

  std::string problem = FuseProblem((images.Base() / "fuse").c_str());
  EXPECT_NE(problem.find("fuse3"), std::string::npos) << problem;
}

}  // namespace
}  // namespace kestrobel::test
