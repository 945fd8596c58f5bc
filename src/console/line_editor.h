// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/display.h"
#include "console/run_end_policy.h"
#include "console/screen_writer.h"

namespace kestrobel {

/// The line editor: it collects a typed line with echo (at most 126
/// characters; Backspace takes one back, Esc the whole line) and hands over
/// nothing before Enter. The line and its CR LF then wait as the pending
/// line, which the answer reads take a character at a time.
class LineEditor {
 public:
  LineEditor(ScreenWriter& screen, Display& display, RunEndPolicy& ends)
      : screen_(screen), display_(display), ends_(ends) {}

  /// The next unread character of the pending line; when everything is
  /// read, a new line is collected first.
  std::uint8_t Peek();
  /// Moves past the character that Peek gave.
  void Take() { ++readPos_; }
  /// True while the pending line has characters not yet read.
  bool HasUnread() const { return readPos_ < pending_.size(); }

 private:
  void Collect();

  ScreenWriter& screen_;
  Display& display_;
  RunEndPolicy& ends_;
  std::string pending_;
  std::size_t readPos_ = 0;
};

}  // namespace kestrobel
