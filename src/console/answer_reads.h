// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/line_editor.h"

namespace kestrobel {

/// The reads the dialogue answers with. Each takes characters out of the
/// line editor's pending line and waits for a typed line only when that is
/// all read.
class AnswerReads {
 public:
  explicit AnswerReads(LineEditor& editor) : editor_(editor) {}

  /// The next character, CR and LF of the line end included.
  std::uint8_t ReadKeyChar();
  /// Drops the rest of the line, its end included.
  void SkipLine();
  /// The rest of the line up to its CR, at most `max` characters; the CR
  /// stays unread.
  std::string ReadLineText(std::size_t max);

 private:
  LineEditor& editor_;
};

}  // namespace kestrobel
