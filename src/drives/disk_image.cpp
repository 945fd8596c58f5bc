// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/fd.h"
#include "drives/block_device.h"
#include "drives/fat_layout.h"

namespace kestrobel {
namespace {

// Finds where the FAT file system starts in a disk image or block device. ParseImageSpec splits an
// argument such as "disk.img@5" into file and partition number, and LocateFileSystem opens the
// file and passes it on to LocateFileSystemIn. That takes sector 0 either as a FAT boot sector,
// with the file system at offset 0, or as an MBR whose partitions are listed and searched. `image`
// is set only on success; on failure `error` gets a message for the user.
constexpr std::size_t kSectorSize = 512;  // the unit of MBR sector numbers
using Sector = std::array<unsigned char, kSectorSize>;

// More logical partitions than this means a chain that loops.
constexpr int kMaxLogicalPartitions = 64;

bool HasSignature(const Sector& s) {
  return s[510] == 0x55 && s[511] == 0xAA;
}

/// The size in bytes of the FAT file system whose boot sector this is, or 0
/// when the sector holds no plausible FAT boot sector: a jump at its start,
/// a media byte and numbers in their ranges.
std::uint64_t FatSize(const Sector& s) {
  if (s[0] != 0xEB && s[0] != 0xE9) return 0;
  const std::optional<FatBootSector> boot = ParseFatBootSector(s.data());
  // Media bytes run from 0xF8 up, with 0xF0 as the one value accepted below that.
  if (!boot || (boot->media != 0xF0 && boot->media < 0xF8)) return 0;
  return boot->sectors * boot->bytesPerSector;
}

bool IsFatType(unsigned type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C ||
         type == 0x0E;
}

bool IsExtendedType(unsigned type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

struct Partition {
  int number;
  unsigned type;
  std::uint64_t start;  // sectors from the start of the image
  std::uint64_t size;   // sectors
};

/// The partition table of an MBR: each of the four slots holds a status byte
/// of 0 or 0x80, and an entry in use has a start and a size.
bool ReadSlots(const Sector& s, std::array<Partition, 4>& slots) {
  if (!HasSignature(s)) return false;
  for (int i = 0; i < 4; ++i) {
    // The last slot starts at 446 + 48 = 494 and ends at 509, right before the signature.
    const unsigned char* e = &s[446 + 16 * i];
    if (e[0] != 0x00 && e[0] != 0x80) return false;
    slots[i] = Partition{i + 1, e[4], Le32(&e[8]), Le32(&e[12])};
    // Type 0 marks an unused slot, whose start and size are not looked at.
    if (slots[i].type != 0 && (slots[i].start == 0 || slots[i].size == 0)) return false;
  }
  return true;
}

class ImageReader {
 public:
  explicit ImageReader(int fd) : fd_(fd) {}
  bool Read(std::uint64_t sector, Sector& s) const {
    // pread takes the position with the call and leaves the file offset alone. A short read counts
    // as a failure, so a caller never uses a partly filled sector.
    ssize_t n = pread(fd_, s.data(), s.size(), static_cast<off_t>(sector * kSectorSize));
    return n == static_cast<ssize_t>(s.size());
  }

 private:
  int fd_;
};

/// Every partition of the table: the four slots, then the logical partitions
/// of the first extended one, numbered from 5 as the chain of its boot
/// records goes.
std::vector<Partition> Partitions(const ImageReader& reader,
                                  const std::array<Partition, 4>& slots) {
  // Unused slots are copied too, so whoever searches the list has to pass over type 0.
  std::vector<Partition> all(slots.begin(), slots.end());
  for (const Partition& slot : slots) {
    if (!IsExtendedType(slot.type)) continue;
    std::uint64_t next = 0;  // relative to the extended partition
    for (int number = 5; number < 5 + kMaxLogicalPartitions; ++number) {
      Sector ebr{};
      std::array<Partition, 4> entries{};
      // An unreadable or malformed record ends the chain, and the partitions found before it are
      // kept.
      if (!reader.Read(slot.start + next, ebr) || !ReadSlots(ebr, entries)) break;
      if (entries[0].type != 0) {
        // The start of a logical partition counts from its own boot record. With the extended
        // partition at 1000, `next` 500 and an entry start of 63, it begins at sector 1563.
        all.push_back(
            {number, entries[0].type, slot.start + next + entries[0].start, entries[0].size});
      }
      if (!IsExtendedType(entries[1].type) || entries[1].start == 0) break;
      // Unlike the start above, this link counts from the start of the extended partition, so it
      // replaces `next` and is not added to it.
      next = entries[1].start;
    }
    break;
  }
  return all;
}

std::string Quoted(const ImageSpec& spec) {
  return "'" + spec.file.string() + "'";
}

}  // namespace

namespace {

bool IsImageFile(const std::string& path) {
  std::error_code ignored;
  auto status = std::filesystem::status(path, ignored);
  return std::filesystem::is_regular_file(status) || std::filesystem::is_block_file(status);
}

}  // namespace

std::optional<ImageSpec> ParseImageSpec(const std::string& path) {
  // The whole path is tried first, so an existing file with an "@" in its name is taken as a file.
  if (IsImageFile(path)) return ImageSpec{path, std::nullopt};
  std::size_t at = path.rfind('@');
  // There must be a file name before the "@" and one to three digits after it, which also keeps
  // `number` at 999 or less.
  if (at == std::string::npos || at == 0 || at + 1 == path.size() || path.size() - at > 4) {
    return std::nullopt;
  }
  int number = 0;
  for (std::size_t i = at + 1; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return std::nullopt;
    number = number * 10 + (path[i] - '0');
  }
  std::string file = path.substr(0, at);
  if (!IsImageFile(file)) return std::nullopt;
  return ImageSpec{file, number};
}

bool LocateFileSystem(const ImageSpec& spec, DiskImage& image, std::string& error) {
  int fd = ::open(spec.file.c_str(), O_RDWR | O_CLOEXEC);
  // Saved at once, because later calls may overwrite errno.
  int openError = errno;
  struct stat st {};
  // Root can open a file for writing even when its mode has no write bit at all. Such a file is
  // treated as read-only, with the same message as a refused open.
  if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & 0222) == 0) {
    ::close(fd);
    fd = -1;
    openError = EACCES;
  }
  if (fd < 0) {
    if (openError == EACCES || openError == EPERM || openError == EROFS) {
      error = Quoted(spec) + ": the disk image is read-only; it must be writable";
    } else {
      error = Quoted(spec) + ": cannot open the disk image: " + std::strerror(openError);
    }
    return false;
  }
  const Fd closer(fd);
  return LocateFileSystemIn(fd, spec, image, error);
}

bool LocateFileSystemIn(int fd, const ImageSpec& spec, DiskImage& image, std::string& error) {
  ImageReader reader(fd);
  std::uint64_t fileSize = SizeOf(fd);

  Sector first{};
  if (!reader.Read(0, first)) {
    error = Quoted(spec) + ": too short to be a disk image";
    return false;
  }
  auto fits = [&](std::uint64_t offset, std::uint64_t size, const std::string& what) {
    if (offset + size <= fileSize) return true;
    error = Quoted(spec) + ": " + what + " runs past the end of the file; the image is truncated";
    return false;
  };

  // Tried before the partition table, because a FAT boot sector ends in the same 0x55 0xAA
  // signature as an MBR.
  if (std::uint64_t size = FatSize(first); size != 0) {
    if (spec.partition) {
      error = Quoted(spec) + ": has no partition table, so no partition " +
              std::to_string(*spec.partition) + "; give the image without @N";
      return false;
    }
    if (!fits(0, size, "the FAT file system")) return false;
    image = DiskImage{spec.file, 0};
    return true;
  }

  std::array<Partition, 4> slots{};
  if (!ReadSlots(first, slots)) {
    error =
        Quoted(spec) + ": not a FAT disk image (neither a FAT boot sector nor a partition table)";
    return false;
  }
  std::vector<Partition> partitions = Partitions(reader, slots);
  const Partition* chosen = nullptr;
  for (const Partition& p : partitions) {
    // A partition asked for by number is taken whatever its type, and its boot sector decides
    // later. Without a number the first one of a FAT type wins, with the four slots ahead of the
    // logical partitions.
    bool wanted = spec.partition ? p.number == *spec.partition : IsFatType(p.type);
    if (wanted && p.type != 0) {
      chosen = &p;
      break;
    }
  }
  if (!chosen) {
    error = spec.partition ? Quoted(spec) + ": has no partition " + std::to_string(*spec.partition)
                           : Quoted(spec) + ": has no FAT partition";
    return false;
  }
  std::string name = "partition " + std::to_string(chosen->number);
  // Reached only with a number given, as the search by type does not pick extended partitions.
  if (IsExtendedType(chosen->type)) {
    error = Quoted(spec) + ": " + name + " is an extended partition; give one of its logical " +
            "partitions (5 and up)";
    return false;
  }
  if (!fits(chosen->start * kSectorSize, chosen->size * kSectorSize, name)) return false;
  Sector boot{};
  std::uint64_t fatSize = reader.Read(chosen->start, boot) ? FatSize(boot) : 0;
  if (fatSize == 0) {
    error = Quoted(spec) + ": " + name + " holds no FAT file system";
    return false;
  }
  // The boot sector states a size of its own, which can differ from the one in the table, so it is
  // checked against the file as well.
  if (!fits(chosen->start * kSectorSize, fatSize, "the FAT file system of " + name)) return false;
  // Sectors become bytes here: a start of 2048 gives the offset 1048576.
  image = DiskImage{spec.file, chosen->start * kSectorSize};
  return true;
}

}  // namespace kestrobel
