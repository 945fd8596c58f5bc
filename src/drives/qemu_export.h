// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/fd.h"

namespace kestrobel {

/// How the bytes of an image file hold its disk, told from the file's content.
enum class ImageFormat {
  kRaw,              // the disk as it is (a fixed VHD too: its footer follows the disk)
  kVhd,              // dynamic VHD (Virtual PC, 86Box)
  kVhdDifferencing,  // a VHD that holds only the changes to a parent disk
  kVhdx,
  kVdi,    // VirtualBox
  kVmdk,   // VMware: sparse extent or descriptor
  kQcow,   // QEMU, first version
  kQcow2,  // QEMU
};

/// The format of the image open on `fd`, from its first bytes.
ImageFormat DetectImageFormat(int fd);

/// The name of the format for QEMU's block layer ("vpc", "qcow2", ...), and
/// the name for people ("dynamic VHD", ...).
const char* QemuDriver(ImageFormat format);
const char* FormatName(ImageFormat format);

/// What keeps FUSE from working for this user, with what to install; "" when
/// nothing does. `device` is the FUSE device, normally /dev/fuse.
std::string FuseProblem(const char* device = "/dev/fuse");

/// A file that a virtual machine's disk is made of, open: QEMU is given the
/// file this descriptor holds, which was checked, never its name again.
struct VmDiskFile {
  std::filesystem::path path;  // its real path, for messages
  std::string named;           // as the file that names it does (an extent's name)
  Fd fd{-1};
};

/// One image of a virtual machine's disk, as QEMU is told to open it.
struct VmDiskLayer {
  VmDiskFile file;
  ImageFormat format;
  std::vector<VmDiskFile> extents;  // a VMDK descriptor's files, which hold the disk
  bool dirty = false;               // a qcow2 that was not closed cleanly
};

/// The disk in a virtual machine's image file, seen as a raw disk file: a
/// FUSE export of QEMU's storage daemon, which reads and writes the image in
/// its own format; the export file lives in a private folder of the temp
/// folder. A keeper process (a fork of the program, in a session of its own,
/// holding nothing of it but one end of a pipe) starts the daemon and stops
/// it when that pipe closes: when the program and every program it started
/// (each holds the pipe too) have ended, however they ended, so that no
/// write of an mtools command is cut off by the program's death. The keeper
/// then makes the image durable and removes the export. The daemon ends with
/// the keeper (it is told by the kernel). What a run killed together with
/// its keeper left is removed by the next.
class QemuExport {
 public:
  /// Why Start failed: QEMU or FUSE is missing or refuses, or the daemon was
  /// killed before it opened the disk.
  enum class Failure { kRefused, kUnavailable, kDaemonEnded };
  /// Starts the daemon on the disk `image` made of `layers` (the image
  /// first, then its backing files, which are only read) and waits for the
  /// export; nothing, with a message in `error`, when QEMU or FUSE is missing
  /// or the daemon fails. QEMU is told each file and format, and gets each
  /// file as the descriptor of the layer: it opens nothing else, and looks
  /// up no name of the user's folders again.
  static std::unique_ptr<QemuExport> Start(const std::filesystem::path& image,
                                           const std::vector<VmDiskLayer>& layers, bool readOnly,
                                           std::string& error, Failure* failure = nullptr);
  /// Stops the daemon (which writes out what it holds), makes the image
  /// durable and removes the export.
  ~QemuExport();
  QemuExport(const QemuExport&) = delete;
  QemuExport& operator=(const QemuExport&) = delete;

  /// The raw view of the disk.
  const std::filesystem::path& RawFile() const { return raw_; }
  /// Waits until what the daemon has written to the image is on the disk:
  /// the export's own flush (an fsync of the raw file) writes out the
  /// daemon's caches but, for a one-file image, stops short of the disk.
  /// 0, or the errno of the failed sync.
  int SyncImage() const;
  /// Whether the daemon has ended, with its wait status.
  bool DaemonEnded(int& status);

 private:
  QemuExport(std::filesystem::path folder, pid_t pid)
      : folder_(std::move(folder)), raw_(folder_ / "disk"), pid_(pid) {}
  void Stop();
  /// Starts the keeper, which starts the daemon with `argv`, its output
  /// going to `log` and the files `handed` given to it; false when either
  /// cannot be started.
  bool StartKeeper(const std::string& daemon, std::vector<char*>& argv, int log,
                   const std::vector<int>& handed);

  std::filesystem::path folder_;
  std::filesystem::path raw_;
  pid_t pid_;
  Fd syncAtEnd_;  // the image, when its flushes are left to the end
  pid_t keeper_ = -1;
  int keeperPipe_ = -1;          // its end goes when the program and all it started go
  int reportPipe_ = -1;          // the daemon's end status, from the keeper
  std::filesystem::path image_;  // as the user named it
  bool running_ = false;         // the export was made, and is not stopped yet
  bool exported_ = false;        // the export was made
  bool daemonEnded_ = false;
  int daemonStatus_ = 0;
};

/// A line for each export whose daemon ended before the program stopped it,
/// each led by "kestrobel: "; "" when none did.
std::string EndedDaemonsReport();

/// Removes the export folders in `base` that killed runs left behind.
void RemoveStaleExports(const std::filesystem::path& base);

}  // namespace kestrobel
