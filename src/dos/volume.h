// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/disk.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"

namespace kestrobel {

/// An open file of a volume, unbuffered; HostDisk buffers in front of it.
class VolumeFile {
 public:
  /// Releases the file without writing anything more.
  virtual ~VolumeFile() = default;
  /// Reads up to `size` bytes; `got` is 0 at the end of the file.
  virtual DosError Read(char* buffer, std::size_t size, std::size_t& got) = 0;
  /// Writes all `size` bytes, or fails (kDiskFull when the disk takes fewer).
  virtual DosError Write(const char* data, std::size_t size) = 0;
  /// Makes what was written durable.
  virtual DosError Sync() = 0;
  /// Says that the file will be made durable when it is done: the volume
  /// may start putting it on the medium while it is still being written.
  virtual void WillSync() {}
  virtual DosError Close() = 0;
  /// Closes a file that must be on the medium when the volume's next Flush
  /// returns. By default it is synced now; a volume may keep it to sync at
  /// the Flush with the others, where the waits for the disk overlap.
  virtual DosError CloseDurableAtFlush() {
    DosError synced = Sync();
    DosError closed = Close();
    return synced != DosError::kNone ? synced : closed;
  }
};

/// The storage of one drive, addressed by paths below its root. A host folder
/// is one kind; others (disk images) can stand behind the same interface.
/// Read-only files are refused for Create and Erase by the volume itself.
/// Paths whose folders are missing give kPathNotFound; a missing file
/// kFileNotFound; a path without a name (DosPath::name empty) is not found
/// for the lookups and kPathNotFound for the names to be made.
class Volume {
 public:
  virtual ~Volume() = default;
  virtual DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) = 0;
  /// Creates the file under its upper-case name, or empties an existing one;
  /// either way it has no attributes afterwards.
  virtual DosError Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) = 0;
  /// Creates a file that is not there yet, which appears under its name
  /// whole when it is closed: a cut before that leaves no file, or at most
  /// an empty one. By default Create, for volumes whose files are whole
  /// until closed anyway.
  virtual DosError CreateWhole(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
    return Create(path, file);
  }
  virtual DosError Erase(const DosPath& path) = 0;
  /// Erases each of `paths` (files, none read-only) in their order, in one
  /// step where the volume can; stops at the first error, and those erased
  /// before it are gone. By default one Erase after the other.
  virtual DosError EraseEach(const std::vector<DosPath>& paths);
  /// Both paths are on this volume; an existing target gives kAccessDenied.
  virtual DosError Rename(const DosPath& from, const DosPath& to) = 0;
  /// `from` takes the place of an existing `to` in one step (Disk::Replace);
  /// kInvalidFunction where the volume cannot.
  virtual DosError Replace(const DosPath& /*from*/, const DosPath& /*to*/) {
    return DosError::kInvalidFunction;
  }
  /// The size of an existing file; by default counted by reading it through.
  virtual DosError GetFileSize(const DosPath& path, std::uint64_t& size);
  /// The room left (Disk::GetFreeSpace); kInvalidFunction where unknown.
  virtual DosError GetFreeSpace(FreeSpace& /*space*/) { return DosError::kInvalidFunction; }
  virtual DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) = 0;
  virtual DosError SetAttributes(const DosPath& path, std::uint8_t attributes) = 0;
  /// Finds an existing file and gives its name as stored, letter case kept.
  virtual DosError Find(const DosPath& path, std::string& storedName) = 0;
  /// The attributes that Create leaves on a file: none, unless the volume's
  /// own tools give a written file some (as FAT tools give the archive bit).
  virtual std::uint8_t CreatedAttributes() const { return 0; }
  /// Waits until every change made so far is on the medium (the folder
  /// entries of a host folder, the image file of a disk image), so that a
  /// power cut after it cannot take any of them back.
  virtual DosError Flush() { return DosError::kNone; }
  /// Waits until the names made or changed so far are on the medium, with
  /// the files synced by their own Sync; files closed to be durable at the
  /// next Flush may still wait. By default a whole Flush.
  virtual DosError FlushNames() { return Flush(); }
  /// True when the host holds something under the DOS spelling of `path`
  /// (a root file's name) that DOS does not see there: a FIFO, a device, a
  /// link leading out of the drive. Such a name cannot be made. By default
  /// none, as on media where DOS sees all.
  virtual bool NameTaken(const DosPath& /*path*/) { return false; }
  /// True on media that nothing can change (a write-protected floppy, an
  /// image or folder opened read-only): every change fails there.
  virtual bool ReadOnlyMedium() { return false; }
  /// What the medium's own container says that its user should know (a
  /// virtual machine's disk that was not closed cleanly); "" for nothing.
  virtual std::string MediumNote() { return ""; }
};

}  // namespace kestrobel
