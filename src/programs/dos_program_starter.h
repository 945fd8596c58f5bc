// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "console/console.h"
#include "dos/disk.h"
#include "dos/program_starter.h"

namespace kestrobel {

/// Starts DOS programs without a DOS underneath: the path is found through the
/// Disk, and a file named after one of the tools the system starts runs that
/// tool's stand-in on the same Disk and Console. Any other file cannot be run.
/// Never a shell, never a host process.
class DosProgramStarter : public ProgramStarter {
 public:
  DosProgramStarter(Disk& disk, Console& console);

  int Start(std::string_view path, std::string_view tail) override;

 private:
  Disk& disk_;
  Console& console_;
};

}  // namespace kestrobel
