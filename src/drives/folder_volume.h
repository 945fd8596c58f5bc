// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/volume.h"

namespace kestrobel {

/// A drive whose root is a host folder. A DOS name matches a host entry when
/// the entry's name is an 8.3 name DOS could hold (UTF-8 on the host, code page
/// 437 in DOS) that equals it apart from letter case; other host entries are
/// invisible. When several entries match, the one spelled in upper case wins,
/// else the first in byte order. Only regular files and folders are DOS files:
/// other entries (FIFOs, sockets, devices), and symbolic links that lead out
/// of the root or nowhere, are invisible too, and one swapped in while a run
/// goes on is refused when it is opened, without blocking.
///
/// Every host path is resolved beneath the root and never through a link
/// that leaves it, in one step (openat2 with RESOLVE_BENEATH where the kernel
/// has it; otherwise one name at a time from the root without following any
/// link), so that nothing swapped in during a run can redirect a write out of
/// the folder. A file that has a second hard link is never written through:
/// emptying it, or changing its attributes, puts a file of its own in its
/// place (a copy, for the attributes), so that the other name keeps the old
/// one.
///
/// A file renamed to a new name and back within the run gets back the host
/// spelling it had ("config.sys" renamed to CONF.$$1 and back is
/// "config.sys" again).
///
/// The drive is this run's alone, so each host folder is listed once, at
/// the first look-up that the host's DOS spelling does not answer, and the
/// listing is kept up to date with the volume's own creations, erasures and
/// renames. A listing only says which host names may carry a DOS name: each
/// is looked at again (what it is, where it leads) when it is used, and a
/// name spelled as DOS does is always looked for on the host itself.
class FolderVolume : public Volume {
 public:
  /// How host paths are resolved: kBest as described above; kByComponent
  /// always one name at a time (what kernels without openat2 get).
  enum class Resolution { kBest, kByComponent };

  explicit FolderVolume(std::filesystem::path root, Resolution resolution = Resolution::kBest);
  ~FolderVolume() override;
  FolderVolume(const FolderVolume&) = delete;
  FolderVolume& operator=(const FolderVolume&) = delete;

  /// Why the folder cannot serve as a drive, "" when it can: it cannot be
  /// opened, two entries of its root are one name to DOS ("config.sys"
  /// beside "CONFIG.SYS": the message names both), or its file system keeps
  /// no user extended attributes, so DOS attributes would be lost.
  std::string Refusal();

  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  DosError Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  /// An unnamed file (O_TMPFILE) that is linked under its name as it closes.
  DosError CreateWhole(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  DosError Erase(const DosPath& path) override;
  DosError Rename(const DosPath& from, const DosPath& to) override;
  /// rename(2) over the existing target: atomic on the host.
  DosError Replace(const DosPath& from, const DosPath& to) override;
  DosError GetFileSize(const DosPath& path, std::uint64_t& size) override;
  /// statvfs of the root: blocks free to the user, free inodes for names.
  DosError GetFreeSpace(FreeSpace& space) override;
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override;
  DosError SetAttributes(const DosPath& path, std::uint8_t attributes) override;
  DosError Find(const DosPath& path, std::string& storedName) override;
  /// Syncs the files closed to be durable at it, then the root folder,
  /// where the boot files and their entries are.
  DosError Flush() override;
  /// The root folder synced: the names in it.
  DosError FlushNames() override;
  /// A host entry of the upper-case spelling that is no DOS file or folder.
  bool NameTaken(const DosPath& path) override;

 private:
  enum class Kind { kFile, kFolder };
  struct Entry {
    std::string folder;      // host path of its folder below the root, "" for the root
    std::string hostName;    // as the host folder spells it
    std::string storedName;  // code page 437
    Kind kind;
    std::string Path() const { return folder.empty() ? hostName : folder + "/" + hostName; }
  };

  /// The root folder (O_PATH), opened at the first need; -1 when it cannot be.
  int RootFd();
  /// openat beneath the root for the host path `path` below it ("" the root).
  /// Gives the descriptor, or -1 with errno set (EXDEV or ELOOP for a path
  /// that would leave the root).
  int Beneath(const std::string& path, int flags, mode_t mode = 0);
  /// Whether the entry `hostName` of the folder listed through `dirFd` is a
  /// DOS file or folder, and which; nothing when it is invisible.
  DosError KindOf(int dirFd, const std::string& folder, const std::string& hostName,
                  std::optional<Kind>& kind);
  /// The host folder of `path`'s folders; kPathNotFound when one is missing.
  DosError FindFolder(const DosPath& path, std::string& folder);
  /// The entry of `name` in `folder` (listed through `dirFd`) when the host
  /// spells it as DOS does and it is a DOS file or folder.
  std::optional<Entry> SpelledAsDos(int dirFd, const std::string& folder, const std::string& name);
  /// A DOS name in upper case, as a key of fixed size that is quick to
  /// compare: its code page 437 bytes, then zeros.
  using NameKey = std::array<char, 12>;
  /// A host name of a folder that carries a DOS name, with that name's key.
  struct Listed {
    NameKey name;
    std::string hostName;
    bool operator==(const Listed&) const = default;
    /// By name, then host name.
    bool operator<(const Listed& other) const;
  };
  /// The host names of a folder that carry a DOS name, in the order of
  /// Listed: those of one DOS name side by side.
  using Listing = std::vector<Listed>;
  /// The key of the upper-case DOS name `name`; nothing for a name longer
  /// than DOS names are.
  static std::optional<NameKey> KeyOf(std::string_view name);
  /// The entries of `listing` that carry the name of `key`.
  static std::pair<Listing::const_iterator, Listing::const_iterator> Carrying(
      const Listing& listing, const NameKey& key);
  /// Reads the folder open for reading at `dirFd` (closed here); an errno
  /// value when it cannot be read through.
  static int ReadListing(int dirFd, Listing& listing);
  /// The listing of `folder`, read through `dirFd` (open for reading, kept
  /// open) at its first need.
  DosError ListingOf(const std::string& folder, int dirFd, const Listing*& listing);
  /// Keeps a listing up to date with a change of the volume's own: the host
  /// name `hostName` of `folder` is there now, or (`there` false) gone.
  void Note(const std::string& folder, const std::string& hostName, bool there);
  /// The error of a change that the host refused (`error` its errno); the
  /// folders are listed afresh after it.
  DosError ChangeFailed(int error);
  /// The host entry of `name` in `folder`, if it has one. A folder that
  /// cannot be read gives that error, never absence.
  DosError FindEntry(const std::string& folder, const std::string& name,
                     std::optional<Entry>& entry);
  /// The existing entry that `path` names: kPathNotFound for a missing folder
  /// on the way, kFileNotFound for a missing last name.
  DosError FindExisting(const DosPath& path, Entry& entry);
  /// Opens an entry with `flags`; anything but a regular file (or, when
  /// `folderToo`, a folder) is refused.
  DosError OpenEntry(const Entry& entry, int flags, bool folderToo, int& fd);
  /// Opens an entry for its attributes: for reading where it can be read,
  /// else as a path.
  DosError OpenForAttributes(const Entry& entry, int& fd);
  /// Puts a file of its own in the place of `entry`, whose file `old` has
  /// other hard links: empty with its owner and mode, or (`copy`, `old` open
  /// for reading) a copy with its times and attributes as well. Gives the
  /// new file, open for reading and writing.
  DosError Detach(const Entry& entry, int old, bool copy, int& fd);

  std::filesystem::path root_;  // canonical where it exists
  Resolution resolution_;
  int rootFd_ = -1;
  /// The host spelling that a renamed file had before, by its host path now.
  struct Spelling {
    std::string folder;
    std::string hostName;
  };
  std::map<std::string, Spelling> spellings_;
  std::map<std::string, Listing> listings_;  // by the host path of the folder
  std::vector<int> unsynced_;                // files closed to be synced at the next Flush
};

/// A FolderVolume for each drive letter and the host folder that is its root.
std::map<char, std::unique_ptr<Volume>> FolderVolumes(
    const std::map<char, std::filesystem::path>& drives);

}  // namespace kestrobel
