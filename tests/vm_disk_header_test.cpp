// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The header reader of virtual machines' disks, on headers written here
// byte by byte: what each format names beyond itself, and what is refused.

#include "drives/vm_disk_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kestrobel::test {
namespace {

// Builds disk headers as byte strings in memory and feeds each to ReadVmDiskHeader through a
// callback, so no disk file or QEMU is involved. PutBe and PutLe write the integer fields, and
// Qcow2, SparseVmdk, Vhd and Vdi lay those out per format, leaving every field they don't set at
// zero. The one test walks a table of cases, passes each case's bytes to Read, and compares either
// the refusal text or the files named. Some cases patch a built header afterwards, so they depend
// on the offsets its builder used.
void PutBe(std::string& b, std::size_t at, std::uint64_t v, int bytes) {
  // Grows the string but never shrinks it, so fields may be written in any order and gaps read as
  // zero.
  if (b.size() < at + bytes) b.resize(at + bytes, '\0');
  // Most significant byte first: 16 in 4 bytes shifts by 24, 16, 8, 0 and gives 00 00 00 10. Bits
  // above the field's width are dropped.
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}
void PutLe(std::string& b, std::size_t at, std::uint64_t v, int bytes) {
  if (b.size() < at + bytes) b.resize(at + bytes, '\0');
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

struct Extension {
  std::uint32_t type;
  std::string data;
};

/// A qcow2 version 3 header with 64 KiB clusters, its extensions and a
/// backing file name after them.
std::string Qcow2(std::uint64_t incompatible, const std::vector<Extension>& extensions,
                  const std::string& backing = "") {
  std::string b = "QFI\xfb";
  PutBe(b, 4, 3, 4);
  // The cluster size is stored as a power of two: 1 << 16 is 65536 bytes.
  PutBe(b, 20, 16, 4);
  PutBe(b, 24, 1 << 20, 8);
  PutBe(b, 72, incompatible, 8);
  PutBe(b, 96, 4, 4);
  // The header's own length, which is also where the extensions begin, so it must match the start
  // of `at` below.
  PutBe(b, 100, 104, 4);
  std::size_t at = 104;
  for (const Extension& e : extensions) {
    PutBe(b, at, e.type, 4);
    PutBe(b, at + 4, e.data.size(), 4);
    b.resize(at + 8);
    b += e.data;
    // Each extension starts on a multiple of 8, while its length field keeps the unpadded size: 11
    // bytes of data at 112 end at 123 and are padded to 128.
    b.resize((b.size() + 7) / 8 * 8, '\0');
    at = b.size();
  }
  PutBe(b, at, 0, 8);  // the end of the extensions
  if (!backing.empty()) {
    // The name follows the 8-byte end marker. With one 5-byte extension the marker is at 120 and
    // the name at 128. Its length is stored and no terminator is added, so a name may hold a NUL.
    // Without a name, offset and length stay zero, which means no backing file.
    const std::size_t name = at + 8;
    PutBe(b, 8, name, 8);
    PutBe(b, 16, backing.size(), 4);
    b.resize(name);
    b += backing;
  }
  b.resize(4096, '\0');
  return b;
}

/// A monolithic sparse VMDK header whose descriptor (at sector 1) is `text`,
/// of `capacity` sectors of its own.
std::string SparseVmdk(std::uint64_t capacity, const std::string& text) {
  std::string b = "KDMV";
  PutLe(b, 4, 1, 4);
  PutLe(b, 12, capacity, 8);
  // Offset and size of the descriptor count sectors, not bytes: 1 is byte 512, and 20 sectors are
  // 10240 bytes.
  PutLe(b, 28, 1, 8);
  PutLe(b, 36, 20, 8);
  b.resize(512, '\0');
  b += text;
  // One header sector plus the descriptor's 20; the zeros after the text mark its end.
  b.resize(512 * 21, '\0');
  return b;
}

// Sets just the cookie and the disk type, where 3 is dynamic and 4 differencing. At 512 bytes in
// all, the footer is both the first and the last sector of the image.
std::string Vhd(std::uint32_t type) {
  std::string b = "conectix";
  PutBe(b, 60, type, 4);
  b.resize(512, '\0');
  return b;
}

// Unlike VHD, VDI fields are little-endian: signature, version 1.1, then the image type.
std::string Vdi(std::uint32_t type) {
  std::string b(0x200, '\0');
  PutLe(b, 0x40, 0xBEDA107F, 4);
  PutLe(b, 0x44, 0x00010001, 4);
  PutLe(b, 0x4c, type, 4);
  return b;
}

// The ZERO extent carries a name that must not be reported, as it has no file behind it. The text
// ends in a newline so that a case can append a line.
const std::string kDescriptor =
    "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n"
    "createType=\"twoGbMaxExtentFlat\"\n\n# Extent description\n"
    "RW 2048 FLAT \"disk-f001.vmdk\" 0\nRDONLY 2048 SPARSE \"disk-s002.vmdk\"\n"
    "RW 2048 ZERO \"ignored.vmdk\"\n\n"
    "ddb.adapterType = \"ide\"\n";

VmDiskHeader Read(ImageFormat format, const std::string& bytes) {
  return ReadVmDiskHeader(format, bytes.size(),
                          [&bytes](std::uint64_t at, unsigned char* into, std::size_t n) {
                            // The reader is given the size, so asking for bytes beyond it fails
                            // the case even when the result is right.
                            EXPECT_LE(at + n, bytes.size());
                            std::memcpy(into, bytes.data() + at, n);
                            return n;
                          });
}

TEST(VmDiskHeader, TellsWhatEachFormatNamesAndRefusesWhatCannotBeToldExactly) {
  struct Case {
    const char* what;
    ImageFormat format;
    std::string bytes;
    const char* refused;  // in the refusal; nullptr when accepted
    // The defaults let a refused case stop after its refusal text.
    std::string backing = "", backingFormat = "";
    std::vector<std::string> extents = {};
  };
  const Case cases[] = {
      {"qcow2 alone", ImageFormat::kQcow2, Qcow2(0, {}), nullptr, "", "", {}},
      {"qcow2 over a backing file",
       ImageFormat::kQcow2,
       Qcow2(0, {{0xe2792aca, "qcow2"}}, "base.qcow2"),
       nullptr,
       "base.qcow2",
       "qcow2",
       {}},
      {"qcow2, external data bit", ImageFormat::kQcow2, Qcow2(1 << 2, {}), "external data file"},
      {"qcow2, data file name", ImageFormat::kQcow2, Qcow2(0, {{0x44415441, "/etc/victim"}}),
       "external data file"},
      {"qcow2, encrypted", ImageFormat::kQcow2, Qcow2(0, {{0x0537be77, std::string(16, 'x')}}),
       "encrypted"},
      {"qcow2, unknown feature", ImageFormat::kQcow2, Qcow2(1 << 7, {}), "does not know"},
      {"qcow2, extension past its end", ImageFormat::kQcow2,
       [] {
         std::string b = Qcow2(0, {});
         // Replaces the end marker with an extension claiming 1 MiB in a 4096-byte image.
         PutBe(b, 104, 0x12345678, 4);
         PutBe(b, 108, 1 << 20, 4);
         return b;
       }(),
       "runs past"},
      {"qcow2, backing name too long", ImageFormat::kQcow2, Qcow2(0, {}, std::string(1024, 'a')),
       "too long"},
      {"qcow2, backing name with a NUL", ImageFormat::kQcow2, Qcow2(0, {}, std::string("a\0b", 3)),
       "NUL"},
      {"text VMDK",
       ImageFormat::kVmdk,
       kDescriptor,
       nullptr,
       "",
       "",
       {"disk-f001.vmdk", "disk-s002.vmdk"}},
      {"text VMDK, extent split over lines",
       ImageFormat::kVmdk,
       "# Disk DescriptorFile\nRW\n2048\nFLAT\n\"/dev/sda\" 0\n",
       nullptr,
       "",
       "",
       {"/dev/sda"}},
      {"text VMDK, extent name without its closing quote",
       ImageFormat::kVmdk,
       "# Disk DescriptorFile\nRW 2048 SPARSE \"/dev/sda\n",
       nullptr,
       "",
       "",
       {"/dev/sda"}},
      {"text VMDK, a delta disk", ImageFormat::kVmdk,
       kDescriptor + "parentFileNameHint=\"/etc/base.vmdk\"\n", "delta disk"},
      {"text VMDK without extents", ImageFormat::kVmdk, "# Disk DescriptorFile\nversion=1\n",
       "names no extent"},
      {"sparse VMDK",
       ImageFormat::kVmdk,
       SparseVmdk(2048, "RW 2048 SPARSE \"self.vmdk\"\n"),
       nullptr,
       "",
       "",
       {}},
      {"sparse VMDK of no capacity: its descriptor counts",
       ImageFormat::kVmdk,
       SparseVmdk(0, "RW 2048 FLAT \"/dev/sda\" 0\n"),
       nullptr,
       "",
       "",
       {"/dev/sda"}},
      {"sparse VMDK, streamOptimized", ImageFormat::kVmdk,
       [] {
         std::string b = SparseVmdk(2048, "");
         // Sets the 16-bit compression field, which SparseVmdk leaves at zero.
         PutLe(b, 77, 1, 2);
         return b;
       }(),
       "streamOptimized"},
      {"text VMDK, one extent file named twice", ImageFormat::kVmdk,
       "# Disk DescriptorFile\nRW 1024 FLAT \"a.img\" 0\nRW 1024 FLAT \"a.img\" 1024\n",
       "'a.img' twice"},
      {"sparse VMDK, a delta disk", ImageFormat::kVmdk,
       SparseVmdk(2048, "parentFileNameHint=\"base.vmdk\"\n"), "delta disk"},
      {"dynamic VHD", ImageFormat::kVhd, Vhd(3), nullptr, "", "", {}},
      {"differencing VHD", ImageFormat::kVhd, Vhd(4), "differencing VHD"},
      {"VHD of no known type", ImageFormat::kVhd, Vhd(9), "unknown disk type"},
      {"dynamic VDI", ImageFormat::kVdi, Vdi(1), nullptr, "", "", {}},
      {"differencing VDI", ImageFormat::kVdi, Vdi(4), "differencing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmDiskHeader header = Read(c.format, c.bytes);
    if (c.refused) {
      // An accepted header has an empty refusal, in which no fragment is found, so wrongly
      // accepting a disk fails here.
      EXPECT_NE(header.refusal.find(c.refused), std::string::npos) << header.refusal;
      continue;
    }
    EXPECT_EQ(header.refusal, "");
    EXPECT_EQ(header.backing, c.backing);
    EXPECT_EQ(header.backingFormat, c.backingFormat);
    EXPECT_EQ(header.extents, c.extents);
    // A sparse VMDK with capacity of its own expects no extents and no descriptor; with capacity 0
    // it expects both.
    EXPECT_EQ(header.descriptor, !c.extents.empty());
  }
}

}  // namespace
}  // namespace kestrobel::test
