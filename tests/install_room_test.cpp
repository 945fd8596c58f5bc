// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Install's check of the room on a drive, against a disk that really has
// that much room: a floppy image (512-byte clusters) filled up to a chosen
// number of free clusters. What an Install takes is measured on a roomy
// copy (the clusters it leaves used), and what it may take meanwhile is
// bounded from the files it starts with (MSDOS.SYS rewritten beside the old
// one, the undo journal's copies of the boot files). With room for all of
// that at once and a little more, Install must install; with fewer free
// clusters than it leaves used, it cannot, and must refuse before it changes
// anything. In between, either outcome is right, but never a drive left
// half installed or an Install undone after the disk ran full.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/fat_image.h"
#include "support/procedure_machine.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kCluster = 512;  // a 1.44 MB floppy's

/// The free clusters of the drive, from mdir's "bytes free" line.
std::uint64_t FreeClusters(const FatImages& images, const Machine& machine) {
  std::istringstream lines(images.Dir(machine.At(), ""));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("bytes free") == std::string::npos) continue;
    std::string digits;
    for (char c : line) {
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    }
    return std::stoull(digits) / kCluster;
  }
  ADD_FAILURE() << "mdir shows no free space";
  return 0;
}

/// Fills the drive with a file of the user's (in the folder FILL, out of the
/// way of the boot files) until `left` clusters are free.
void LeaveFree(const FatImages& images, const Machine& machine, std::uint64_t left) {
  const std::uint64_t free = FreeClusters(images, machine);
  ASSERT_GE(free, left);
  if (free > left) {
    images.Put(machine.At(), "FILL/FILLER.DAT", std::string((free - left) * kCluster, 'f'));
  }
  ASSERT_EQ(FreeClusters(images, machine), left);
}

bool Installed(const Machine& machine) {
  const auto files = machine.FilesStoppingOnError();
  auto found = files.find("CHECKUP.$$1");
  return found != files.end() && found->second == "Installed" &&
         files.at("CONFIG.SYS").rfind("[menu]", 0) == 0 &&
         files.at("MSDOS.SYS").find("BootGUI=0") != std::string::npos;
}

TEST(InstallRoom, OnARealDiskInstallsWithRoomAndRefusesCleanlyWithout) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mattrib", "mtype", "mdir", "cp");
  FatImages images;
  const fs::path start = images.Base() / "start";
  Machine machine(start, true, images);
  machine.Make();
  images.Folder(machine.At(), "FILL");
  ASSERT_EQ(machine.Run(ToMenu('1') + "5\n\n").status, 0);
  const std::string install = ToMenu('2') + kProcedures[0].keys;

  // What an Install takes, on a roomy copy.
  const fs::path work = images.Base() / "work";
  Machine copy(work, true, images);
  machine.CopyTo(work);
  const std::uint64_t roomy = FreeClusters(images, copy);
  const auto files = machine.FilesStoppingOnError();
  auto clusters = [&](const char* name) {
    return (files.at(name).size() + kCluster - 1) / kCluster;
  };
  const std::uint64_t msdos = clusters("MSDOS.SYS");
  // The undo journal keeps a copy of each file it lets Install change.
  const std::uint64_t copies =
      msdos + clusters("CONFIG.SYS") + clusters("AUTOEXEC.BAT") + clusters("CHECKUP.$$1");
  ASSERT_EQ(copy.Run(install).status, 0);
  ASSERT_TRUE(Installed(copy));
  const std::uint64_t kept = roomy - FreeClusters(images, copy);
  ASSERT_GT(kept, 0u);

  // All of that at once, and a few KiB for the writers' own lines and the
  // journal's record.
  const std::uint64_t enough = kept + msdos + copies + 4096 / kCluster;
  bool installedBefore = false;
  std::uint64_t firstInstall = 0;
  for (std::uint64_t free = kept - 1; free <= enough; ++free) {
    SCOPED_TRACE(std::to_string(free) + " clusters free; Install leaves " + std::to_string(kept) +
                 " used, MSDOS.SYS has " + std::to_string(msdos));
    machine.CopyTo(work);
    LeaveFree(images, copy, free);
    const auto before = copy.FilesStoppingOnError();
    const fs::path screens = images.Base() / "screens";
    fs::remove(screens);
    const ProgramResult run = copy.Run(install, {}, screens.string());
    const bool installed = Installed(copy);
    if (!installed) {
      EXPECT_EQ(copy.FilesStoppingOnError(), before) << "exit " << run.status << run.errors;
      EXPECT_EQ(FreeClusters(images, copy), free);
      // Refused up front, not undone after the disk ran full.
      EXPECT_NE(FatImages::ReadHostFile(screens).find("is too full"), std::string::npos)
          << "exit " << run.status << run.errors;
    }
    if (free < kept) {
      EXPECT_FALSE(installed) << "more than the disk holds";
    }
    if (free == enough) {
      EXPECT_TRUE(installed) << "refused with room to spare";
    }
    // More room never turns an Install into a refusal.
    if (installedBefore) {
      EXPECT_TRUE(installed);
    }
    if (installed && !installedBefore) firstInstall = free;
    installedBefore = installedBefore || installed;
  }
  std::printf(
      "Install leaves %ju clusters used (MSDOS.SYS has %ju); it installs from %ju free on\n",
      static_cast<std::uintmax_t>(kept), static_cast<std::uintmax_t>(msdos),
      static_cast<std::uintmax_t>(firstInstall));
}

}  // namespace
}  // namespace kestrobel::test
