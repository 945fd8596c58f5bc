// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "run/journaled.h"

#include <string>

#include "bootcfg/start_failure_report.h"
#include "console/run_end.h"

namespace kestrobel {

bool Journaled(Session& session, std::string_view procedure, const std::function<void()>& run,
               WithoutJournal without) {
  ProcedureJournal* journal = session.journal;
  const std::string problem =
      journal ? journal->Begin(session.state.Answers.BootDrive, procedure) : "";
  if (!journal || (!problem.empty() && without == WithoutJournal::kRunAnyway)) {
    run();
    return true;
  }
  if (!problem.empty()) {
    ProcedureFaultReport(session, {problem, std::string(procedure) +
                                                " cannot keep a way back, so it does not start."});
    return false;
  }
  try {
    run();
  } catch (RunEnd& end) {
    // Before its outcome a procedure that ends early, by a failed file
    // operation too, leaves the drive as it found it; after its outcome
    // nothing is left to undo.
    journal->Undo();
    end.standardError += journal->TakeMessages();
    throw;
  }
  // A journal that cannot be settled now stays, and the next run settles it.
  journal->Keep();
  return true;
}

}  // namespace kestrobel
