// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/volume.h"

#include <vector>

namespace kestrobel {

// Default size and group erase for volumes without a quicker way, built on OpenRead and Erase; a
// size is the sum of reads up to the one that gives 0 bytes, stored only on success.
DosError Volume::GetFileSize(const DosPath& path, std::uint64_t& size) {
  std::unique_ptr<VolumeFile> file;
  if (DosError e = OpenRead(path, file); e != DosError::kNone) return e;
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (DosError e = file->Read(buffer.data(), buffer.size(), got); e != DosError::kNone) return e;
    if (got == 0) break;
    total += got;
  }
  size = total;
  return DosError::kNone;
}

DosError Volume::EraseEach(const std::vector<DosPath>& paths) {
  for (const DosPath& path : paths) {
    // Paths after the failing one are not tried.
    if (DosError e = Erase(path); e != DosError::kNone) return e;
  }
  return DosError::kNone;
}

}  // namespace kestrobel
