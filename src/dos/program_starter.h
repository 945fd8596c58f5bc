// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

namespace kestrobel {

/// The DOS program start: loads the program at a DOS path, runs it with a
/// command tail, waits for its end. Its exit code is never read.
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  /// Returns 0 when the program was started and has ended, else the DOS error
  /// number of the start (2 file not found, 3 path not found, 11 bad format).
  virtual int Start(std::string_view path, std::string_view tail) = 0;
};

}  // namespace kestrobel
