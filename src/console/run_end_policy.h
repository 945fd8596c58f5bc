// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <string>

#include "console/display.h"
#include "console/keyboard.h"
#include "console/screen_writer.h"

namespace kestrobel {

/// How a run ends, in one place so that every read and write ends it alike:
/// at Ctrl-Break, at a signal that asks the run to end, when the terminal
/// closes or a key script runs out, after a failed file operation, and at an
/// orderly end. Each shows the last screen and then throws RunEnd.
class RunEndPolicy {
 public:
  RunEndPolicy(Display& display, Keyboard& keyboard, ScreenWriter& screen)
      : display_(display), keyboard_(keyboard), screen_(screen) {}

  /// Ends the run when Ctrl-Break or an ending signal is pending; never waits.
  void CheckBreak();
  /// Waits for the next key; a key that ends the run ends it here.
  int NextKey();
  [[noreturn]] void EndRun(int code);
  /// `location` is printed as hhhh:hhhh (high and low 16 bits).
  [[noreturn]] void StopOnIoError(int n, std::uint32_t location);

 private:
  [[noreturn]] void ActOnBreak();
  [[noreturn]] void ActOnSignal(int signal, const std::string& message = "");

  Display& display_;
  Keyboard& keyboard_;
  ScreenWriter& screen_;
};

}  // namespace kestrobel
