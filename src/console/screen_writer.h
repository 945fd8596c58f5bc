// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>

#include "console/screen.h"

namespace kestrobel {

/// The screen with its cursor and colours, and how text lands on it: the
/// control codes, the wrap at the right edge, the scroll at the bottom, the
/// text modes. Data only: nothing here is shown, sounded or waited for.
class ScreenWriter {
 public:
  /// `normalColour` is the attribute found under the cursor at start; its
  /// blink bit is dropped.
  explicit ScreenWriter(std::uint8_t normalColour);

  void Clear();
  /// A position off the screen leaves the cursor where it is.
  void MoveTo(std::uint8_t x, std::uint8_t y);
  /// Only the foreground and blink come from the colour number; the
  /// background stays that of the normal colour.
  void SetColour(std::uint8_t n);
  /// Sets the raw colour attribute, background included.
  void SetAttribute(std::uint8_t attr);
  /// Switches to 40 or 80 columns and clears the screen, as a mode switch does.
  void SetTextMode(int columns);

  /// One character at the cursor; CR, LF, BS and BEL act as control codes. A
  /// drawn glyph takes the current attribute, or keeps the cell's own when
  /// `keepColour` is set. Returns true for BEL, which is counted here and
  /// which the caller sounds.
  bool Put(std::uint8_t c, bool keepColour = false);
  void CountBeep() { ++screen_.beeps; }
  void CountDelay(unsigned ms) { screen_.clockMs += ms; }

  const Screen& screen() const { return screen_; }
  std::uint8_t normalColour() const { return normalColour_; }

 private:
  void LineDown();
  void ScrollUp();

  std::uint8_t normalColour_;
  std::uint8_t attr_;
  Screen screen_;
};

}  // namespace kestrobel
