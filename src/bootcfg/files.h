// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "console/console.h"
#include "dos/disk.h"

namespace kestrobel {

/// The system's file operations. Each result is tested at once: a failure
/// ends the run by StopOnIoError, with a location that names the call site.
class FilesStoppingOnError {
 public:
  using Where = std::source_location;

  FilesStoppingOnError(Disk& disk, Console& console) : disk_(disk), console_(console) {}

  FileHandle OpenRead(std::string_view path, ReadMode mode = ReadMode::kText,
                      Where where = Where::current());
  FileHandle Create(std::string_view path, Where where = Where::current());
  /// Reads up to `size` bytes; 0 at the end of the text.
  std::size_t Read(FileHandle file, char* buffer, std::size_t size, Where where = Where::current());
  std::string ReadLine(FileHandle file, std::size_t max, Where where = Where::current());
  void Write(FileHandle file, std::string_view text, Where where = Where::current());
  /// Writes `text` followed by CR LF.
  void WriteLine(FileHandle file, std::string_view text, Where where = Where::current());
  void Flush(FileHandle file, Where where = Where::current());
  void Close(FileHandle file, Where where = Where::current());
  void Erase(std::string_view path, Where where = Where::current());
  void Rename(std::string_view from, std::string_view to, Where where = Where::current());
  /// True when `path` names an existing file, false when it or a folder on
  /// its way is missing; any other answer of the disk ends the run.
  bool Exists(std::string_view path, Where where = Where::current());
  /// The attributes of an existing file; nothing when it or a folder on its
  /// way is missing. Any other answer ends the run, as for Exists.
  std::optional<std::uint8_t> Attributes(std::string_view path, Where where = Where::current());
  void SetAttributes(std::string_view path, std::uint8_t attributes,
                     Where where = Where::current());
  /// The size of an existing file in bytes; nothing when it is missing, or
  /// when the drive cannot tell without a read.
  std::optional<std::uint64_t> Size(std::string_view path, Where where = Where::current());
  /// The room left on the drive of `path`; nothing when its kind cannot tell.
  std::optional<FreeSpace> Room(std::string_view path, Where where = Where::current());

  /// Ends the run when `e` is an error.
  void Check(DosError e, const Where& where = Where::current());

  /// The hhhh:hhhh location of a call site: a hash of its file, its line.
  static std::uint32_t Location(const Where& where);

 private:
  Disk& disk_;
  Console& console_;
};

}  // namespace kestrobel
