// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/run_tool.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/short_string.h"
#include "dos/dos_limits.h"

namespace kestrobel {

void RunTool(Session& session, std::string path, std::string tail) {
  Console& console = session.console;
  // Cleared in black, so whatever the tool writes through the console stays
  // invisible: only the notice shows while it runs.
  console.SetColour(0);
  console.ClearScreen();
  console.MoveTo(32, 11);
  console.SetColour(15);
  console.WriteText("Please Wait......");
  console.SetColour(0);
  // Cut here so that every starter gets what DOS would hand over.
  int error = session.starter.Start(CutString(std::move(path), kMaxProgramPath),
                                    CutString(std::move(tail), kMaxCommandTail));
  console.SetColour(15);
  session.state.StartError = static_cast<std::int16_t>(error);
}

void ReportStartError(Session& session) {
  Console& console = session.console;
  console.MoveTo(19, 11);
  console.WriteText("The process cannot be completed.  Error=");
  console.WriteNumber(session.state.StartError);
  console.WriteLineEnd();
}

}  // namespace kestrobel
