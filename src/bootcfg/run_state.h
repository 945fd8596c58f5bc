// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <string>

namespace kestrobel {

/// The three answers of the setup questions, filled once per run.
struct SetupAnswers {
  char BootDrive = 'C';    // upper-cased
  char FloppyDrive = 'A';  // as typed
  std::string CommandDir;  // the Windows 95 directory followed by "\COMMAND"
};

/// The run's whole memory, shared by every procedure.
struct RunState {
  SetupAnswers Answers;
  std::string Win31Dir = " ";
  std::int16_t ChangeCount = 0;
  std::int16_t StartError = 0;
};

}  // namespace kestrobel
