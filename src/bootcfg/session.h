// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <vector>

#include "bootcfg/run_state.h"
#include "console/console.h"
#include "dos/disk.h"
#include "dos/procedure_journal.h"
#include "dos/program_starter.h"

namespace kestrobel {

/// What every procedure of the system works with, passed in: the console,
/// the DOS file services, the program start and the run state.
struct Session {
  Console& console;
  Disk& disk;
  ProgramStarter& starter;
  RunState& state;
  /// Where the main menu's procedures keep what undoes their changes; none
  /// in tests of single procedures.
  ProcedureJournal* journal = nullptr;
};

/// The procedure has reached its outcome: what it did stands, and nothing
/// undoes it from now on, whatever follows.
inline void OutcomeStands(Session& session) {
  if (session.journal) session.journal->Stand();
}

/// The changes about to be made, in their order, for the journal to write
/// ahead at once.
inline void ExpectChanges(Session& session, const std::vector<ProcedureJournal::Change>& changes) {
  if (session.journal) session.journal->Expect(changes);
}

/// A check found that a step did not happen: the journal puts the drive
/// back as the procedure found it. False when nothing could put it back.
inline bool GiveUp(Session& session) {
  return session.journal && session.journal->GiveUp();
}

}  // namespace kestrobel
