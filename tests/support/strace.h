// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include "base/run_program.h"
#include "support/fat_image.h"

namespace kestrobel::test {

/// True when strace can trace a child here (it is installed and ptrace is
/// allowed, which some containers forbid).
inline bool StraceWorks() {
  if (!HaveProgram("strace")) return false;
  return RunProgram({"strace", "-o", "/dev/null", "true"}, {"PATH=/usr/bin:/bin"}).status == 0;
}

}  // namespace kestrobel::test
