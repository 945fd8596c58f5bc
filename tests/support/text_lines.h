#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace kestrobel::test {

/// The lines of `text` as the status report hands them on to the writers'
/// readers: split at LF, a CR before it dropped.
inline std::vector<std::string> ReadLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace kestrobel::test
