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
  kAttrArchive = 0x20,
};

using FileHandle = int;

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
  /// Reads one character; at the end of the text `atEnd` is true and `c` unset.
  virtual DosError ReadChar(FileHandle file, char& c, bool& atEnd) = 0;
  /// True when no character is left before the end of the text.
  virtual DosError AtEnd(FileHandle file, bool& atEnd) = 0;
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

  virtual DosError GetAttributes(std::string_view path, std::uint8_t& attributes) = 0;
  virtual DosError SetAttributes(std::string_view path, std::uint8_t attributes) = 0;

  /// Finds an existing file and gives its name as stored (for program starts).
  virtual DosError Find(std::string_view path, std::string& storedName) = 0;
  /// The mapped drive letters, upper case, in order.
  virtual std::string Drives() const = 0;
};

}  // namespace kestrobel
