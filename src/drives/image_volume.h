// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dos/disk.h"
#include "dos/volume.h"
#include "drives/disk_image.h"
#include "drives/fat_layout.h"
#include "drives/mtools.h"
#include "drives/mtools_listing.h"

namespace kestrobel {

/// A drive on a FAT file system in a disk image, reached only through mtools.
/// DOS sees the short (8.3) names of the directory entries, whatever long
/// names they carry; new entries get upper-case short names and no long
/// names. Attributes are those of the directory entry; read-only is enforced
/// here, since mtools itself would erase or replace a read-only file.
///
/// A folder is read from two listings that show no dates: mattrib's
/// attributes and names as shown (the long name, else the short one), and
/// mshortname's short names as stored. Both walk the folder in the same
/// order, so an entry is the same line of each; no name is ever converted
/// to be matched.
///
/// A long name that only spells its short name (an entry "Config.sys" whose
/// short name is CONFIG.SYS) belongs to that name in its folder: when the
/// entry is erased or renamed away, a file that takes the name later in the
/// run (created, or renamed back) gets the spelling back, and replacing a
/// file keeps it.
///
/// The program is the image's only user while it runs, so each folder is
/// listed once and the listing kept up to date with every change; a file read
/// is copied out once and shared by later reads until it changes. A file
/// written goes to a private copy first and into the image when it is
/// flushed or closed.
class ImageVolume : public Volume {
 public:
  /// Gives nothing, with a message in `error`, when the image cannot be used:
  /// mtools is missing or cannot read the file system's root, its boot
  /// sector gives FATs that do not fit together with the rest, or another
  /// volume is open on the same file system.
  static std::unique_ptr<ImageVolume> Open(const DiskImage& image, std::string& error);
  ~ImageVolume() override;
  ImageVolume(const ImageVolume&) = delete;
  ImageVolume& operator=(const ImageVolume&) = delete;

  /// A file of more than kPrefixBytes is copied out of the image only as far
  /// as those at first, and whole once a read goes past them.
  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  /// The size in the file's directory entry, read from the image.
  DosError GetFileSize(const DosPath& path, std::uint64_t& size) override;
  DosError Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  DosError Erase(const DosPath& path) override;
  /// One mdel for all of them; a read-only file or a folder among them
  /// erases none.
  DosError EraseEach(const std::vector<DosPath>& paths) override;
  DosError Rename(const DosPath& from, const DosPath& to) override;
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override;
  DosError SetAttributes(const DosPath& path, std::uint8_t attributes) override;
  DosError Find(const DosPath& path, std::string& storedName) override;
  /// The free clusters counted in the FAT, the free slots of a fixed root.
  DosError GetFreeSpace(FreeSpace& space) override;
  /// mcopy gives a new or replaced file the archive bit.
  std::uint8_t CreatedAttributes() const override { return kAttrArchive; }
  /// Syncs the image file, which every mtools command has written to.
  DosError Flush() override;

  /// How many mtools commands the volume has run.
  int MtoolsCalls() const { return mtools_->Calls(); }

  /// How much of a large file the first read of it copies out of the image.
  static constexpr std::uint64_t kPrefixBytes = 64 * 1024;

 private:
  using Entry = MtoolsEntry;
  using Listing = std::vector<Entry>;
  struct Found {
    Listing* listing = nullptr;
    Entry* entry = nullptr;
    std::string mtoolsFolder;  // "::/FOLDER"
    std::string mtoolsPath;    // "::/FOLDER/NAME.EXT"
  };
  class SharedCopy;
  class ReadFile;
  class WriteFile;

  using ImageKey = std::tuple<dev_t, ino_t, std::uint64_t>;  // file and offset

  ImageVolume(std::unique_ptr<Mtools> mtools, ImageKey key, std::uint64_t offset);

  /// How the image itself has the entry of `path` (stored short names), read
  /// without mtools: how what an mtools command says it did is confirmed.
  FatEntryLookup InImage(const DosPath& path, FatEntryFound* found = nullptr);
  /// The size that the directory entry of `found` (at `path`) gives.
  std::optional<std::uint64_t> SizeInEntry(const DosPath& path, const Found& found);
  /// Copies the file of `copy` out of the image into a fresh file it holds:
  /// its first `prefix` bytes, or all of it.
  DosError CopyOut(SharedCopy& copy, std::optional<std::uint64_t> prefix);
  /// Copies all of a file that `copy` holds the start of; refused when the
  /// file has changed since.
  DosError CopyWhole(SharedCopy& copy);
  /// Puts the private copy `fd` into the image as the file `name` of
  /// `mtoolsFolder` (`folders` its short names from the root), and checks
  /// that the image holds all of it. On failure the file is left empty, as
  /// its creation left it.
  DosError Store(const std::string& mtoolsFolder, const std::vector<std::string>& folders,
                 const std::string& name, int fd);
  /// One mcopy of `input` (-1: nothing, an empty file) into the file `name`
  /// of `mtoolsFolder`, under the long name the entry shows.
  ProgramResult CopyIn(const std::string& mtoolsFolder, const std::string& name, int input);
  /// The entry `name` of `mtoolsFolder`, listed afresh when needed; nothing
  /// when it is not there.
  Entry* EntryAt(const std::string& mtoolsFolder, const std::string& name);
  /// The listing of `folders` (below the root), read from the image when it
  /// is not known yet; kPathNotFound when a folder on the way is missing.
  /// A folder that cannot be listed is looked for once more in listings
  /// read afresh, since the image may have changed behind the volume's back.
  DosError FolderListing(const std::vector<std::string>& folders, Listing*& listing,
                         std::string& mtoolsFolder, bool fresh = false);
  /// Lists a folder; `why`, when given, gets what mtools said. Any failure
  /// is kAccessDenied, but for kPathNotFound when `storedPath` ("::/A/B/")
  /// is not where mtools found the folder.
  DosError ReadListing(const std::string& mtoolsFolder, Listing& listing,
                       std::string* why = nullptr, const std::string* storedPath = nullptr);
  DosError FindExisting(const DosPath& path, Found& found);
  /// A listing may no longer match the image after mtools failed halfway.
  void Forget();
  /// A file written, then let go unclosed: the image holds what it held.
  void Abandon(const std::string& mtoolsPath);
  /// The error of a command on `path` that mtools could not carry out: the
  /// image is read afresh, and a folder (or, when `fileMustExist`, a file)
  /// that is not there (any more) is said to be missing; otherwise access is
  /// denied.
  DosError Failure(const DosPath& path, bool fileMustExist = true);
  /// Whether the copy `fd` needs more clusters than the file system has free.
  bool TooBigForFreeSpace(int fd);
  /// The spelling that the short name `name` in `mtoolsFolder` is to get when
  /// a file takes it now; empty for none.
  std::string SpellingFor(const std::string& mtoolsFolder, const Listing& listing,
                          const std::string& name) const;
  /// Remembers the spelling of an entry that leaves its name.
  void RememberSpelling(const std::string& mtoolsFolder, const Entry& entry);
  /// Makes sure that an entry made under the long name `spelling` has the short
  /// name `name`; renames it to the bare short name when mtools chose another.
  void KeepShortName(const std::string& mtoolsFolder, const std::string& spelling,
                     const std::string& name);

  std::unique_ptr<Mtools> mtools_;
  ImageKey key_;
  std::string imageFile_;
  std::map<std::string, Listing> listings_;                    // by mtools folder path, upper case
  std::map<std::string, std::shared_ptr<SharedCopy>> copies_;  // by mtools path
  std::set<std::string> pending_;  // made by Create, not yet in the image (mtools paths)
  std::map<std::string, std::string> spellings_;  // of names left, by mtools path
  std::uint64_t offset_;                          // of the file system in the image
  FatLayout layout_;
};

}  // namespace kestrobel
