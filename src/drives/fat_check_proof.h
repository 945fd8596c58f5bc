// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

namespace kestrobel {

/// What an image file is as far as a proof can tell: the file itself, its
/// size, and the times that any write to it moves.
struct ImageFileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const ImageFileState& other) const;
};

/// The proof, kept between runs, that a run of this program found the FAT
/// file systems of a disk image file sound and that nothing has written the
/// file since: then its full check can be left out. The proof is recorded
/// only at the end of a run whose changes all went through and were synced,
/// with the file's state after them, and taken away (and that waited for)
/// before the first change of a run; it counts only while the file is the
/// very same in every detail of ImageFileState. Proofs are files of the
/// user's cache folder named after a hash of the image file's device and
/// inode; they name no path. A proof that cannot be read, or written, only
/// costs a check.
class FatCheckProof {
 public:
  /// The proof for the image file open at `fd`, read from this user's cache
  /// folder; nothing for a block device or anything else that is not a
  /// regular file, or when there is no usable cache folder.
  static std::unique_ptr<FatCheckProof> For(int fd);
  /// `folder` in place of the user's cache folder.
  static std::unique_ptr<FatCheckProof> For(int fd, const std::filesystem::path& folder);

  /// Whether the file system at `offset` was found sound by a run after
  /// which the file has not changed.
  bool Shows(std::uint64_t offset) const;
  /// This run found the file system at `offset` sound (checked, or shown).
  void FoundSound(std::uint64_t offset);
  /// Before the run's first change to the file: a proof recorded earlier
  /// goes, and is gone from the disk before this returns.
  void Drop();
  /// A change failed: what the file holds is no longer known to be what the
  /// FAT tools leave, so nothing is recorded at the end.
  void Spoil();
  /// At the end of the run, after its last change: the file is synced, and
  /// its state now is recorded with the file systems found sound. Nothing is
  /// recorded after a failed change, or when the sync fails.
  void Record();

  /// The user's cache folder for proofs: $XDG_CACHE_HOME/kestrobel, else
  /// $HOME/.cache/kestrobel; nothing when neither is an absolute path.
  static std::optional<std::filesystem::path> CacheFolder();

 private:
  FatCheckProof(int fd, std::filesystem::path folder, const ImageFileState& now);

  int fd_;  // the image file, held open by the run
  std::filesystem::path folder_;
  std::filesystem::path file_;        // the proof's own file in `folder_`
  ImageFileState opened_;             // the image file as the run found it
  std::set<std::uint64_t> recorded_;  // found sound, by a proof that matches `opened_`
  std::set<std::uint64_t> sound_;     // found sound in this run
  bool changed_ = false;
  bool spoiled_ = false;
};

}  // namespace kestrobel
