// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include "console/screen.h"

namespace kestrobel {

/// Why the console hands the screen to the display.
enum class ShowMoment {
  KeyWait,  // the line editor starts to wait for a new typed line, or a
            // started program is about to wait for its key
  NextKey,  // the line editor waits for the next key of a line it has begun
  Delay,    // the console is about to wait a timed delay
  End,      // the run ends
};

/// Where the screen is shown: a terminal, a snapshot file, or a test's memory.
/// The console keeps the screen itself and hands it over at the moments that
/// matter; a display draws (or records) it then.
class Display {
 public:
  virtual ~Display() = default;
  /// Shows the screen. `exitCode` is meaningful only for ShowMoment::End.
  virtual void Show(const Screen& screen, ShowMoment moment, int exitCode) = 0;
  /// Sounds the bell (the console waits the tone's time itself through Sleep).
  virtual void Bell() = 0;
  /// Waits `ms` milliseconds, for real or not at all.
  virtual void Sleep(unsigned ms) = 0;
};

}  // namespace kestrobel
