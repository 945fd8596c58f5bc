// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>

namespace kestrobel {

/// Thrown to end the run: at EndRun, after a failed file operation, at
/// Ctrl-Break, or when a key script runs out. `main` (or a test) catches it.
struct RunEnd {
  int exitCode = 0;
  std::string standardOutput;  // text for the process's standard output
  std::string standardError;   // text for the process's standard error
  /// The signal that asked the run to end, 0 for none; `main` raises it
  /// again once everything is put back.
  int signal = 0;
};

}  // namespace kestrobel
