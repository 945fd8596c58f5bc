// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/fat_layout.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/byte_order.h"
#include "dos/dos_name.h"
#include "drives/block_device.h"

namespace kestrobel {
namespace {

// Enough FAT for a long stretch of a chain at a time, small whatever the FAT.
constexpr std::uint64_t kWindowBytes = 1 << 20;
// The largest cluster count a FAT32 entry can number.
constexpr std::uint64_t kMaxClusters = 0x0FFFFFF5 - 2;

// The test for 0 is needed because the bit trick alone would pass it. 512 & 511 is 0, so 512
// passes; 384 & 383 is 256, so 384 does not.
bool IsPowerOfTwo(std::uint64_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// Goes on after short reads and interrupted calls until all `size` bytes are in. End of file
// before that (`n` of 0) counts as failure, so a cut-off image is never taken as data.
bool ReadAll(int fd, unsigned char* data, std::uint64_t size, std::uint64_t at) {
  while (size > 0) {
    ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::uint64_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// A folder holds at most 65536 entries.
constexpr std::uint64_t kMaxFolderBytes = 65536 * 32;

/// The entries of a folder: the fixed root (`first` 0 on FAT12 and FAT16)
/// or the cluster chain from `first`; empty when they cannot be read.
std::vector<unsigned char> ReadFolder(int fd, std::uint64_t offset, const FatLayout& layout,
                                      std::uint32_t first) {
  std::vector<unsigned char> entries;
  // `first` is 0 for the fixed root, which lies outside the clusters and so has no chain to
  // follow. On FAT32 `rootEntries` is 0 and this branch is never taken.
  if (first == 0 && layout.rootEntries != 0) {
    entries.resize(layout.rootEntries * 32);
    if (!ReadAll(fd, entries.data(), entries.size(), offset + layout.rootOffset)) entries.clear();
    return entries;
  }
  FatTable table(fd, offset, layout);
  // No separate test for the end of the chain is needed: free, bad and end marks all fall outside
  // 2 to clusters + 1 and stop the loop. The upper bound is 64-bit so that the sum cannot wrap.
  for (std::uint32_t c = first; c >= 2 && c < std::uint64_t{layout.clusters} + 2;) {
    const std::size_t at = entries.size();
    // The cap also ends a chain that runs in a circle. It is 2097152 bytes, so with clusters of
    // 32768 bytes the loop stops after 64 of them, and what was read until then is returned.
    if (at + layout.clusterBytes > kMaxFolderBytes) break;
    entries.resize(at + layout.clusterBytes);
    if (!ReadAll(fd, entries.data() + at, layout.clusterBytes, offset + layout.ClusterOffset(c)) ||
        !table.Next(c, c)) {
      return {};
    }
  }
  return entries;
}

}  // namespace

// Walks down one folder for each name of `path`, taking the next folder's first cluster from the
// entry matched. Only the stored name goes through UpperDosName, so the names in `path` must be in
// upper case already. An empty `path` gives kMissing.
FatEntryLookup LookUpFatEntry(int fd, std::uint64_t offset, const FatLayout& layout,
                              const std::vector<std::string>& path, FatEntryFound* found) {
  std::uint32_t folder = layout.bits == 32 ? layout.rootCluster : 0;
  for (std::size_t depth = 0; depth < path.size(); ++depth) {
    const std::vector<unsigned char> entries = ReadFolder(fd, offset, layout, folder);
    // Every folder holds something: the root its slots, any other "." and "..".
    if (entries.empty()) return FatEntryLookup::kUnreadable;
    const unsigned char* match = nullptr;
    // A first byte of 0x00 marks the end of the folder's used slots, so nothing after it is looked
    // at.
    for (std::size_t at = 0; at + 32 <= entries.size() && entries[at] != 0x00; at += 32) {
      const unsigned char* e = &entries[at];
      // Deleted slots (0xE5), pieces of long names (attributes 0x0F) and volume labels (bit 0x08)
      // are no files or folders, and a label could otherwise match a name looked for.
      if (e[0] == 0xE5 || e[11] == 0x0F || (e[11] & 0x08)) continue;
      std::string base(reinterpret_cast<const char*>(e), 8),
          extension(reinterpret_cast<const char*>(e + 8), 3);
      // A name that really begins with byte 0xE5 is stored with 0x05 there, since 0xE5 marks a
      // deleted slot. This must come after the deleted test above.
      if (base[0] == '\x05') base[0] = '\xE5';
      while (!base.empty() && base.back() == ' ') base.pop_back();
      while (!extension.empty() && extension.back() == ' ') extension.pop_back();
      if (UpperDosName(extension.empty() ? base : base + "." + extension) == path[depth]) {
        match = e;
        break;
      }
    }
    if (!match) return FatEntryLookup::kMissing;
    if (depth + 1 == path.size()) {
      if (found) *found = {match[11], Le32(match + 28)};
      return FatEntryLookup::kFound;
    }
    // A file in the middle of the path has no entries below it, so the rest of the path is missing
    // rather than unreadable.
    if (!(match[11] & 0x10)) return FatEntryLookup::kMissing;
    // The high half of the first cluster is taken on FAT32 alone; the smaller FATs number their
    // clusters in 16 bits. High 0x0001 and low 0x0002 give cluster 0x10002.
    folder = Le16(match + 26) | (layout.bits == 32 ? std::uint32_t{Le16(match + 20)} << 16 : 0);
  }
  return FatEntryLookup::kMissing;
}

std::optional<std::uint32_t> FileSizeInEntry(int fd, std::uint64_t offset, const FatLayout& layout,
                                             const std::vector<std::string>& path) {
  FatEntryFound entry;
  if (LookUpFatEntry(fd, offset, layout, path, &entry) != FatEntryLookup::kFound ||
      (entry.attributes & 0x10)) {
    return std::nullopt;
  }
  return entry.size;
}

std::optional<FatBootSector> ParseFatBootSector(const unsigned char* boot) {
  FatBootSector b;
  b.bytesPerSector = Le16(&boot[0x0B]);
  b.sectorsPerCluster = boot[0x0D];
  b.reservedSectors = Le16(&boot[0x0E]);
  b.fats = boot[0x10];
  b.rootEntries = Le16(&boot[0x11]);
  // The 16-bit count is used when it is not 0; a file system too large for it leaves it 0 and
  // gives the 32-bit one.
  b.sectors = Le16(&boot[0x13]) != 0 ? Le16(&boot[0x13]) : Le32(&boot[0x20]);
  b.media = boot[0x15];
  // A 16-bit FAT size of 0 is what marks FAT32 here. The last condition below then demands that
  // the fixed root is absent on FAT32 and present otherwise.
  b.fat32 = Le16(&boot[0x16]) == 0;
  b.fatSectors = b.fat32 ? Le32(&boot[0x24]) : Le16(&boot[0x16]);
  b.rootCluster = b.fat32 ? Le32(&boot[0x2C]) & 0x0FFFFFFF : 0;
  if (!IsPowerOfTwo(b.bytesPerSector) || b.bytesPerSector < 512 || b.bytesPerSector > 4096 ||
      !IsPowerOfTwo(b.sectorsPerCluster) || b.sectorsPerCluster > 128 || b.reservedSectors == 0 ||
      b.fats == 0 || b.fats > 4 || b.fatSectors == 0 || b.sectors == 0 ||
      b.fat32 != (b.rootEntries == 0)) {
    return std::nullopt;
  }
  return b;
}

// Fills a local layout and copies it out at the very end, so `layout` is untouched on failure. The
// checks build on each other: the data area must start inside the file system before the clusters
// in it are counted.
bool ReadFatLayout(int fd, std::uint64_t offset, FatLayout& layout, std::string& why) {
  std::array<unsigned char, 512> boot{};
  if (!ReadAll(fd, boot.data(), boot.size(), offset)) {
    why = "its boot sector cannot be read";
    return false;
  }
  const std::optional<FatBootSector> b = ParseFatBootSector(boot.data());
  if (!b) {
    why = "its boot sector holds no plausible FAT geometry";
    return false;
  }
  const std::uint64_t bytesPerSector = b->bytesPerSector;
  const std::uint64_t sectorsPerCluster = b->sectorsPerCluster;
  const std::uint64_t reserved = b->reservedSectors;
  const std::uint64_t fats = b->fats;
  const std::uint64_t rootEntries = b->rootEntries;
  const std::uint64_t sectors = b->sectors;
  const bool fat32 = b->fat32;
  const std::uint64_t fatSectors = b->fatSectors;
  FatLayout l;
  l.bytesPerSector = bytesPerSector;
  l.clusterBytes = bytesPerSector * sectorsPerCluster;
  l.fats = fats;
  l.fatOffset = reserved * bytesPerSector;
  l.fatBytes = fatSectors * bytesPerSector;
  l.rootOffset = l.fatOffset + fats * l.fatBytes;
  l.rootEntries = rootEntries;
  // Rounded up to whole sectors, as cluster 2 starts on a sector boundary: 100 slots take 3200
  // bytes, which makes 3584 with sectors of 512.
  l.rootBytes = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
  l.rootCluster = b->rootCluster;
  l.dataOffset = l.rootOffset + l.rootBytes;
  l.totalBytes = sectors * bytesPerSector;
  const std::uint64_t imageBytes = SizeOf(fd);
  if (l.dataOffset >= l.totalBytes) {
    why = "its boot sector gives FATs of " + std::to_string(l.fatBytes) +
          " bytes each, more than the file system holds (" + std::to_string(l.totalBytes) +
          " bytes)";
    return false;
  }
  if (offset + l.totalBytes > imageBytes) {
    why = "the file system runs past the end of the image";
    return false;
  }
  // A rest smaller than a cluster is dropped. With 2880 sectors of 512 bytes, one reserved, two
  // FATs of 9 and 224 root slots, the data starts at byte 16896, and clusters of one sector give
  // 2847, so FAT12.
  const std::uint64_t clusters = (l.totalBytes - l.dataOffset) / l.clusterBytes;
  if (clusters == 0 || clusters > kMaxClusters) {
    why = "its boot sector gives " + std::to_string(clusters) + " clusters";
    return false;
  }
  l.clusters = static_cast<std::uint32_t>(clusters);
  // FAT32 by its boot sector, as fsck.fat and Linux take it; FAT12 and FAT16,
  // whose boot sectors look alike, by the count of clusters.
  l.bits = fat32 ? 32 : clusters < 4085 ? 12 : 16;
  // Entries 0 and 1 stand for no cluster but take room, hence the + 2; the + 7 rounds up to whole
  // bytes. For 2847 FAT12 clusters that is 4274 bytes, which fits a FAT of 4608.
  const std::uint64_t needed = ((clusters + 2) * l.bits + 7) / 8;
  if (needed > l.fatBytes) {
    why = "its FATs of " + std::to_string(l.fatBytes) + " bytes are too small for its " +
          std::to_string(clusters) + " clusters";
    return false;
  }
  if (fat32 && (l.rootCluster < 2 || l.rootCluster >= clusters + 2)) {
    why = "its boot sector puts the root folder at cluster " + std::to_string(l.rootCluster) +
          ", outside the file system";
    return false;
  }
  layout = l;
  return true;
}

FatTable::FatTable(int fd, std::uint64_t offset, const FatLayout& layout)
    : fd_(fd), start_(offset + layout.fatOffset), layout_(layout) {}

bool FatTable::Load(std::uint64_t at, std::uint64_t size) {
  if (at >= windowAt_ && at + size <= windowAt_ + window_.size()) return true;
  // Only the entries of clusters that exist are read, however large the boot
  // sector says the FAT is.
  const std::uint64_t used = ((std::uint64_t{layout_.clusters} + 2) * layout_.bits + 7) / 8;
  // The new window starts at the wanted entry itself, so the end of a window never cuts an entry
  // in two. Next checks the cluster first, which keeps `at` below `used` and the subtraction from
  // wrapping.
  windowAt_ = at;
  window_.resize(std::min(kWindowBytes, used - at));
  if (window_.size() < size) return false;
  return ReadAll(fd_, window_.data(), window_.size(), start_ + at);
}

bool FatTable::Next(std::uint32_t cluster, std::uint32_t& next) {
  if (cluster < 2 || cluster >= std::uint64_t{layout_.clusters} + 2) return false;
  if (layout_.bits == 12) {
    // Two FAT12 entries share three bytes. Clusters 4 and 5 start at bytes 6 and 7; from a pair
    // read as 0x1234 an even cluster takes the low 12 bits, 0x234, and an odd one the high 12,
    // 0x123.
    const std::uint64_t at = cluster + cluster / 2;
    if (!Load(at, 2)) return false;
    std::uint16_t pair = Le16(&window_[at - windowAt_]);
    next = (cluster & 1) ? pair >> 4 : pair & 0xFFF;
  } else if (layout_.bits == 16) {
    const std::uint64_t at = std::uint64_t{cluster} * 2;
    if (!Load(at, 2)) return false;
    next = Le16(&window_[at - windowAt_]);
  } else {
    const std::uint64_t at = std::uint64_t{cluster} * 4;
    if (!Load(at, 4)) return false;
    // A FAT32 entry has 28 bits; the top four are reserved and must not count as part of the
    // cluster number.
    next = Le32(&window_[at - windowAt_]) & 0x0FFFFFFF;
  }
  return true;
}

bool CountFreeClusters(int fd, std::uint64_t offset, const FatLayout& layout, std::uint64_t& free) {
  // Counted straight into the caller's variable, so after a failed read it may hold part of the
  // count.
  free = 0;
  const std::uint64_t end = std::uint64_t{layout.clusters} + 2;
  if (layout.bits == 12) {
    FatTable table(fd, offset, layout);
    for (std::uint64_t cluster = 2; cluster < end; ++cluster) {
      std::uint32_t next = 0;
      if (!table.Next(static_cast<std::uint32_t>(cluster), next)) return false;
      if (next == 0) ++free;
    }
    return true;
  }
  // Whole entries a piece at a time: a FAT32 of some GiB has millions, and
  // this is counted before each procedure.
  const std::uint64_t entryBytes = layout.bits / 8;
  const std::uint64_t perPiece = kWindowBytes / entryBytes;
  std::vector<unsigned char> piece(static_cast<std::size_t>(std::min(end, perPiece) * entryBytes));
  for (std::uint64_t cluster = 2; cluster < end;) {
    // Counting starts at cluster 2, and the last piece is cut to what is left. A million FAT32
    // clusters take three reads of 262144 entries and one of 213568.
    const std::uint64_t count = std::min(end - cluster, perPiece);
    if (!ReadAll(fd, piece.data(), count * entryBytes,
                 offset + layout.fatOffset + cluster * entryBytes)) {
      return false;
    }
    const unsigned char* p = piece.data();
    std::uint64_t zeros = 0;
    if (entryBytes == 2) {
      for (std::uint64_t i = 0; i < count; ++i) zeros += Le16(p + 2 * i) == 0;
    } else {
      for (std::uint64_t i = 0; i < count; ++i) zeros += (Le32(p + 4 * i) & 0x0FFFFFFF) == 0;
    }
    free += zeros;
    cluster += count;
  }
  return true;
}

}  // namespace kestrobel
