// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// VM disk headers of random bytes. The reader reads only inside the file;
// what it accepts names files by names QEMU could use; and every extent
// line that QEMU's own scanf reading of a VMDK descriptor would find is
// among the extents the reader gives (or the disk is refused).

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "drives/vm_disk_header.h"
#include "fuzz_support.h"

namespace {

using namespace kestrobel;
using fuzz::Check;

constexpr ImageFormat kFormats[] = {ImageFormat::kQcow2, ImageFormat::kVmdk, ImageFormat::kQcow,
                                    ImageFormat::kVhd,   ImageFormat::kVdi,  ImageFormat::kRaw};

/// The extent names that QEMU's line by line scanf finds in `text`.
std::vector<std::string> ScanfExtents(const std::string& text) {
  std::vector<std::string> names;
  const char* p = text.c_str();
  while (*p) {
    char access[11] = {}, type[11] = {}, name[512] = {};
    std::int64_t sectors = 0, offset = 0;
    int matches = std::sscanf(p, "%10s %" SCNd64 " %10s \"%511[^\n\r\"]\" %" SCNd64, access,
                              &sectors, type, name, &offset);
    if (matches >= 4 && std::strcmp(type, "ZERO") != 0) names.push_back(name);
    const char* next = std::strchr(p, '\n');
    if (!next) break;
    p = next + 1;
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ImageFormat format = kFormats[data[0] % std::size(kFormats)];
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  const VmDiskHeader header = ReadVmDiskHeader(
      format, file.size(), [&](std::uint64_t at, unsigned char* into, std::size_t n) {
        Check(at < file.size() && n <= file.size() - at, "a read outside the file");
        std::memcpy(into, file.data() + at, n);
        return n;
      });
  if (!header.refusal.empty()) return 0;
  Check(header.backing.size() <= 1023, "a backing file name longer than QEMU keeps");
  Check(header.backing.find('\0') == std::string::npos, "a NUL in a backing file name");
  Check(header.backingFormat.empty() || !header.backing.empty(), "a backing format of nothing");
  Check(header.descriptor == !header.extents.empty(), "a descriptor without extents");
  for (const std::string& extent : header.extents) {
    Check(!extent.empty() && extent.size() <= 511, "an extent name QEMU cannot read");
    Check(extent.find_first_of(std::string("\"\n\r\0", 4)) == std::string::npos,
          "an extent name with a quote, line end or NUL");
  }
  if (format == ImageFormat::kVmdk && file.compare(0, 4, "KDMV") != 0 &&
      file.compare(0, 4, "COWD") != 0) {
    const std::string text = file.substr(0, file.find('\0'));
    for (const std::string& name : ScanfExtents(text)) {
      bool found = false;
      for (const std::string& extent : header.extents) found = found || extent == name;
      Check(found, "an extent that QEMU would open and the reader does not name");
    }
  }
  return 0;
}
