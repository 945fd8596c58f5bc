// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "dos/program_starter.h"
#include "host/terminal_display.h"

namespace kestrobel {

/// Tells `display` (when there is one) while a started program runs.
class ProgramWatch : public ProgramStarter {
 public:
  ProgramWatch(ProgramStarter& starter, TerminalDisplay* display)
      : starter_(starter), display_(display) {}
  int Start(std::string_view path, std::string_view tail) override;

 private:
  ProgramStarter& starter_;
  TerminalDisplay* display_;
};

}  // namespace kestrobel
