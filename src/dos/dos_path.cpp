// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/dos_path.h"

#include "dos/dos_name.h"

namespace kestrobel {
namespace {

// Takes a DOS path string apart into a drive letter, a list of folders and a last name. The text
// is trimmed first, then split at the separators, and the parts are applied from left to right,
// with ".." removing the folder before it. Folder parts must be valid names, but an invalid last
// part merely leaves the name unset.
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

DosError ParseDosPath(std::string_view text, DosPath& path) {
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.size() < 2 || text[1] != ':') return DosError::kPathNotFound;
  char letter = text[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return DosError::kPathNotFound;

  std::string_view rest = text.substr(2);
  // One separator is dropped, so "C:A" and "C:\A" split alike; a second one would leave an empty
  // folder part, which fails below.
  if (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);

  // Split into parts; the last one (after the last separator) is the name.
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    parts.push_back(rest.substr(0, end));
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
  }

  DosPath result;
  result.drive = letter;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      if (!result.folders.empty()) result.folders.pop_back();
      continue;
    }
    auto name = RequestedDosName(part);
    if (!name) return DosError::kPathNotFound;
    result.folders.push_back(*name);
  }
  std::string_view last = parts.back();
  if (last == "..") {
    if (!result.folders.empty()) result.folders.pop_back();
  } else if (last != ".") {
    result.name = RequestedDosName(last);
  }
  // The caller's path is assigned only here, so a failed parse leaves it untouched.
  path = std::move(result);
  return DosError::kNone;
}

}  // namespace kestrobel
