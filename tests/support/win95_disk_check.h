// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

// What a Windows 95 disk made by scripts/make-win95-disk holds before and
// after the program has run on it, read from the raw disk itself, and the
// checks that Install and Uninstall left it as they should.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/fat_image.h"

namespace kestrobel::test {

/// The file system of the Windows partition of a disk, by short path.
struct Win95DiskState {
  std::map<std::string, FatEntry> entries;  // all but the boot files
  std::map<std::string, FatEntry> boot;     // the files that Install and Uninstall rewrite
  std::string ahead;                        // the bytes of the disk before the partition

  /// Reads the file system at `offset` of the raw disk `image`.
  static Win95DiskState Read(const std::filesystem::path& image, std::uint64_t offset) {
    static const std::set<std::string> kBootFiles = {"MSDOS.SYS", "CONFIG.SYS", "AUTOEXEC.BAT",
                                                     "CHECKUP.$$1"};
    Win95DiskState state;
    for (FatEntry& entry : ReadFatTree(image, offset)) {
      std::string path = entry.path;
      (kBootFiles.count(path) != 0 ? state.boot : state.entries)[path] = std::move(entry);
    }
    state.ahead = FatImages::ReadHostFile(image).substr(0, offset);
    return state;
  }
};

/// Makes the disk of `layout` with the program's own marker (as its setup
/// leaves it) and checks that the reader sees it to its depths.
inline FatImages::Win95Disk MakeWin95BootDisk(const FatImages& images, const std::string& layout,
                                              const std::string& name) {
  FatImages::Win95Disk disk = images.MakeWin95Disk(layout, name);
  if (disk.partition == 0) return disk;
  const std::string at = FatImages::At(disk.file, disk.offset);
  images.Put(at, "CHECKUP.$$1", "Not Installed", {"+r", "+h"});
  EXPECT_EQ(images.LongName(at, "CONFIG.SYS"), "Config.sys");
  EXPECT_EQ(images.LongName(at, "README.TXT"), "ReadMe.txt");
  const Win95DiskState state = Win95DiskState::Read(disk.file, disk.offset);
  EXPECT_EQ(state.entries.count("WINDOWS/SYSTEM/SYS300.DLL"), 1u);
  EXPECT_EQ(state.entries.count("WINDOWS/SYSTEM/SYS001.DLL"), 0u);  // deleted
  auto content = [&state](const std::string& path) {
    auto found = state.entries.find(path);
    return found == state.entries.end() ? std::string("<none>") : found->second.content;
  };
  auto longName = [&state](const std::string& path) {
    auto found = state.entries.find(path);
    return found == state.entries.end() ? std::string("<none>") : found->second.longName;
  };
  EXPECT_EQ(longName("LONGNA~2.TXT"), "Long name two.txt");
  EXPECT_EQ(content("PROGRA~1/ACCESS~1/WORDPAD.EXE"), "MZ wordpad");
  EXPECT_EQ(content("\x80"
                    "A.TXT"),
            "cedilla");
  EXPECT_EQ(state.boot.size(), 4u);
  return disk;
}

/// The boot files of the file system at `at` after an Install on the disk
/// that was `before`.
inline void ExpectInstalled(const FatImages& images, const std::string& at,
                            const Win95DiskState& before) {
  auto config = before.boot.find("CONFIG.SYS");
  ASSERT_NE(config, before.boot.end());
  EXPECT_EQ(images.Get(at, "CONF.$$1"), config->second.content);
  EXPECT_EQ(images.Get(at, "CHECKUP.$$1"), "Installed");
  EXPECT_NE(images.Get(at, "AUTOEXEC.BAT").value_or("").find("goto %config%"), std::string::npos);
  // The menu CONFIG.SYS has the name the user's had.
  EXPECT_EQ(images.LongName(at, "CONFIG.SYS"), "Config.sys");
}

/// After Uninstall: every entry but the boot files as it was (its 32 bytes,
/// long name, attributes and content), none gone and none new, the boot files
/// the user's again, and the rest of the disk untouched.
inline void ExpectAsBefore(const Win95DiskState& before, const Win95DiskState& after) {
  for (const auto& [path, entry] : before.entries) {
    auto found = after.entries.find(path);
    if (found == after.entries.end()) {
      ADD_FAILURE() << "gone: " << entry;
    } else {
      EXPECT_EQ(found->second, entry);
    }
  }
  for (const auto& [path, entry] : after.entries) {
    EXPECT_EQ(before.entries.count(path), 1u) << "new: " << entry;
  }
  EXPECT_EQ(after.boot.size(), before.boot.size());
  for (const auto& [path, entry] : before.boot) {
    SCOPED_TRACE(path);
    auto found = after.boot.find(path);
    if (found == after.boot.end()) {
      ADD_FAILURE() << "gone: " << entry;
      continue;
    }
    EXPECT_EQ(found->second.content, entry.content);
    if (path == "CHECKUP.$$1") continue;  // the program's own, which it protects as it likes
    EXPECT_EQ(found->second.attributes, entry.attributes);
    EXPECT_EQ(found->second.longName, entry.longName);
  }
  EXPECT_TRUE(after.ahead == before.ahead) << "the disk before the partition changed";
}

}  // namespace kestrobel::test
