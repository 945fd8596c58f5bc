// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <memory>
#include <string>

#include "dos/volume.h"

namespace kestrobel {

/// Why a drive could not be opened.
enum class OpenFailure {
  kUsage,           // the PATH is no drive, or not one the program can use
  kInUse,           // another program holds the drive (a run of kestrobel, QEMU, a mount)
  kDamaged,         // the FAT file system of a disk is damaged, so nothing may change on it
  kMissingProgram,  // a program that a disk needs (mtools, fsck.fat) is not installed
  kService,         // a service the drive needs (QEMU's tools, FUSE) is missing or ended
  kPermission,      // this user may not open the drive
};

/// The volume that the PATH of a --drive option stands for: an existing host
/// folder gives a FolderVolume, a FAT disk ("FILE" or "FILE@N": a raw image,
/// a virtual machine's disk reached through QEMU, a block device) an
/// ImageVolume. Anything else gives nullptr, with `error` saying why in
/// words fit for a usage message, and `failure` (when given) what kind of
/// failure it is.
///
/// The volume holds the drive for itself until it goes: a second open of the
/// same folder, image or device (by whatever path) in another process is
/// refused as kInUse, and so is an image that QEMU has open; while it is
/// open QEMU cannot open the image either. `readOnlyAllowed` takes a disk
/// that cannot be written (a write-protected floppy) as it is: it is then
/// only read, and every change to it fails with kAccessDenied. Without it
/// such a disk is refused.
///
/// A disk's FAT file system is checked (fsck.fat -n) before the volume is
/// given: a damaged one is refused as kDamaged, with what is wrong and the
/// command that shows it, unless `damage` is given, which then gets that
/// text and the volume (to be looked at, not changed). The check is left out
/// for an image file that a FatCheckProof shows unchanged since a run found
/// it sound; each run that finds it sound records such a proof at its end.
std::unique_ptr<Volume> OpenVolume(const std::string& path, std::string& error,
                                   bool readOnlyAllowed = false, OpenFailure* failure = nullptr,
                                   std::string* damage = nullptr);

/// How a run uses a drive.
struct DriveUse {
  bool readOnlyAllowed = false;  // read-only media are taken as they are
  // Nothing is to change (--status, --dry-run): a disk's files are opened
  // read-only, QEMU's too, and changes fail; the medium is told as it is.
  bool onlyLooks = false;
  char letter = 0;  // the drive's letter, for messages that name another
};

/// The same, for the drive `use.letter` of a run. A disk that shares a file
/// with a drive of another letter opened before it (a backing file or
/// extent of one, the loop device or the partition of the other) is refused
/// as kUsage, with both letters named.
std::unique_ptr<Volume> OpenVolume(const std::string& path, const DriveUse& use, std::string& error,
                                   OpenFailure* failure = nullptr, std::string* damage = nullptr);

}  // namespace kestrobel
