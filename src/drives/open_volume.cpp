// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/open_volume.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/text_lines.h"
#include "dos/forwarding_volume.h"
#include "drives/block_device.h"
#include "drives/disk_image.h"
#include "drives/drive_lock.h"
#include "drives/fat_check.h"
#include "drives/fat_check_proof.h"
#include "drives/folder_volume.h"
#include "drives/host_errors.h"
#include "drives/image_volume.h"
#include "drives/mtools.h"
#include "drives/qemu_export.h"
#include "drives/vm_disk_files.h"

namespace kestrobel {
namespace {

namespace fs = std::filesystem;

using FileKey = std::pair<dev_t, ino_t>;

/// A file or device that a drive's disk is made of. A block device is
/// keyed by its device number, with no inode (no file has inode 0).
struct DiskPart {
  FileKey key;
  bool whole;        // all of it is the drive's; else a partition of it is
  std::string role;  // what it is to the drive ("backing file"); "" for the disk itself
  fs::path path;
};

/// What keeps one folder, image or device for this run while a volume uses
/// it. The letters that name one file (two partitions of one disk) share it.
struct DriveHold {
  std::unique_ptr<DriveLock> lock;
  std::unique_ptr<QemuExport> view;  // a virtual machine's disk as a raw file; goes first
  bool readOnly = false;             // read-only media: every change fails
  bool looking = false;              // every file of the disk is open read-only, in QEMU too
  std::string note;                  // what the disk's own container says, for the user
  char letter = 0;                   // of the drive that opened it
  std::vector<DiskPart> parts;
  std::unique_ptr<FatCheckProof> proof;  // for a raw image file
  // Recorded while the lock still keeps others out, after every volume on
  // the file has closed.
  ~DriveHold() {
    if (proof) proof->Record();
  }
};

/// The holds of this run, by the file each is on.
std::map<FileKey, std::weak_ptr<DriveHold>>& DriveHolds() {
  static std::map<FileKey, std::weak_ptr<DriveHold>> held;
  return held;
}

/// The hold on the file `key` that a volume of this run still uses, if any.
std::shared_ptr<DriveHold> ExistingHold(const FileKey& key) {
  auto found = DriveHolds().find(key);
  return found == DriveHolds().end() ? nullptr : found->second.lock();
}

/// Whether a failed change may have left the medium otherwise than the
/// change or its absence would: anything but a name that was not there.
bool MayHaveChanged(DosError e) {
  return e != DosError::kNone && e != DosError::kFileNotFound && e != DosError::kPathNotFound;
}

/// A file made on a volume whose FAT check proof is spoilt by a failed write.
class FileUnderProof : public VolumeFile {
 public:
  FileUnderProof(std::unique_ptr<VolumeFile> file, FatCheckProof& proof)
      : file_(std::move(file)), proof_(proof) {}
  DosError Read(char* buffer, std::size_t size, std::size_t& got) override {
    return file_->Read(buffer, size, got);
  }
  DosError Write(const char* data, std::size_t size) override {
    return Watched(file_->Write(data, size));
  }
  DosError Sync() override { return Watched(file_->Sync()); }
  void WillSync() override { file_->WillSync(); }
  DosError Close() override { return Watched(file_->Close()); }
  DosError CloseDurableAtFlush() override { return Watched(file_->CloseDurableAtFlush()); }

 private:
  DosError Watched(DosError e) {
    if (MayHaveChanged(e)) proof_.Spoil();
    return e;
  }
  std::unique_ptr<VolumeFile> file_;
  FatCheckProof& proof_;
};

/// A volume with what it holds: the lock and the export are let go only
/// after the volume on them has closed. A FAT check proof of the image goes
/// before the first change, and is spoilt by a change that fails.
class VolumeInHold : public ForwardingVolume {
 public:
  VolumeInHold(std::shared_ptr<DriveHold> holding, std::unique_ptr<Volume> volume)
      : ForwardingVolume(std::move(volume)), holding_(std::move(holding)) {}
  ~VolumeInHold() override { ReleaseInner(); }
  VolumeInHold(const VolumeInHold&) = delete;
  DosError Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    Changing();
    DosError e = Watched(ForwardingVolume::Create(path, file));
    if (e == DosError::kNone && holding_->proof) {
      file = std::make_unique<FileUnderProof>(std::move(file), *holding_->proof);
    }
    return e;
  }
  DosError CreateWhole(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    Changing();
    DosError e = Watched(ForwardingVolume::CreateWhole(path, file));
    if (e == DosError::kNone && holding_->proof) {
      file = std::make_unique<FileUnderProof>(std::move(file), *holding_->proof);
    }
    return e;
  }
  DosError Erase(const DosPath& path) override {
    Changing();
    return Watched(ForwardingVolume::Erase(path));
  }
  DosError EraseEach(const std::vector<DosPath>& paths) override {
    Changing();
    return Watched(ForwardingVolume::EraseEach(paths));
  }
  DosError Rename(const DosPath& from, const DosPath& to) override {
    Changing();
    return Watched(ForwardingVolume::Rename(from, to));
  }
  DosError Replace(const DosPath& from, const DosPath& to) override {
    Changing();
    return Watched(ForwardingVolume::Replace(from, to));
  }
  DosError SetAttributes(const DosPath& path, std::uint8_t attributes) override {
    Changing();
    return Watched(ForwardingVolume::SetAttributes(path, attributes));
  }
  DosError Flush() override {
    if (DosError e = Watched(ForwardingVolume::Flush()); e != DosError::kNone) return e;
    return SyncView();
  }
  DosError FlushNames() override {
    if (DosError e = Watched(ForwardingVolume::FlushNames()); e != DosError::kNone) return e;
    return SyncView();
  }
  std::string MediumNote() override { return holding_->note; }
  VolumeInHold& operator=(const VolumeInHold&) = delete;

 private:
  /// Through an export, a flush reaches the image file, not the disk.
  DosError SyncView() {
    if (holding_->view) {
      if (int e = holding_->view->SyncImage(); e != 0) return DosWriteErrorFromErrno(e);
    }
    return DosError::kNone;
  }
  void Changing() {
    if (holding_->proof) holding_->proof->Drop();
  }
  DosError Watched(DosError e) {
    if (holding_->proof && MayHaveChanged(e)) holding_->proof->Spoil();
    return e;
  }
  std::shared_ptr<DriveHold> holding_;
};

/// A disk that is only looked at: every change fails, as on read-only
/// media, but the medium is told as it is.
class LookingVolume : public ReadOnlyVolume {
 public:
  using ReadOnlyVolume::ReadOnlyVolume;
  bool ReadOnlyMedium() override { return ForwardingVolume::ReadOnlyMedium(); }
};

/// The volume on what `holding` keeps; changes fail when the disk is
/// read-only or only looked at.
std::unique_ptr<Volume> InHold(std::shared_ptr<DriveHold> holding, std::unique_ptr<Volume> volume) {
  const bool readOnly = holding->readOnly, looking = holding->looking;
  std::unique_ptr<Volume> held =
      std::make_unique<VolumeInHold>(std::move(holding), std::move(volume));
  if (readOnly) held = std::make_unique<ReadOnlyVolume>(std::move(held));
  if (looking && !readOnly) held = std::make_unique<LookingVolume>(std::move(held));
  return held;
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

/// Who may open the device of `st`, for a user who may not.
std::string WhoMayOpen(const struct stat& st) {
  const struct passwd* owner = getpwuid(st.st_uid);
  const struct group* group = getgrgid(st.st_gid);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string("; it is mode ") + mode + ", owned by " +
         (owner ? "'" + std::string(owner->pw_name) + "'" : std::to_string(st.st_uid)) +
         " and the group " +
         (group ? "'" + std::string(group->gr_name) + "'" : std::to_string(st.st_gid)) +
         ": its owner, a member of that group, or root, may use it";
}

struct Failed {
  OpenFailure kind;
  std::string message;
};

/// Why `path` cannot be used after a call on it failed with `error` (an
/// errno): lack of permission is a failure of its own.
Failed CannotReach(const fs::path& path, int error) {
  if (error == EACCES || error == EPERM) {
    return {OpenFailure::kPermission,
            Quoted(path) + ": this user may not read it (" + std::strerror(error) + ")"};
  }
  return {OpenFailure::kUsage, Quoted(path) + ": " + std::strerror(error)};
}

std::shared_ptr<DriveHold> HoldFolder(const fs::path& folder, bool readOnlyAllowed,
                                      Failed& failed) {
  struct stat st {};
  // A folder whose names or files this user may not read is no drive for it.
  if (stat(folder.c_str(), &st) != 0 || access(folder.c_str(), R_OK | X_OK) != 0) {
    failed = CannotReach(folder, errno);
    return nullptr;
  }
  FileKey key{st.st_dev, st.st_ino};
  // Two letters on one folder would each keep their own view of its files.
  if (ExistingHold(key)) {
    failed = {OpenFailure::kUsage,
              Quoted(folder) + ": that folder is the drive of another letter already"};
    return nullptr;
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    failed = CannotReach(folder, errno);
    return nullptr;
  }
  auto holding = std::make_shared<DriveHold>();
  // A folder that this user cannot change may be shared with other readers.
  const bool shared = readOnlyAllowed && access(folder.c_str(), W_OK) != 0;
  holding->readOnly = shared;
  std::string holder;
  holding->lock =
      DriveLock::Take(fd, shared ? DriveLock::Mode::kShared : DriveLock::Mode::kExclusive,
                      DriveLock::Qemu::kProbe, holder);
  if (!holding->lock) {
    failed = {OpenFailure::kInUse, Quoted(folder) + " is in use: " + holder};
    return nullptr;
  }
  DriveHolds()[key] = holding;
  return holding;
}

/// What the file of `st` is, as messages name it.
std::string ImageKind(const struct stat& st) {
  return S_ISBLK(st.st_mode) ? "the device" : "the disk image";
}

/// Whether the file or device open on `fd` (`st` its stat) could be written.
bool Writable(int fd, const struct stat& st) {
  if (access(("/proc/self/fd/" + std::to_string(fd)).c_str(), W_OK) != 0) return false;
  if (!S_ISBLK(st.st_mode)) return (st.st_mode & 0222) != 0;
  int readOnlyDevice = 0;
  return ioctl(fd, BLKROGET, &readOnlyDevice) == 0 && !readOnlyDevice;
}

/// Opens `file` (`st` its stat) for the run: exclusively for a device,
/// read-only (`readOnly` then set) where it must and may be. Only to look
/// at (`use.onlyLooks`), it is opened read-only, and `readOnly` tells
/// whether it could be written. -1, with `failed` set, when it cannot be
/// used.
int OpenImageFile(const fs::path& file, const struct stat& st, const DriveUse& use, Failed& failed,
                  bool& readOnly) {
  const bool device = S_ISBLK(st.st_mode);
  const std::string kind = ImageKind(st);
  const bool readOnlyAllowed = use.readOnlyAllowed || use.onlyLooks;
  if (access(file.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM)) {
    failed = CannotReach(file, errno);
    if (device) failed.message += WhoMayOpen(st);
    return -1;
  }
  // O_EXCL on a block device fails while it is mounted or claimed.
  const int exclusive = device ? O_EXCL : 0;
  int fd = ::open(file.c_str(), (use.onlyLooks ? O_RDONLY : O_RDWR) | O_CLOEXEC | exclusive);
  int openError = errno;
  if (fd >= 0 && use.onlyLooks) readOnly = !Writable(fd, st);
  if (fd >= 0 && !use.onlyLooks && !device && (st.st_mode & 0222) == 0) {
    ::close(fd);
    fd = -1;
    openError = EACCES;
  }
  int readOnlyDevice = 0;
  if (fd >= 0 && !use.onlyLooks && device && ioctl(fd, BLKROGET, &readOnlyDevice) == 0 &&
      readOnlyDevice) {
    ::close(fd);
    fd = -1;
    openError = EROFS;
  }
  const bool denied = openError == EACCES || openError == EPERM;
  if (fd < 0 && device && denied && !readOnlyAllowed) {
    // Not read-only media: this user may not write the device.
    failed = {OpenFailure::kPermission, Quoted(file) +
                                            ": this user may not open the device for "
                                            "writing (" +
                                            std::strerror(openError) + ")" + WhoMayOpen(st)};
    return -1;
  }
  if (fd < 0 && (denied || openError == EROFS)) {
    if (!readOnlyAllowed) {
      failed = {OpenFailure::kUsage,
                Quoted(file) + ": " + kind + " is read-only; it must be writable"};
      return -1;
    }
    readOnly = true;
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | exclusive);
    openError = errno;
  }
  if (fd < 0 && openError == EBUSY && device) {
    // Who holds it: another run of the program, a mount, or the kernel.
    std::string holder = DeviceUsers(st.st_rdev);
    int look = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (holder.empty() && look >= 0) {
      auto probe = DriveLock::Take(look, DriveLock::Mode::kShared, DriveLock::Qemu::kProbe, holder);
      look = -1;  // the lock closed it
    }
    if (look >= 0) ::close(look);
    if (holder.empty()) holder = "another program has it open exclusively";
    failed = {OpenFailure::kInUse, Quoted(file) + " is in use: " + holder};
    return -1;
  }
  if (fd < 0) {
    const bool forbidden = openError == EACCES || openError == EPERM;
    failed = {forbidden ? OpenFailure::kPermission : OpenFailure::kUsage,
              Quoted(file) + ": cannot open " + kind + ": " + std::strerror(openError) +
                  (forbidden && device ? WhoMayOpen(st) : "")};
    return -1;
  }
  if (device) {
    // A whole disk is free while only one of its partitions is mounted.
    if (std::string users = DeviceUsers(st.st_rdev); !users.empty()) {
      ::close(fd);
      failed = {OpenFailure::kInUse, Quoted(file) + " is in use: " + users};
      return -1;
    }
  }
  return fd;
}

/// The device and inode of the file open on `fd`, or of its device number
/// for a block device.
FileKey KeyOf(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return S_ISBLK(st.st_mode) ? FileKey{st.st_rdev, 0} : FileKey{st.st_dev, st.st_ino};
}

/// The file behind the loop device open on `fd`; nothing when it is none.
std::optional<FileKey> LoopBacking(int fd) {
  loop_info64 info{};
  if (fd < 0 || ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
  return FileKey{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode)};
}

/// The first line of the file `name`, "" when it cannot be read.
std::string FirstLine(const fs::path& name) {
  std::string line;
  if (std::FILE* file = std::fopen(name.c_str(), "r")) {
    char buffer[4096] = {};
    if (std::fgets(buffer, sizeof buffer, file)) line = buffer;
    std::fclose(file);
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

/// What the block device `file` (`st` its stat, `fd` open on it) is made
/// of: itself, the whole disk of a partition, and the file behind a loop
/// device (or behind the loop device of a partition).
std::vector<DiskPart> DeviceParts(const fs::path& file, const struct stat& st, int fd) {
  std::vector<DiskPart> parts = {{{st.st_rdev, 0}, true, "", file}};
  const std::string number =
      std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  std::error_code failed;
  fs::path sys = fs::canonical("/sys/dev/block/" + number, failed);
  if (failed) return parts;
  Fd disk;
  unsigned wholeMajor = 0, wholeMinor = 0;
  if (fs::exists(sys / "partition", failed) &&
      std::sscanf(FirstLine(sys.parent_path() / "dev").c_str(), "%u:%u", &wholeMajor,
                  &wholeMinor) == 2) {
    const std::string whole = std::to_string(wholeMajor) + ":" + std::to_string(wholeMinor);
    parts.push_back(
        {{makedev(wholeMajor, wholeMinor), 0}, false, "whole disk", "/dev/block/" + whole});
    disk.reset(::open(("/dev/block/" + whole).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    sys = sys.parent_path();
  }
  const int loop = disk.get() >= 0 ? disk.get() : fd;
  if (auto backing = LoopBacking(loop)) {
    parts.push_back({*backing, loop == fd, "file behind the loop device",
                     FirstLine(sys / "loop" / "backing_file")});
  }
  return parts;
}

/// Refuses, in `failed`, a disk whose `parts` share a file with the disk of
/// a drive of another letter, opened before: one would change what the
/// other shows, behind its back.
bool SharesAFile(const fs::path& file, const std::vector<DiskPart>& parts, Failed& failed) {
  for (const auto& [key, held] : DriveHolds()) {
    const std::shared_ptr<DriveHold> other = held.lock();
    if (!other) continue;
    for (const DiskPart& part : parts) {
      for (const DiskPart& theirs : other->parts) {
        if (part.key != theirs.key || (!part.whole && !theirs.whole)) continue;
        const std::string drive =
            other->letter ? "drive " + std::string(1, other->letter) + ":" : "another drive";
        const std::string ours =
            part.role.empty() ? Quoted(file)
                              : Quoted(file) + ": its " + part.role + " " + Quoted(part.path);
        const std::string what = theirs.role.empty() ? "the disk " + Quoted(theirs.path)
                                 : std::string("aeiou").find(theirs.role[0]) != std::string::npos
                                     ? "an " + theirs.role
                                     : "a " + theirs.role;
        failed = {OpenFailure::kUsage,
                  ours + " is " + what + " of " + drive + " too; one disk cannot be two drives"};
        return true;
      }
    }
  }
  return false;
}

/// Takes the open `fd` of `file` for the run: locked, and, for a virtual
/// machine's disk, seen through QEMU's storage daemon as a raw file. Read-only
/// media (`readOnly`) and a disk only looked at (`looking`) are opened
/// read-only all the way down.
std::shared_ptr<DriveHold> HoldOpenImage(const fs::path& file, int fd, bool readOnly, bool looking,
                                         std::vector<DiskPart> parts, Failed& failed,
                                         ImageFormat& format) {
  const bool onlyRead = readOnly || looking;
  format = DetectImageFormat(fd);
  // What the disk is made of, from its own headers, before QEMU opens anything.
  std::vector<VmDiskLayer> layers;
  if (std::string error;
      format != ImageFormat::kRaw && !FindVmDiskLayers(file, fd, format, onlyRead, layers, error)) {
    ::close(fd);
    failed = {OpenFailure::kUsage, error};
    return nullptr;
  }
  if (parts.empty()) parts.push_back({KeyOf(fd), true, "", file});
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const VmDiskLayer& layer = layers[i];
    if (i > 0) parts.push_back({KeyOf(layer.file.fd.get()), true, "backing file", layer.file.path});
    for (const VmDiskFile& extent : layer.extents) {
      parts.push_back({KeyOf(extent.fd.get()), true, "extent", extent.path});
    }
  }
  // Before the locks, which the other drive's QEMU may hold.
  if (SharesAFile(file, parts, failed)) {
    ::close(fd);
    return nullptr;
  }
  auto holding = std::make_shared<DriveHold>();
  holding->readOnly = readOnly;
  holding->looking = looking;
  holding->parts = std::move(parts);
  for (const VmDiskLayer& layer : layers) {
    if (!layer.dirty) continue;
    holding->note =
        Quoted(layer.file.path) +
        " is a qcow2 image that was not closed cleanly (its dirty bit is set); " +
        (&layer != &layers.front() ? "as a backing file it is only read"
         : onlyRead ? "it is only read now; a run that changes the drive has QEMU mend its "
                      "reference counts first"
                    : "QEMU mends its reference counts as it opens it");
    break;
  }
  std::string holder;
  // QEMU's storage daemon takes QEMU's locks itself on the disks it opens.
  holding->lock = DriveLock::Take(
      fd, onlyRead ? DriveLock::Mode::kShared : DriveLock::Mode::kExclusive,
      format == ImageFormat::kRaw ? DriveLock::Qemu::kTake : DriveLock::Qemu::kProbe, holder);
  if (!holding->lock) {
    failed = {OpenFailure::kInUse, Quoted(file) + " is in use: " + holder};
    return nullptr;
  }
  // The raw view of a virtual machine's disk is made anew by each run.
  if (format == ImageFormat::kRaw) holding->proof = FatCheckProof::For(fd);
  if (format != ImageFormat::kRaw) {
    std::string error;
    auto why = QemuExport::Failure::kRefused;
    holding->view = QemuExport::Start(file, layers, onlyRead, error, &why);
    if (!holding->view) {
      // QEMU came between the probe and the daemon's own locks.
      const bool locked = error.find("Failed to get") != std::string::npos &&
                          error.find(" lock") != std::string::npos;
      OpenFailure kind = locked ? OpenFailure::kInUse : OpenFailure::kUsage;
      if (why != QemuExport::Failure::kRefused) kind = OpenFailure::kService;
      failed = {kind, Quoted(file) + ": " + error};
      return nullptr;
    }
  }
  return holding;
}

/// Opens the image file or device that `named` names for the run: exclusively for a
/// device, read-only where it must and may be, and locked.
std::shared_ptr<DriveHold> HoldImage(const ImageSpec& named, const DriveUse& use, Failed& failed,
                                     ImageFormat& format) {
  const fs::path& file = named.file;
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    failed = CannotReach(file, errno);
    return nullptr;
  }
  FileKey key{st.st_dev, st.st_ino};
  if (auto known = ExistingHold(key)) {
    if (known->readOnly && !use.readOnlyAllowed && !use.onlyLooks) {
      failed = {OpenFailure::kUsage,
                Quoted(file) + ": " + ImageKind(st) + " is read-only; it must be writable"};
      return nullptr;
    }
    int fd = known->lock->fd();
    format = known->view ? DetectImageFormat(fd) : ImageFormat::kRaw;
    return known;
  }
  // A device is looked into before it is opened: opened exclusively, the
  // whole disk of a held partition would be refused as busy.
  std::vector<DiskPart> parts;
  if (S_ISBLK(st.st_mode)) {
    const Fd look(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat looked {};
    const bool same =
        look.get() >= 0 && fstat(look.get(), &looked) == 0 && looked.st_rdev == st.st_rdev;
    parts = DeviceParts(file, st, same ? look.get() : -1);
    if (SharesAFile(file, parts, failed)) return nullptr;
  }
  bool readOnly = false;
  const int fd = OpenImageFile(file, st, use, failed, readOnly);
  if (fd < 0) return nullptr;
  if (struct stat opened{};
      fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    ::close(fd);
    failed = {OpenFailure::kUsage, Quoted(file) + ": the file changed while it was opened"};
    return nullptr;
  }
  std::shared_ptr<DriveHold> holding =
      HoldOpenImage(file, fd, readOnly, use.onlyLooks, std::move(parts), failed, format);
  if (holding) {
    holding->letter = use.letter;
    DriveHolds()[key] = holding;
  }
  return holding;
}

std::unique_ptr<Volume> OpenImage(const ImageSpec& named, const DriveUse& use, Failed& failed,
                                  std::string* damage) {
  ImageFormat format = ImageFormat::kRaw;
  std::shared_ptr<DriveHold> holding = HoldImage(named, use, failed, format);
  if (!holding) return nullptr;
  // Not found out halfway through a procedure, at the first erase.
  if (std::string missing = Mtools::Missing(); !missing.empty()) {
    failed = {OpenFailure::kMissingProgram, Quoted(named.file) + ": " + missing};
    return nullptr;
  }
  DiskImage image;
  std::string error;
  if (holding->view) {
    const fs::path& raw = holding->view->RawFile();
    int fd = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    bool located = fd >= 0 && LocateFileSystemIn(fd, named, image, error);
    if (fd < 0) error = Quoted(raw) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    if (!located) {
      failed = {OpenFailure::kUsage, error + " (a " + FormatName(format) + " disk)"};
      return nullptr;
    }
    image.file = raw;
  } else if (LocateFileSystemIn(holding->lock->fd(), named, image, error)) {
    // mtools and fsck.fat get the file that was opened and locked.
    image.fd = holding->lock->fd();
  } else {
    failed = {OpenFailure::kUsage, error};
    return nullptr;
  }
  std::unique_ptr<Volume> volume = ImageVolume::Open(image, error);
  if (!volume) {
    if (holding->view) {
      // The user knows the image, not the export that stands for it.
      const std::string raw = holding->view->RawFile().string();
      for (std::size_t at = error.find(raw); at != std::string::npos; at = error.find(raw, at)) {
        error.replace(at, raw.size(), named.file.string());
        at += named.file.string().size();
      }
      error += std::string(" (a ") + FormatName(format) + " disk)";
    }
    failed = {OpenFailure::kUsage, error};
    return nullptr;
  }
  // Before anything is read or changed through the volume (recovery first),
  // unless a check of an earlier run holds still.
  FatCheckProof* proof = holding->proof.get();
  FatCheck check = proof && proof->Shows(image.offset)
                       ? FatCheck{}
                       : CheckFatFileSystem(image, named.file.string(), holding->view != nullptr);
  if (proof && check.outcome == FatCheck::Outcome::kSound) proof->FoundSound(image.offset);
  if (check.outcome == FatCheck::Outcome::kNoChecker) {
    failed = {OpenFailure::kMissingProgram, check.findings};
    return nullptr;
  }
  if (check.outcome == FatCheck::Outcome::kDamaged) {
    std::string text = "the FAT file system is damaged:";
    for (const std::string& line : Lines(check.findings)) text += "\n  " + line;
    text += "\nsee for yourself with: " + check.command;
    if (!damage) {
      failed = {OpenFailure::kDamaged,
                Quoted(named.file) + ": " + text +
                    "\nnothing was changed; repair the disk first (ScanDisk on the PC, or "
                    "fsck.fat -a on a copy of it)"};
      return nullptr;
    }
    *damage = text;
  }
  return InHold(std::move(holding), std::move(volume));
}

}  // namespace

std::unique_ptr<Volume> OpenVolume(const std::string& path, std::string& error,
                                   bool readOnlyAllowed, OpenFailure* failure,
                                   std::string* damage) {
  return OpenVolume(path, DriveUse{readOnlyAllowed}, error, failure, damage);
}

std::unique_ptr<Volume> OpenVolume(const std::string& path, const DriveUse& use, std::string& error,
                                   OpenFailure* failure, std::string* damage) {
  const bool readOnlyAllowed = use.readOnlyAllowed || use.onlyLooks;
  std::error_code ignored;
  Failed failed{OpenFailure::kUsage, ""};
  std::unique_ptr<Volume> volume;
  if (path.empty()) {
    failed.message = "a drive needs a folder";
  } else if (fs::is_directory(path, ignored)) {
    if (auto holding = HoldFolder(path, readOnlyAllowed, failed)) {
      auto folder = std::make_unique<FolderVolume>(path);
      // A folder whose names or file system DOS files cannot live with.
      if (failed.message = folder->Refusal(); failed.message.empty()) {
        volume = InHold(std::move(holding), std::move(folder));
      }
    }
  } else if (auto named = ParseImageSpec(path)) {
    volume = OpenImage(*named, use, failed, damage);
  } else if (std::error_code reached; fs::exists(path, reached)) {
    failed.message = "'" + path + "' is neither a folder nor a disk image";
  } else if (reached == std::errc::permission_denied) {
    // A folder on the way there is shut to this user.
    failed = CannotReach(path, EACCES);
  } else {
    failed.message = "'" + path + "': no such folder or disk image";
  }
  if (!volume) {
    error = failed.message;
    if (failure) *failure = failed.kind;
  }
  return volume;
}

}  // namespace kestrobel
