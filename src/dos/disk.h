// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos_error.h"

namespace kestrobel {

/// DOS attribute bits.
enum DosAttribute : std::uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,  // what a folder's entry carries; never set by a program
  kAttrArchive = 0x20,
};

using FileHandle = int;

/// The largest file DOS can keep: a directory entry holds its size in 32 bits.
inline constexpr std::uint64_t kMaxDosFileBytes = 0xFFFFFFFF;

/// Room left on a drive, as far as its kind can tell.
struct FreeSpace {
  std::uint64_t bytes = 0;         // free for files, whole clusters
  std::uint64_t clusterBytes = 1;  // what the smallest file takes
  /// New names the root folder can still take; kUnlimited where it grows.
  std::uint64_t rootEntries = 0;
  /// Free bytes of the drive beyond `bytes`, held back for undoing a
  /// procedure: the drive has bytes + keptBack free.
  std::uint64_t keptBack = 0;
  static constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};

  /// The bytes `size` bytes of a file take on the drive.
  std::uint64_t Rounded(std::uint64_t size) const {
    std::uint64_t cluster = clusterBytes == 0 ? 1 : clusterBytes;
    return (size + cluster - 1) / cluster * cluster;
  }
};

/// How a file is opened for reading.
enum class ReadMode {
  kText,    // the first Ctrl+Z (26) ends the file's text
  kBinary,  // every byte, for copies
};

/// The DOS file services on drive-letter paths ("C:\WINDOWS\COMMAND\Attrib.exe").
/// Names are found regardless of letter case; trailing blanks of a path are not
/// part of the name. Every operation returns its DOS error number (kNone on
/// success) and changes nothing when it fails. Reads and writes are buffered.
class Disk {
 public:
  virtual ~Disk() = default;

  /// Opens an existing file for reading, from its beginning.
  virtual DosError OpenRead(std::string_view path, ReadMode mode, FileHandle& file) = 0;
  /// Creates a file, or empties an existing one, for writing. The new file has
  /// none of read-only, hidden, system. A read-only file gives kAccessDenied.
  virtual DosError Create(std::string_view path, FileHandle& file) = 0;

  /// Reads up to `size` bytes into `buffer`; `got` is 0 at the end of the text.
  virtual DosError Read(FileHandle file, char* buffer, std::size_t size, std::size_t& got) = 0;
  /// Reads the next line: it ends at a CR, and an LF right behind the CR
  /// belongs to the line end; an LF elsewhere is an ordinary character. At
  /// most `max` characters are kept, the rest of the line up to and including
  /// its end is skipped. Past the end of the text every line is empty.
  virtual DosError ReadLine(FileHandle file, std::size_t max, std::string& line) = 0;

  /// Writes `text` (buffered).
  virtual DosError Write(FileHandle file, std::string_view text) = 0;
  /// Writes out whatever is buffered for `file` and makes it durable.
  virtual DosError Flush(FileHandle file) = 0;
  /// Closes `file`; a file open for writing is flushed first.
  virtual DosError Close(FileHandle file) = 0;

  /// Erases a file; a read-only file gives kAccessDenied.
  virtual DosError Erase(std::string_view path) = 0;
  /// Renames a file on the same drive. An existing target gives kAccessDenied;
  /// a read-only file may be renamed and keeps its attributes.
  virtual DosError Rename(std::string_view from, std::string_view to) = 0;
  /// Puts `from` in the place of `to` in one step, so that `to` names either
  /// file at every instant, even across a crash. A read-only `to` gives
  /// kAccessDenied; a drive that cannot do it in one step gives
  /// kInvalidFunction and changes nothing.
  virtual DosError Replace(std::string_view /*from*/, std::string_view /*to*/) {
    return DosError::kInvalidFunction;
  }
  /// The size of an existing file in bytes, all of them (Ctrl+Z included).
  virtual DosError GetFileSize(std::string_view /*path*/, std::uint64_t& /*size*/) {
    return DosError::kInvalidFunction;
  }
  /// The room left on the drive of `path` (a drive letter and a colon is
  /// enough); kInvalidFunction when its kind cannot tell.
  virtual DosError GetFreeSpace(std::string_view /*path*/, FreeSpace& /*space*/) {
    return DosError::kInvalidFunction;
  }

  virtual DosError GetAttributes(std::string_view path, std::uint8_t& attributes) = 0;
  virtual DosError SetAttributes(std::string_view path, std::uint8_t attributes) = 0;

  /// Finds an existing file and gives its name as stored (for program starts).
  virtual DosError Find(std::string_view path, std::string& storedName) = 0;
  /// The mapped drive letters, upper case, in order.
  virtual std::string Drives() const = 0;
};

}  // namespace kestrobel
