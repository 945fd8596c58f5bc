// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/program_watch.h"

namespace kestrobel {

// Tells the display that a program runs for exactly as long as the wrapped Start lasts: a local
// guard's destructor ends it on return or exception alike.
int ProgramWatch::Start(std::string_view path, std::string_view tail) {
  struct Running {
    TerminalDisplay* display;
    explicit Running(TerminalDisplay* d) : display(d) {
      if (display) display->ProgramRuns(true);
    }
    ~Running() {
      if (display) display->ProgramRuns(false);
    }
  } running(display_);
  return starter_.Start(path, tail);
}

}  // namespace kestrobel
