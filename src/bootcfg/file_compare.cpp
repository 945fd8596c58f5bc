// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/file_compare.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrobel {

namespace {

// Compares a file with a text in memory, or two files with each other, byte for byte in binary
// mode. Differing sizes settle the answer before anything is opened; a size the drive cannot tell
// leaves it to the reading. A missing file does not count as different: its size is unknown too,
// so OpenRead is reached and ends the run.
constexpr std::size_t kChunk = 64 * 1024;

/// Reads up to `size` bytes, as many as there are before the end.
std::size_t ReadFull(FilesStoppingOnError& files, FileHandle file, char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    std::size_t got = files.Read(file, buffer + total, size - total);
    // A read may bring fewer bytes than asked, so only 0 counts as the end.
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace

bool FileHolds(FilesStoppingOnError& files, std::string_view path, std::string_view text) {
  std::optional<std::uint64_t> size = files.Size(path);
  if (size && *size != text.size()) return false;
  FileHandle file = files.OpenRead(path, ReadMode::kBinary);
  // The spare byte exposes a longer file whose size was unknown: for a text of 5 bytes, a file of
  // 9 yields 6.
  std::string held(text.size() + 1, '\0');
  std::size_t got = ReadFull(files, file, held.data(), held.size());
  files.Close(file);
  return got == text.size() && std::string_view(held.data(), got) == text;
}

bool SameBytes(FilesStoppingOnError& files, std::string_view a, std::string_view b) {
  std::optional<std::uint64_t> sizeA = files.Size(a), sizeB = files.Size(b);
  if (sizeA && sizeB && *sizeA != *sizeB) return false;
  FileHandle first = files.OpenRead(a, ReadMode::kBinary);
  FileHandle second = files.OpenRead(b, ReadMode::kBinary);
  std::vector<char> one(kChunk), two(kChunk);
  bool same = true;
  for (;;) {
    std::size_t gotOne = ReadFull(files, first, one.data(), one.size());
    std::size_t gotTwo = ReadFull(files, second, two.data(), two.size());
    if (gotOne != gotTwo ||
        std::string_view(one.data(), gotOne) != std::string_view(two.data(), gotTwo)) {
      same = false;
      break;
    }
    // Both chunks are equal here, so a short one ends both files. Files of exactly 65536 bytes
    // take a second round that reads 0 from each.
    if (gotOne < one.size()) break;
  }
  files.Close(first);
  files.Close(second);
  return same;
}

}  // namespace kestrobel
