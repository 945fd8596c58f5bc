// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/vm_disk_header.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "base/byte_order.h"

namespace kestrobel {
namespace {

// qcow2's header fields, extensions and feature bits.
constexpr std::size_t kQcow2HeaderV2 = 72;
constexpr std::size_t kQcow2HeaderV3 = 104;
constexpr std::uint32_t kQcow2ExtensionEnd = 0;
constexpr std::uint32_t kQcow2BackingFormat = 0xe2792aca;
constexpr std::uint32_t kQcow2Encryption = 0x0537be77;
constexpr std::uint32_t kQcow2DataFile = 0x44415441;
constexpr std::uint64_t kQcow2Dirty = 1u << 0;
constexpr std::uint64_t kQcow2ExternalData = 1u << 2;
constexpr std::uint64_t kQcow2KnownIncompatible = 0x1f;
constexpr std::size_t kBackingNameLimit = 1023;  // QEMU keeps no longer name
constexpr std::size_t kBackingFormatLimit = 15;

// A VMDK sparse file's descriptor and where QEMU looks for a parent.
constexpr std::uint64_t kVmdkParentArea = 0x200;
constexpr std::size_t kVmdkParentAreaSize = 20 * 512;
constexpr std::size_t kVmdkNameLimit = 511;
constexpr std::size_t kVmdkWordLimit = 10;
// A sparse file's compression: grains compressed one by one, as a
// streamOptimized disk (made for export) holds them.
constexpr std::size_t kVmdkCompressionAt = 77;
constexpr std::uint16_t kVmdkDeflate = 1;

constexpr std::uint32_t kVhdDynamic = 3, kVhdFixed = 2, kVhdDifferencing = 4;
constexpr std::uint32_t kVdiDynamic = 1, kVdiFixed = 2;

/// `size` bytes at `offset`, what lies past the end of the file reading as
/// zeros; only those of the file when `padded` is false.
std::string Bytes(const ReadImageBytes& read, std::uint64_t fileSize, std::uint64_t offset,
                  std::size_t size, bool padded = true) {
  const std::size_t there =
      offset >= fileSize
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(size, fileSize - offset));
  std::string bytes(padded ? size : there, '\0');
  if (there == 0) return bytes;
  std::size_t got = read(offset, reinterpret_cast<unsigned char*>(bytes.data()), there);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(got, there)), bytes.end(), '\0');
  return bytes;
}

/// The text up to its first NUL, as QEMU reads it.
std::string CString(std::string text) {
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

VmDiskHeader Refused(std::string why) {
  VmDiskHeader header;
  header.refusal = std::move(why);
  return header;
}

VmDiskHeader ReadQcow(std::uint64_t fileSize, const ReadImageBytes& read) {
  std::string head = Bytes(read, fileSize, 0, 48);
  if (Be32(head, 4) != 1) return Refused("a qcow header of an unknown version");
  if (Be32(head, 36) != 0) return Refused("an encrypted qcow disk");
  VmDiskHeader header;
  const std::uint64_t offset = Be64(head, 8);
  const std::uint32_t length = Be32(head, 16);
  if (offset == 0) return header;
  if (length > kBackingNameLimit) return Refused("a backing file name too long to read");
  header.backing = Bytes(read, fileSize, offset, length);
  if (header.backing.find('\0') != std::string::npos) {
    return Refused("a backing file name that holds a NUL byte");
  }
  return header;
}

VmDiskHeader ReadQcow2(std::uint64_t fileSize, const ReadImageBytes& read) {
  std::string head = Bytes(read, fileSize, 0, kQcow2HeaderV3);
  const std::uint32_t version = Be32(head, 4);
  if (version != 2 && version != 3) return Refused("a qcow2 header of an unknown version");
  const std::uint32_t clusterBits = Be32(head, 20);
  if (clusterBits < 9 || clusterBits > 21) return Refused("a qcow2 header with a bad cluster size");
  const std::size_t clusterSize = std::size_t{1} << clusterBits;
  if (Be32(head, 32) != 0) return Refused("an encrypted qcow2 disk");
  std::size_t headerLength = kQcow2HeaderV2;
  std::uint64_t incompatible = 0;
  if (version == 3) {
    incompatible = Be64(head, 72);
    if (incompatible & ~kQcow2KnownIncompatible) {
      return Refused("a qcow2 disk with features this program does not know");
    }
    headerLength = Be32(head, 100);
    if (headerLength < kQcow2HeaderV3 || headerLength > clusterSize || headerLength % 8 != 0) {
      return Refused("a qcow2 header of a bad length");
    }
  }
  VmDiskHeader header;
  const std::uint64_t backingOffset = Be64(head, 8);
  const std::uint32_t backingLength = Be32(head, 16);
  if (backingOffset > clusterSize) return Refused("a qcow2 backing file name out of place");

  // The header extensions run from the header to its backing file name, or
  // to the end of its cluster.
  const std::size_t end =
      backingOffset != 0 ? static_cast<std::size_t>(backingOffset) : clusterSize;
  // Past the end of the file the cluster reads as zeros, which end the list.
  const std::string cluster = Bytes(read, fileSize, 0, clusterSize, false);
  for (std::size_t at = headerLength; at + 8 <= std::min(end, cluster.size());) {
    const std::uint32_t type = Be32(cluster, at);
    const std::uint32_t length = Be32(cluster, at + 4);
    if (type == kQcow2ExtensionEnd) break;
    if (length > std::min(end, cluster.size()) - at - 8) {
      return Refused("a qcow2 header extension that runs past its end");
    }
    if (type == kQcow2DataFile) {
      return Refused("a qcow2 disk whose data lies in the external data file '" +
                     CString(cluster.substr(at + 8, length)) + "'");
    }
    if (type == kQcow2Encryption) return Refused("an encrypted qcow2 disk");
    if (type == kQcow2BackingFormat) {
      if (length > kBackingFormatLimit) return Refused("a qcow2 backing format name too long");
      header.backingFormat = cluster.substr(at + 8, length);
      if (header.backingFormat.find('\0') != std::string::npos) {
        return Refused("a qcow2 backing format name that holds a NUL byte");
      }
    }
    at += 8 + ((static_cast<std::size_t>(length) + 7) & ~std::size_t{7});
  }

  if (incompatible & kQcow2ExternalData) {
    return Refused("a qcow2 disk whose data lies in an external data file");
  }
  if (backingOffset != 0) {
    if (backingLength > std::min<std::uint64_t>(kBackingNameLimit, clusterSize - backingOffset)) {
      return Refused("a qcow2 backing file name too long to read");
    }
    if (backingOffset + backingLength > cluster.size()) {
      return Refused("a qcow2 backing file name past the end of the file");
    }
    header.backing = cluster.substr(static_cast<std::size_t>(backingOffset), backingLength);
    if (header.backing.find('\0') != std::string::npos) {
      return Refused("a qcow2 backing file name that holds a NUL byte");
    }
  }
  if (header.backing.empty()) header.backingFormat.clear();
  header.dirty = (incompatible & kQcow2Dirty) != 0;
  return header;
}

/// One try of QEMU's reading of an extent line at `at`: a word, a number, a
/// word, a quoted name (and an offset). Blanks between them may be line
/// ends as well, as in a scanf format. True, with the name, when the name
/// was read.
bool ScanExtent(const std::string& text, std::size_t at, std::string& type, std::string& name) {
  auto blanks = [&] {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  };
  auto word = [&](std::string& into) {
    blanks();
    std::size_t start = at;
    while (at < text.size() && at - start < kVmdkWordLimit &&
           !std::isspace(static_cast<unsigned char>(text[at]))) {
      ++at;
    }
    into = text.substr(start, at - start);
    return !into.empty();
  };
  auto number = [&] {
    blanks();
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    return at > start;
  };
  std::string access;
  if (!word(access) || !number() || !word(type)) return false;
  blanks();
  if (at >= text.size() || text[at] != '"') return false;
  std::size_t start = ++at;
  while (at < text.size() && at - start < kVmdkNameLimit && text[at] != '"' && text[at] != '\n' &&
         text[at] != '\r') {
    ++at;
  }
  // As in scanf, the name counts once read, closed by its quote or not.
  if (at == start) return false;
  name = text.substr(start, at - start);
  return true;
}

/// The files that a VMDK descriptor's extents name, tried at each line's
/// start as QEMU does; a ZERO extent has none. A name given twice is in
/// `twice`: QEMU would open that file once for each.
std::vector<std::string> DescriptorExtents(const std::string& text, std::string& twice) {
  std::vector<std::string> extents;
  for (std::size_t line = 0; line < text.size();) {
    std::string type, name;
    if (ScanExtent(text, line, type, name) && type != "ZERO") {
      if (std::find(extents.begin(), extents.end(), name) == extents.end()) {
        extents.push_back(name);
      } else if (twice.empty()) {
        twice = name;
      }
    }
    std::size_t next = text.find('\n', line);
    line = next == std::string::npos ? text.size() : next + 1;
  }
  return extents;
}

VmDiskHeader ReadVmdk(std::uint64_t fileSize, const ReadImageBytes& read) {
  const std::string head = Bytes(read, fileSize, 0, 80);
  const bool sparse = head.compare(0, 4, "KDMV") == 0;
  const bool cowd = head.compare(0, 4, "COWD") == 0;
  // QEMU follows a parent named anywhere in this area to a backing disk.
  const std::string parentArea =
      Bytes(read, fileSize, sparse || cowd ? kVmdkParentArea : 0, kVmdkParentAreaSize);
  if (parentArea.find("parentFileNameHint") != std::string::npos) {
    return Refused(
        "a VMDK delta disk, which holds only the changes to its parent disk; merge it into its "
        "parent first");
  }
  VmDiskHeader header;
  if (cowd) return header;
  std::uint64_t descriptorAt = 0;
  if (sparse) {
    // A sparse file of no capacity stands for the descriptor it holds.
    const std::uint64_t capacity = Le64(head, 12);
    const std::uint64_t sector = Le64(head, 28);
    // QEMU writes such a disk only at its end: a change in place fails
    // halfway through what the program writes.
    if (Le16(At(head, kVmdkCompressionAt)) == kVmdkDeflate) {
      return Refused(
          "a streamOptimized VMDK (compressed, made for export), which QEMU cannot change in "
          "place; convert it first, with qemu-img convert -O vmdk");
    }
    if (capacity != 0 || sector == 0) return header;
    if (sector > std::numeric_limits<std::uint64_t>::max() / 512) {
      return Refused("a VMDK descriptor out of place");
    }
    descriptorAt = sector * 512;
  } else if (fileSize > kVmdkDescriptorLimit) {
    return Refused("a VMDK descriptor longer than QEMU reads");
  }
  const std::string text =
      CString(Bytes(read, fileSize, descriptorAt, kVmdkDescriptorLimit, false));
  if (text.find("parentFileNameHint") != std::string::npos) {
    return Refused(
        "a VMDK delta disk, which holds only the changes to its parent disk; merge it into its "
        "parent first");
  }
  header.descriptor = true;
  std::string twice;
  header.extents = DescriptorExtents(text, twice);
  if (header.extents.empty()) return Refused("a VMDK descriptor that names no extent file");
  if (!twice.empty()) {
    return Refused("a VMDK descriptor that names the extent file '" + twice +
                   "' twice, which QEMU would open twice and lock against itself");
  }
  return header;
}

VmDiskHeader ReadVhd(std::uint64_t fileSize, const ReadImageBytes& read) {
  const std::uint32_t type = Be32(Bytes(read, fileSize, 0, 64), 60);
  if (type == kVhdDifferencing) {
    return Refused(
        "a differencing VHD, which holds only the changes to its parent disk; QEMU does not "
        "follow it to the parent, so merge it into its parent first");
  }
  if (type != kVhdDynamic && type != kVhdFixed) return Refused("a VHD of an unknown disk type");
  return {};
}

VmDiskHeader ReadVdi(std::uint64_t fileSize, const ReadImageBytes& read) {
  const std::uint32_t type = Le32(Bytes(read, fileSize, 0, 0x50), 0x4c);
  if (type != kVdiDynamic && type != kVdiFixed) {
    return Refused(
        "a differencing or undo VDI, which holds only the changes to another disk; merge it "
        "first");
  }
  return {};
}

}  // namespace

VmDiskHeader ReadVmDiskHeader(ImageFormat format, std::uint64_t fileSize,
                              const ReadImageBytes& read) {
  switch (format) {
    case ImageFormat::kRaw:
    case ImageFormat::kVhdx:  // QEMU opens no parent of a VHDX
      return {};
    case ImageFormat::kQcow:
      return ReadQcow(fileSize, read);
    case ImageFormat::kQcow2:
      return ReadQcow2(fileSize, read);
    case ImageFormat::kVmdk:
      return ReadVmdk(fileSize, read);
    case ImageFormat::kVhd:
    case ImageFormat::kVhdDifferencing:
      return ReadVhd(fileSize, read);
    case ImageFormat::kVdi:
      return ReadVdi(fileSize, read);
  }
  return Refused("an image of an unknown format");
}

}  // namespace kestrobel
