// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>

#include "drives/disk_image.h"

namespace kestrobel {

/// What fsck.fat -n (dosfstools) finds on a FAT file system.
struct FatCheck {
  enum class Outcome {
    kSound,      // nothing wrong, or only what DOS itself shrugs off (see below)
    kDamaged,    // `findings` says what is wrong
    kNoChecker,  // fsck.fat is not installed; `findings` says so
  };
  Outcome outcome = Outcome::kSound;
  std::string findings;  // fsck.fat's own lines, or why it could not check
  std::string command;   // what shows the same to the user, for `shownFile`
};

/// Checks the file system of `image` with fsck.fat -n, changing nothing.
/// A dirty bit, a stale free-cluster count, a backup boot sector or a second
/// FAT that differs (fsck.fat says intact) do not count as damage: DOS and
/// mtools go by the first FAT and count free clusters themselves. fsck.fat
/// takes no offset, so a partition is checked on a sparse copy of what it
/// reads: the boot sector, the reserved sectors, the FATs and the folders.
/// `shownFile` is the disk as the user named it, for `command`; `vmDisk`
/// says that `image` is a raw view of it.
FatCheck CheckFatFileSystem(const DiskImage& image, const std::string& shownFile, bool vmDisk);

}  // namespace kestrobel
