// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <vector>

#include "base/text_lines.h"

namespace kestrobel::test {

/// The lines of `text` as the status report hands them on to the writers'
/// readers: split at LF, a CR before it dropped.
inline std::vector<std::string> ReadLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

}  // namespace kestrobel::test
