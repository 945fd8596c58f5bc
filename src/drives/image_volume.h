#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "dos/volume.h"
#include "drives/disk_image.h"
#include "drives/mtools.h"

namespace kestrobel {

/// A drive on a FAT file system in a disk image, reached only through mtools.
/// DOS sees the short (8.3) names of the directory entries, whatever long
/// names they carry; new entries get upper-case short names and no long
/// names. Attributes are those of the directory entry; read-only is enforced
/// here, since mtools itself would erase or replace a read-only file.
///
/// The program is the image's only user while it runs, so each folder is
/// listed once and the listing kept up to date with every change; a file read
/// is copied out once and shared by later reads until it changes. A file
/// written goes to a private copy first and into the image when it is
/// flushed or closed.
class ImageVolume : public Volume {
 public:
  /// Gives nothing, with a message in `error`, when the image cannot be used:
  /// mtools is missing or cannot read the file system's root, or another
  /// volume is open on the same file system.
  static std::unique_ptr<ImageVolume> Open(const DiskImage& image, std::string& error);
  ~ImageVolume() override;
  ImageVolume(const ImageVolume&) = delete;
  ImageVolume& operator=(const ImageVolume&) = delete;

  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  DosError Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  DosError Erase(const DosPath& path) override;
  DosError Rename(const DosPath& from, const DosPath& to) override;
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override;
  DosError SetAttributes(const DosPath& path, std::uint8_t attributes) override;
  DosError Find(const DosPath& path, std::string& storedName) override;
  /// Syncs the image file, which every mtools command has written to.
  DosError Flush() override;

  /// How many mtools commands the volume has run.
  int MtoolsCalls() const { return mtools_->Calls(); }

 private:
  struct Entry {
    std::string name;  // the short name as DOS sees it, code page 437
    bool folder = false;
    std::uint8_t attributes = 0;  // read-only, hidden, system, archive
  };
  using Listing = std::vector<Entry>;
  struct Found {
    Listing* listing = nullptr;
    Entry* entry = nullptr;
    std::string mtoolsPath;  // "::/FOLDER/NAME.EXT"
  };
  class SharedCopy;
  class ReadFile;
  class WriteFile;

  using ImageKey = std::tuple<dev_t, ino_t, std::uint64_t>;  // file and offset

  ImageVolume(std::unique_ptr<Mtools> mtools, ImageKey key);

  /// Puts the private copy `fd` into the image as the file `mtoolsPath`. On
  /// failure the file is left empty, as its creation left it.
  DosError Store(const std::string& mtoolsPath, int fd);
  /// The listing of `folders` (below the root), read from the image when it
  /// is not known yet; kPathNotFound when a folder on the way is missing.
  DosError FolderListing(const std::vector<std::string>& folders, Listing*& listing,
                         std::string& mtoolsFolder);
  /// Lists a folder; `why`, when given, gets what mtools said.
  DosError ReadListing(const std::string& mtoolsFolder, Listing& listing,
                       std::string* why = nullptr);
  DosError FindExisting(const DosPath& path, Found& found);
  /// A listing may no longer match the image after mtools failed halfway.
  void Forget();
  DosError Failure(const ProgramResult& result);

  std::unique_ptr<Mtools> mtools_;
  ImageKey key_;
  std::string imageFile_;
  std::map<std::string, Listing> listings_;                    // by mtools folder path, upper case
  std::map<std::string, std::shared_ptr<SharedCopy>> copies_;  // by mtools path
};

}  // namespace kestrobel
