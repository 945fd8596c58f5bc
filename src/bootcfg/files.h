#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "console/console.h"
#include "dos/disk.h"

namespace kestrobel {

/// The system's file operations. Each result is tested at once: a failure
/// ends the run by StopOnIoError, with a location that names the call site.
class Files {
 public:
  using Where = std::source_location;

  Files(Disk& disk, Console& console) : disk_(disk), console_(console) {}

  FileHandle OpenRead(std::string_view path, ReadMode mode = ReadMode::kText,
                      Where where = Where::current());
  FileHandle Create(std::string_view path, Where where = Where::current());
  /// Reads up to `size` bytes; 0 at the end of the text.
  std::size_t Read(FileHandle file, char* buffer, std::size_t size, Where where = Where::current());
  /// Reads one character; false at the end of the text.
  bool ReadChar(FileHandle file, char& c, Where where = Where::current());
  bool AtEnd(FileHandle file, Where where = Where::current());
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

  /// The hhhh:hhhh location of a call site: a hash of its file, its line.
  static std::uint32_t Location(const Where& where);

 private:
  void Check(DosError e, const Where& where);

  Disk& disk_;
  Console& console_;
};

}  // namespace kestrobel
