// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace kestrobel {

/// Keeps other runs of the program, and QEMU, off a drive while it is used.
///
/// The lock is a flock() on an open file of the folder, image or device, so
/// it is the inode that is locked, whatever path names it, and it goes with
/// the last descriptor: nothing is left behind however the run ends. On a
/// raw image or a device the lock also takes the byte-range locks that QEMU
/// takes on the images it uses (open file description locks on bytes 100 and
/// 200 up, one per permission), so that QEMU refuses to open the image while
/// the program has it, as it refuses an image another QEMU process has.
class DriveLock {
 public:
  enum class Mode {
    kShared,     // reading only: other readers may share the drive
    kExclusive,  // writing: no one else may have it
  };
  enum class Qemu {
    kProbe,  // refuse a file that QEMU holds (QEMU itself will hold it next)
    kTake,   // refuse it, and hold QEMU's locks while the drive is open
  };

  /// Takes the lock on `fd`, which it keeps and closes at the end (at once
  /// when the lock cannot be had). Gives nothing when another process holds
  /// the drive; `holder` then says who.
  static std::unique_ptr<DriveLock> Take(int fd, Mode mode, Qemu qemu, std::string& holder);
  ~DriveLock();
  DriveLock(const DriveLock&) = delete;
  DriveLock& operator=(const DriveLock&) = delete;

  int fd() const { return fd_; }

 private:
  explicit DriveLock(int fd) : fd_(fd) {}
  int fd_;
};

/// Whether QEMU holds the file open on `fd` in a way that keeps out a user
/// that wants to write (or, for `writing` false, to read it consistently);
/// gives what holds it, "" when nothing.
std::string QemuHolder(int fd, bool writing);

/// "NAME (process PID)" for each other process that has the file (`device`,
/// `inode`) open, as far as /proc lets this process see; "" when none is seen.
std::string ProcessesWithFileOpen(dev_t device, ino_t inode);

}  // namespace kestrobel
