// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The real program on a disk whose helper programs are not all installed:
// each one missing ends the run at once with exit 69 and the Debian package
// that brings it, before anything on the disk is read or changed.

#include "drives/open_volume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/run_program.h"
#include "support/fat_image.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

/// Where `name` is, looked up as a shell would in the test's PATH and the
/// admin folders; "" when it is not installed.
std::string Installed(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string file = folder + "/" + name;
    if (!folder.empty() && access(file.c_str(), X_OK) == 0) return file;
  }
  return "";
}

const char* const kMtools[] = {"mattrib", "mcopy", "mdel", "mdir", "mren", "mshortname", "mtype"};

/// A folder of links to the helpers named, to be a run's whole PATH.
class Helpers {
 public:
  Helpers(const fs::path& folder, const std::vector<std::string>& names) : folder_(folder) {
    fs::create_directory(folder_);
    for (const std::string& name : names) {
      const std::string real = Installed(name);
      if (real.empty()) ADD_FAILURE() << name << " is not installed";
      fs::create_symlink(real, folder_ / name);
    }
  }
  std::string Path() const { return folder_.string(); }
  /// Takes `name` away until the returned link is put back by Restore.
  void Remove(const std::string& name) {
    removed_ = fs::read_symlink(folder_ / name);
    fs::remove(folder_ / name);
  }
  void Restore(const std::string& name) { fs::create_symlink(removed_, folder_ / name); }

 private:
  fs::path folder_;
  fs::path removed_;
};

TEST(OpenVolume, AMissingHelperEndsTheRunWithExit69AndWhatToInstall) {
  std::vector<std::string> needed(std::begin(kMtools), std::end(kMtools));
  for (const std::string& program : needed) {
    if (Installed(program).empty()) GTEST_SKIP() << program << " is not installed";
  }
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "fsck.fat");
  FatImages images;
  const fs::path image = images.Floppy("c.img");
  images.Put(FatImages::At(image), "MSDOS.SYS", "[Options]\r\nBootGUI=1\r\n");
  const std::string before = FatImages::ReadHostFile(image);
  // fsck.fat is found in the admin folders whatever the PATH.
  Helpers helpers(images.Base() / "bin", needed);
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KESTROBEL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {"PATH=" + helpers.Path(), "HOME=" + images.Base().string()});
  };
  const std::vector<std::string> status = {"--status", "--drive", "C=" + image.string()};
  const std::vector<std::string> changing = {"--drive",   "C=" + image.string(), "--keys",
                                             "/dev/null", "--screens",           "/dev/null"};

  // With all of them there, the folder is PATH enough.
  ProgramResult whole = run(status);
  ASSERT_EQ(whole.status, 1) << whole.output << whole.errors;
  ASSERT_EQ(whole.errors, "");
  for (const std::string& program : needed) {
    for (const auto& args : {status, changing}) {
      SCOPED_TRACE(program + " missing, " + testing::PrintToString(args));
      helpers.Remove(program);
      ProgramResult missing = run(args);
      helpers.Restore(program);
      EXPECT_EQ(missing.status, 69) << missing.errors;
      EXPECT_EQ(missing.output, "");
      EXPECT_NE(missing.errors.find(program), std::string::npos) << missing.errors;
      EXPECT_NE(missing.errors.find("install the Debian package mtools"), std::string::npos)
          << missing.errors;
      EXPECT_EQ(FatImages::ReadHostFile(image), before);
    }
  }
}

// A virtual machine's disk needs QEMU's storage daemon and, for a user
// other than root, FUSE's fusermount3 besides.
TEST(OpenVolume, AMissingQemuToolEndsTheRunWithExit69AndWhatToInstall) {
  std::vector<std::string> needed(std::begin(kMtools), std::end(kMtools));
  needed.insert(needed.end(), {"qemu-storage-daemon", "fusermount3"});
  for (const std::string& program : needed) {
    if (Installed(program).empty()) GTEST_SKIP() << program << " is not installed";
  }
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "qemu-img");
  FatImages images;
  const fs::path floppy = images.Floppy("setup.img");
  const fs::path disk = images.Base() / "disk.qcow2";
  images.Must({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", floppy.string(), disk.string()});
  Helpers helpers(images.Base() / "bin", needed);
  struct Case {
    const char* program;
    const char* package;
  };
  std::vector<Case> cases = {{"qemu-storage-daemon", "qemu-system-common"}};
  // Root mounts FUSE itself; every other user through fusermount3.
  if (geteuid() != 0) cases.push_back({"fusermount3", "fuse3"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    helpers.Remove(c.program);
    ProgramResult missing =
        RunProgram({KESTROBEL_BINARY, "--status", "--drive", "C=" + disk.string()},
                   {"PATH=" + helpers.Path(), "HOME=" + images.Base().string()});
    helpers.Restore(c.program);
    EXPECT_EQ(missing.status, 69) << missing.errors;
    EXPECT_NE(missing.errors.find(c.program), std::string::npos) << missing.errors;
    EXPECT_NE(missing.errors.find("Debian package"), std::string::npos) << missing.errors;
    EXPECT_NE(missing.errors.find(c.package), std::string::npos) << missing.errors;
  }
}

// fsck.fat is looked for in the admin folders too, so here they are hidden
// in a mount namespace of the run's own.
TEST(OpenVolume, AMissingFatCheckerEndsTheRunWithExit69AndWhatToInstall) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "fsck.fat", "unshare", "mount", "sh");
  if (RunProgram({"unshare", "-rm", "true"}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}).status != 0) {
    GTEST_SKIP() << "no user namespaces here";
  }
  std::vector<std::string> needed(std::begin(kMtools), std::end(kMtools));
  for (const std::string& program : needed) {
    if (Installed(program).empty()) GTEST_SKIP() << program << " is not installed";
  }
  FatImages images;
  const fs::path image = images.Floppy("c.img");
  const std::string before = FatImages::ReadHostFile(image);
  Helpers helpers(images.Base() / "bin", needed);
  const fs::path empty = images.Base() / "empty";
  fs::create_directory(empty);
  const std::string script =
      "for d in /usr/sbin /sbin; do [ -d \"$d\" ] && { mount --bind \"$1\" \"$d\" || exit 99; }; "
      "done; shift; PATH=\"$1\"; shift; exec \"$@\"";
  ProgramResult missing = RunProgram(
      {"unshare", "-rm", "sh", "-c", script, "sh", empty.string(), helpers.Path(), KESTROBEL_BINARY,
       "--drive", "C=" + image.string(), "--keys", "/dev/null", "--screens", "/dev/null"},
      {"PATH=/usr/bin:/bin", "HOME=" + images.Base().string()});
  EXPECT_EQ(missing.status, 69) << missing.errors;
  EXPECT_NE(missing.errors.find("fsck.fat"), std::string::npos) << missing.errors;
  EXPECT_NE(missing.errors.find("Debian package dosfstools"), std::string::npos) << missing.errors;
  EXPECT_EQ(FatImages::ReadHostFile(image), before);
}

}  // namespace
}  // namespace kestrobel::test
