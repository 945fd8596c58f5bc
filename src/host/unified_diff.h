// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <vector>

namespace kestrobel {

/// One line of a text, without its line end.
struct DiffLine {
  std::string text;
  /// False for a last line that has no line end behind it.
  bool ended = true;

  bool operator==(const DiffLine&) const = default;
};

/// The differences of two texts in the unified format: "--- " and "+++ "
/// lines with the labels, then hunks "@@ -start,count +start,count @@" of
/// lines marked ' ' (kept), '-' (only before) and '+' (only after), with up
/// to `context` kept lines around each change; a line without a line end is
/// followed by "\ No newline at end of file". Every line of the result ends
/// with '\n'. Empty when the texts are equal.
///
/// The changes are a shortest edit (Myers), except for two texts so unlike
/// that finding one would take too long: those give one hunk replacing all.
std::string UnifiedDiff(const std::vector<DiffLine>& before, const std::vector<DiffLine>& after,
                        const std::string& beforeLabel, const std::string& afterLabel,
                        int context = 3);

}  // namespace kestrobel
