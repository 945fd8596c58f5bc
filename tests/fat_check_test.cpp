// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/fat_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/fat_image.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

// Puts known damage on small FAT images and compares what CheckFatFileSystem reports with what
// fsck.fat is known to say. SetUp builds an image with two files for the FAT size under test, and
// Make applies one kind of damage to it in place. One test then checks outcome, findings and that
// the image stays unchanged; the other runs the suggested command in a shell and expects the same
// finding. The image path and the offset in it together name the file system throughout, with
// offset 0 for the floppy.
enum class Damage { kNone, kDirtyBit, kCrossLinked, kTorn };

struct Layout {
  const char* name;
  int fatBits;  // 12: a floppy without a partition table
};

class FatCheckTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "fsck.fat");
    if (GetParam().fatBits == 12) {
      file_ = images_.Floppy("floppy.img");
    } else {
      file_ = images_.Base() / "disk.img";
      unsigned char type = GetParam().fatBits == 16 ? 0x06 : 0x0C;
      // Each as small as its FAT size allows.
      std::uint32_t sectors = GetParam().fatBits == 16 ? 20480 : 70000;
      // HardDisk returns the partition offsets. With one partition asked for, entry 0 is the one
      // to test.
      offset_ = images_.HardDisk("disk.img", {{type, sectors, GetParam().fatBits}})[0];
    }
    at_ = FatImages::At(file_, offset_);
    // Both files need content: an empty FAT file has no first cluster, and the cross-link in Make
    // takes one from MSDOS.SYS.
    images_.Put(at_, "MSDOS.SYS", std::string(3000, 'm'));
    images_.Put(at_, "WIN.COM", std::string(1500, 'w'));
  }

  void Make(Damage damage) {
    switch (damage) {
      case Damage::kNone:
        break;
      case Damage::kDirtyBit: {
        // The flag of the boot sector that a PC which lost power leaves.
        std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
        // The flag sits further on in a FAT32 boot sector, 0x41 against 0x25. Adding offset_
        // reaches the partition's own boot sector, not the start of the disk.
        out.seekp(static_cast<std::streamoff>(offset_ + (GetParam().fatBits == 32 ? 0x41 : 0x25)));
        out.put('\x01');
        break;
      }
      case Damage::kCrossLinked:
        // Both directory entries then start at the same cluster, so two files claim one chain.
        SetFirstCluster(file_, offset_, "WIN.COM", FirstCluster(file_, offset_, "MSDOS.SYS"));
        break;
      case Damage::kTorn:
        // A cluster far beyond the few in use, so a free one.
        SetFirstCluster(file_, offset_, "WIN.COM", 2000);
        break;
    }
  }

  FatImages images_;
  fs::path file_;
  std::uint64_t offset_ = 0;
  std::string at_;
};

TEST_P(FatCheckTest, FindsWhatFsckFindsAndShrugsOffWhatDosDoes) {
  struct Case {
    Damage damage;
    FatCheck::Outcome outcome;
    // An empty finding matches any text, so the sound cases need the separate test for empty
    // findings below.
    const char* finding;
  } cases[] = {
      {Damage::kNone, FatCheck::Outcome::kSound, ""},
      {Damage::kDirtyBit, FatCheck::Outcome::kSound, ""},
      {Damage::kCrossLinked, FatCheck::Outcome::kDamaged, "share clusters"},
      {Damage::kTorn, FatCheck::Outcome::kDamaged, "Contains a free cluster (2000)"},
  };
  const std::string pristine = FatImages::ReadHostFile(file_);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.damage));
    // Restoring the bytes keeps one case's damage out of the next. The temporary stream closes at
    // the end of the statement, before Make opens the file again.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << pristine;
    Make(c.damage);
    // Read after Make, so that the comparison at the end sees changes by the check and not the
    // damage itself.
    const std::string before = FatImages::ReadHostFile(file_);
    FatCheck check = CheckFatFileSystem(DiskImage{file_, offset_}, file_.string(), false);
    EXPECT_EQ(check.outcome, c.outcome) << check.findings;
    EXPECT_NE(check.findings.find(c.finding), std::string::npos) << check.findings;
    if (c.outcome == FatCheck::Outcome::kSound) {
      EXPECT_EQ(check.findings, "");
    }
    if (c.outcome == FatCheck::Outcome::kDamaged) {
      // WIN.COM is the file whose entry Make changed, so the findings have to name it; the closing
      // remark of fsck.fat is not a finding.
      EXPECT_NE(check.findings.find("/WIN.COM"), std::string::npos) << check.findings;
      EXPECT_EQ(check.findings.find("Leaving filesystem unchanged"), std::string::npos);
    }
    EXPECT_EQ(FatImages::ReadHostFile(file_), before) << "the check changed the image";
  }
}

// The command given is run as the user would run it (in a shell, in a
// folder of their own) and shows the same damage; for a VM disk it makes a
// raw copy first.
TEST_P(FatCheckTest, TellsTheCommandThatShowsTheSame) {
  KESTROBEL_NEED_PROGRAMS("sh", "dd");
  Make(Damage::kCrossLinked);
  const bool haveQemuImg = HaveProgram("qemu-img");
  for (bool vmDisk : {false, true}) {
    SCOPED_TRACE(vmDisk ? "a VM disk" : "an image");
    if (vmDisk && !haveQemuImg) continue;  // the image case alone, then
    fs::path shown = file_;
    if (vmDisk) {
      shown = images_.Base() / "disk.qcow2";
      images_.Must(
          {"qemu-img", "convert", "-f", "raw", "-O", "qcow2", file_.string(), shown.string()});
    }
    FatCheck check = CheckFatFileSystem(DiskImage{file_, offset_}, shown.string(), vmDisk);
    ASSERT_EQ(check.outcome, FatCheck::Outcome::kDamaged);
    // The start of the command depends on the case: a VM disk is converted, a partition is cut out
    // with dd, and a floppy image goes straight to fsck.fat.
    const std::string first = vmDisk         ? "qemu-img convert -O raw '" + shown.string() + "'"
                              : offset_ != 0 ? "dd if='" + file_.string() + "'"
                                             : "/";  // fsck.fat by its own path
    EXPECT_EQ(check.command.rfind(first, 0), 0u) << check.command;
    EXPECT_NE(check.command.find("fsck.fat -n "), std::string::npos) << check.command;
    // A folder for each case keeps the raw copy of one from meeting that of the other.
    const fs::path folder = images_.Base() / (vmDisk ? "vm" : "image");
    fs::create_directory(folder);
    ProgramResult shows =
        images_.Try({"sh", "-c", "cd '" + folder.string() + "' && " + check.command});
    // fsck.fat exits with 1 when it has found errors and with 0 when it has found none.
    EXPECT_EQ(shows.status, 1) << shows.errors;
    EXPECT_NE(shows.output.find("share clusters"), std::string::npos)
        << shows.output << shows.errors;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FatCheckTest,
                         ::testing::Values(Layout{"Floppy", 12}, Layout{"Fat16Partition", 16},
                                           Layout{"Fat32Partition", 32}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrobel::test
