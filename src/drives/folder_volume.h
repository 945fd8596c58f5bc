#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dos/volume.h"

namespace kestrobel {

/// A drive whose root is a host folder. A DOS name matches a host entry when
/// the entry's name is an 8.3 name DOS could hold (UTF-8 on the host, code page
/// 437 in DOS) that equals it apart from letter case; other host entries are
/// invisible. When several entries match, the one spelled in upper case wins,
/// else the first in byte order. Entries that are neither files nor folders,
/// and symbolic links that lead out of the root or nowhere, are invisible too.
class FolderVolume : public Volume {
 public:
  explicit FolderVolume(std::filesystem::path root);

  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  DosError Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  DosError Erase(const DosPath& path) override;
  DosError Rename(const DosPath& from, const DosPath& to) override;
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override;
  DosError SetAttributes(const DosPath& path, std::uint8_t attributes) override;
  DosError Find(const DosPath& path, std::string& storedName) override;
  /// Syncs the root folder, where the boot files and their entries are.
  DosError Flush() override;

 private:
  enum class Kind { kFile, kFolder };
  struct Entry {
    std::string hostPath;
    std::string storedName;  // code page 437
    Kind kind;
  };

  /// The host folder of `path`'s folders; kPathNotFound when one is missing.
  DosError FindFolder(const DosPath& path, std::string& hostFolder) const;
  /// The host entry of `name` in `hostFolder`, if it has one.
  std::optional<Entry> FindEntry(const std::string& hostFolder, const std::string& name) const;
  /// The existing entry that `path` names: kPathNotFound for a missing folder
  /// on the way, kFileNotFound for a missing last name.
  DosError FindExisting(const DosPath& path, Entry& entry) const;
  bool InsideRoot(const std::filesystem::path& canonical) const;

  std::filesystem::path root_;  // canonical where it exists
};

/// A FolderVolume for each drive letter and the host folder that is its root.
std::map<char, std::unique_ptr<Volume>> FolderVolumes(
    const std::map<char, std::filesystem::path>& drives);

}  // namespace kestrobel
