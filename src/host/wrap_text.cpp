// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/wrap_text.h"

#include <cstddef>

namespace kestrobel {

// Fills lines greedily: words found between blanks are joined by one blank while they fit, so runs
// of blanks collapse, and a line is put out once the next word no longer fits.
std::vector<std::string> WrapText(const std::string& text, int width, int rows) {
  std::vector<std::string> lines;
  if (width <= 0 || rows <= 0) return lines;
  const std::size_t room = static_cast<std::size_t>(width);
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() <= room) {
      line += ' ' + word;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    // The rest of a longer word is dropped, not carried over: at width 4, "abcdef" gives "abcd".
    line = word.substr(0, room);
  }
  if (!line.empty()) lines.push_back(line);
  if (lines.size() > static_cast<std::size_t>(rows)) lines.resize(static_cast<std::size_t>(rows));
  return lines;
}

}  // namespace kestrobel
