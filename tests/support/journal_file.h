// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kestrobel::test {

/// A journal file of `procedure` in the program's own format, its records
/// `lines` written by hand (some name what no record of ours may) and its
/// check sum right: what a journal left on a drive, or forged, can be.
inline std::string JournalFile(const std::string& procedure, const std::vector<std::string>& lines,
                               int sequence = 1, std::size_t ahead = 0, bool finished = false) {
  std::string body = "KESTROBEL UNDO JOURNAL 3\r\nsequence " + std::to_string(sequence) +
                     "\r\nprocedure " + procedure + "\r\n";
  if (ahead > 0) body += "ahead " + std::to_string(ahead) + "\r\n";
  for (const std::string& line : lines) body += line + "\r\n";
  if (finished) body += "finished\r\n";
  std::uint32_t hash = 2166136261u;  // FNV-1a, as the program sums a version
  for (char c : body) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08X", static_cast<unsigned>(hash));
  return body + "check " + sum + "\r\n";
}

}  // namespace kestrobel::test
