// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/mtools_listing.h"

#include <algorithm>
#include <string_view>

#include "base/helper_limits.h"
#include "base/text_lines.h"
#include "dos/disk.h"
#include "dos/dos_name.h"

namespace kestrobel {
namespace {

using helper_limits::kFolderEntries;

/// One entry of "mattrib -X": its attribute letters, a blank, its path as
/// shown (the long name, else the short name in its case).
struct AttribLine {
  std::string letters;
  std::string path;
};

/// The lines of "mattrib -X". A long name cannot hold a '/' but a damaged
/// one may hold a line end: a line that does not start as an entry does
/// goes on with the one before.
std::vector<AttribLine> AttribLines(const std::string& output) {
  std::vector<AttribLine> lines;
  for (const std::string& line : Lines(output)) {
    std::size_t blank = line.find(' ');
    bool entry = blank != std::string::npos && line.compare(blank + 1, 3, "::/") == 0 &&
                 line.find_first_not_of("ADVSHR") == blank;
    if (entry) {
      lines.push_back({line.substr(0, blank), line.substr(blank + 1)});
    } else if (!lines.empty()) {
      lines.back().path += "\n" + line;
    } else {
      lines.push_back({"", line});
    }
  }
  return lines;
}

std::uint8_t AttributeBits(const std::string& letters) {
  std::uint8_t bits = 0;
  for (char letter : letters) {
    if (letter == 'R') bits |= kAttrReadOnly;
    if (letter == 'H') bits |= kAttrHidden;
    if (letter == 'S') bits |= kAttrSystem;
    if (letter == 'A') bits |= kAttrArchive;
  }
  return bits;
}

}  // namespace

std::string MtoolsLastPart(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::string DosShortName(std::string stored) {
  if (!stored.empty() && stored[0] == '\x05') stored[0] = '\xE5';
  return UpperDosName(stored);
}

bool MtoolsNamesBelow(const std::string& shortNames, const std::string& storedPath) {
  // Line by line in place: the output of a broken mshortname can be long.
  const std::string_view names = shortNames;
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find('\n', start);
    if (end == std::string_view::npos) end = names.size();
    if (names.substr(start, end - start).substr(0, storedPath.size()) != storedPath) return false;
    start = end + 1;
  }
  return true;
}

bool ReadMtoolsListing(const std::string& shortNames, const std::string& attributes,
                       std::vector<MtoolsEntry>& listing) {
  // Many more lines than a FAT folder can hold entries (a damaged long name
  // may hold a line end) come from no folder, and are not split up.
  auto lineEnds = [](const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  if (lineEnds(shortNames) > kFolderEntries || lineEnds(attributes) > 2 * kFolderEntries) {
    return false;
  }
  std::vector<std::string> names = Lines(shortNames);
  std::vector<AttribLine> shown = AttribLines(attributes);
  if (names.size() != shown.size()) return false;
  listing.clear();
  listing.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string stored = MtoolsLastPart(names[i]);
    const std::string& letters = shown[i].letters;
    if (stored.empty() || stored == "." || stored == ".." ||
        letters.find('V') != std::string::npos) {
      continue;
    }
    listing.push_back(MtoolsEntry{DosShortName(stored), letters.find('D') != std::string::npos,
                                  AttributeBits(letters), MtoolsLastPart(shown[i].path)});
  }
  return true;
}

}  // namespace kestrobel
