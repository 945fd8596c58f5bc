// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrobel {

/// Where the parts of a FAT file system lie, as its boot sector gives them.
/// Offsets are in bytes from the start of the file system.
struct FatLayout {
  std::uint64_t bytesPerSector = 0;
  std::uint64_t clusterBytes = 0;
  std::uint64_t fatOffset = 0;    // of the first FAT
  std::uint64_t fatBytes = 0;     // of one FAT, as the boot sector says
  std::uint64_t fats = 0;         // how many copies
  std::uint64_t rootOffset = 0;   // of the fixed root folder (FAT12, FAT16)
  std::uint64_t rootEntries = 0;  // slots of the fixed root; 0 on FAT32, whose root is a chain
  std::uint64_t rootBytes = 0;    // the sectors that hold them
  std::uint32_t rootCluster = 0;  // FAT32 only
  std::uint64_t dataOffset = 0;   // of cluster 2
  std::uint64_t totalBytes = 0;   // of the whole file system
  std::uint32_t clusters = 0;     // data clusters, numbered from 2
  int bits = 0;                   // 12, 16 or 32

  std::uint64_t ClusterOffset(std::uint32_t cluster) const {
    return dataOffset + std::uint64_t{cluster - 2} * clusterBytes;
  }
  /// The first value that ends a chain; values from here on are not clusters.
  std::uint32_t EndOfChain() const { return bits == 12 ? 0xFF8 : bits == 16 ? 0xFFF8 : 0x0FFFFFF8; }
};

/// The numbers of a FAT boot sector (512 bytes at `sector`), each in its
/// range: sizes that are powers of two, one to four FATs, a fixed root on
/// FAT12 and FAT16 only. Nothing when they are not; whether they fit
/// together with the medium is ReadFatLayout's check.
struct FatBootSector {
  std::uint64_t bytesPerSector = 0;
  std::uint64_t sectorsPerCluster = 0;
  std::uint64_t reservedSectors = 0;
  std::uint64_t fats = 0;
  std::uint64_t rootEntries = 0;
  std::uint64_t sectors = 0;     // of the whole file system
  std::uint64_t fatSectors = 0;  // of one FAT
  bool fat32 = false;
  std::uint32_t rootCluster = 0;  // FAT32 only
  unsigned media = 0;
};
std::optional<FatBootSector> ParseFatBootSector(const unsigned char* sector);

/// Reads the boot sector of the file system at `offset` of the image `fd`.
/// False, with `why` saying what is wrong, when it cannot be read or its
/// numbers do not fit together: FATs or a root folder that run past the end
/// of the file system, or a FAT too small for the clusters it must map.
bool ReadFatLayout(int fd, std::uint64_t offset, FatLayout& layout, std::string& why);

/// The first FAT of a file system, read in pieces of bounded size as its
/// entries are asked for, whatever the size of the FAT.
class FatTable {
 public:
  FatTable(int fd, std::uint64_t offset, const FatLayout& layout);

  /// The entry of `cluster` (2 to clusters + 1); false when the image cannot
  /// be read there.
  bool Next(std::uint32_t cluster, std::uint32_t& next);

 private:
  bool Load(std::uint64_t at, std::uint64_t size);

  int fd_;
  std::uint64_t start_;  // of the FAT in the image
  FatLayout layout_;
  std::vector<unsigned char> window_;
  std::uint64_t windowAt_ = 0;  // bytes from the start of the FAT
};

/// What the directory entry of a file or folder says.
struct FatEntryFound {
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
};
enum class FatEntryLookup { kFound, kMissing, kUnreadable };

/// Looks up the directory entry of `path` (short names from the root, as
/// DOS looks them up) in the image itself; `found`, when given, gets what it
/// says. kUnreadable when a folder on the way cannot be read.
FatEntryLookup LookUpFatEntry(int fd, std::uint64_t offset, const FatLayout& layout,
                              const std::vector<std::string>& path, FatEntryFound* found = nullptr);

/// The size that the directory entry of the file `path` gives (short names
/// from the root, as DOS looks them up: "WINDOWS", "WIN.INI"); nothing when
/// it is not there or cannot be read.
std::optional<std::uint32_t> FileSizeInEntry(int fd, std::uint64_t offset, const FatLayout& layout,
                                             const std::vector<std::string>& path);

/// The free clusters in the first FAT; false when it cannot be read.
bool CountFreeClusters(int fd, std::uint64_t offset, const FatLayout& layout, std::uint64_t& free);

}  // namespace kestrobel
