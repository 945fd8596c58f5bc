// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrobel {

/// A --drive PATH that names a disk image: the image file and, for "FILE@N",
/// the partition number N (1 to 4 the primary slots, 5 on the logical
/// partitions of the extended one).
struct ImageSpec {
  std::filesystem::path file;
  std::optional<int> partition;
};

/// Where a FAT file system lies in an image file.
struct DiskImage {
  std::filesystem::path file;
  std::uint64_t offset = 0;  // bytes from the start of the file
  // The file, open, when the program holds it: then used in place of its
  // name, which might be another file by now. Not owned.
  int fd = -1;
};

/// Takes PATH as an image: PATH itself when it is a regular file or a block
/// device, else "FILE@N" with FILE one of those and N a partition number. Nothing when
/// PATH names no image file either way. Does not look inside the file.
std::optional<ImageSpec> ParseImageSpec(const std::string& path);

/// Finds the file system of `spec` from the first sectors of its file: a
/// floppy (or whole-disk) image starts with a FAT boot sector; a hard-disk
/// image with an MBR partition table, of which the given partition or else
/// the first FAT-typed one is taken. Refuses, with a message for the user,
/// an image that cannot be read or is read-only on the host (write
/// permission bits all clear, or not openable for writing), one that is no
/// FAT image, one cut short of its file system, and a missing partition.
bool LocateFileSystem(const ImageSpec& spec, DiskImage& image, std::string& error);

/// The same on the file or device that `named` names, already open on `fd`
/// (for reading at least), whatever its permissions.
bool LocateFileSystemIn(int fd, const ImageSpec& named, DiskImage& image, std::string& error);

}  // namespace kestrobel
