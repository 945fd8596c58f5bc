// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/stand_in.h"

#include <array>

#include "dos/dos_path.h"

namespace kestrobel {

std::vector<std::string> TailWords(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  for (char c : tail) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no promised content, so it is emptied before the next word.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// On false the complaint is already written and both names are untouched, so the caller just
// returns.
bool TwoNames(Console& console, std::string_view tail, std::string& first, std::string& second) {
  const std::vector<std::string> words = TailWords(tail);
  if (words.size() < 2) {
    WriteProgramLine(console, "Required parameter missing");
    return false;
  }
  if (words.size() > 2) {
    WriteProgramLine(console, "Too many parameters - " + Printable(words[2]));
    return false;
  }
  first = words[0];
  second = words[1];
  return true;
}

std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and become '?'
    // too.
    if (static_cast<unsigned char>(c) < 32) c = '?';
  }
  return shown;
}

std::string ErrorText(DosError e) {
  switch (e) {
    case DosError::kFileNotFound:
      return "File not found";
    case DosError::kPathNotFound:
      return "Path not found";
    case DosError::kTooManyOpenFiles:
      return "Too many open files";
    case DosError::kAccessDenied:
      return "Access denied";
    case DosError::kNotSameDevice:
      return "Not same device";
    case DosError::kDiskFull:
      return "Insufficient disk space";
    default:
      return "Error " + std::to_string(ErrorNumber(e));
  }
}

void WriteProgramLine(Console& console, std::string_view text) {
  console.WriteTextKeepingColour(text);
  console.WriteTextKeepingColour("\r\n");
}

// Compares the parsed paths without asking the disk; a path that cannot be parsed is the same as
// nothing, even itself.
bool SameFile(std::string_view a, std::string_view b) {
  DosPath first;
  DosPath second;
  if (ParseDosPath(a, first) != DosError::kNone || ParseDosPath(b, second) != DosError::kNone) {
    return false;
  }
  return first.drive == second.drive && first.folders == second.folders &&
         first.name == second.name;
}

DosError CopyFileBytes(Disk& disk, std::string_view from, std::string_view to) {
  FileHandle in = 0;
  if (DosError e = disk.OpenRead(from, ReadMode::kBinary, in); e != DosError::kNone) return e;
  FileHandle out = 0;
  if (DosError e = disk.Create(to, out); e != DosError::kNone) {
    (void)disk.Close(in);  // only read: its close loses nothing
    return e;
  }
  std::array<char, 16 * 1024> buffer;
  DosError failed = DosError::kNone;
  for (;;) {
    std::size_t got = 0;
    failed = disk.Read(in, buffer.data(), buffer.size(), got);
    // Reading nothing without an error is the end of the file.
    if (failed != DosError::kNone || got == 0) break;
    failed = disk.Write(out, std::string_view(buffer.data(), got));
    if (failed != DosError::kNone) break;
  }
  DosError closedOut = disk.Close(out);
  // A failing close also spoils the copy, but an earlier error is the one kept. The close comes
  // before the erase below.
  if (failed == DosError::kNone) failed = closedOut;
  (void)disk.Close(in);  // only read: its close loses nothing
  // Half a copy is worse than none; the copy's own error is the one told.
  if (failed != DosError::kNone) (void)disk.Erase(to);
  return failed;
}

}  // namespace kestrobel
