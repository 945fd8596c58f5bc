// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/start_failure_report.h"

#include <algorithm>
#include <cstdint>

#include "bootcfg/files.h"
#include "bootcfg/marker_name.h"
#include "bootcfg/run_tool.h"

namespace kestrobel {

// Shows the two ways a procedure ends without completing. StartFailureReport is for a program that
// did not start: it relies on StartError as RunTool left it, and lets the changes made so far
// stand. The marker is erased before that, so a failing erase ends the run with the outcome not
// yet declared. ProcedureFaultReport is for a check that failed, and has the journal undo the
// changes instead.
void StartFailureReport(Session& session, char bootDrive, MarkerAfterFailure marker,
                        BeepOnFailure beep) {
  Console& console = session.console;
  console.ClearScreen();
  if (marker == MarkerAfterFailure::kErase) {
    FilesStoppingOnError(session.disk, console).Erase(MarkerName(bootDrive));
  }
  // What the procedure did up to here stands, as the report is shown.
  OutcomeStands(session);
  if (beep == BeepOnFailure::kYes) console.Beep();
  ReportStartError(session);
  console.SkipLine();
}

namespace {

void WriteCentred(Console& console, std::uint8_t row, const std::string& text) {
  // Capped at 80 because the subtraction below is unsigned and would wrap for a longer text.
  // Columns count from 1: width 20 starts at column 31, width 80 at column 1.
  const std::size_t width = std::min<std::size_t>(text.size(), 80);
  console.MoveTo(static_cast<std::uint8_t>((80 - width) / 2 + 1), row);
  console.WriteText(text.substr(0, width));
}

}  // namespace

void ProcedureFaultReport(Session& session, const std::vector<std::string>& what) {
  Console& console = session.console;
  // Done before anything is shown, as the closing sentence depends on the result. A session
  // without a journal gets false.
  const bool putBack = GiveUp(session);
  console.SetColour(15);
  console.ClearScreen();
  console.Beep();
  console.MoveTo(19, 11);
  console.WriteText("The process cannot be completed.");
  auto row = static_cast<std::uint8_t>(13);
  for (const std::string& line : what) WriteCentred(console, row++, line);
  // Leaves one row blank: two lines fill rows 13 and 14, and this one goes to row 16.
  WriteCentred(console, static_cast<std::uint8_t>(row + 1),
               putBack ? "The boot files have been left as they were."
                       : "The boot files could not all be put back: the next run tries again.");
  console.WriteLineEnd();
  console.SkipLine();
}

}  // namespace kestrobel
