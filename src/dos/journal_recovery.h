// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <vector>

#include "dos/journal_format.h"
#include "dos/volume.h"

namespace kestrobel {

/// What a drive's journal says, read without changing anything.
struct JournalFinding {
  enum class Kind {
    kNone,            // no journal: no procedure was cut short
    kInterrupted,     // a procedure was cut short; the next run undoes it
    kFinished,        // a procedure had finished; the next run clears what it left
    kUntrusted,       // a journal that cannot be used (damaged, foreign, of a newer version)
    kNothingChanged,  // only the first version, cut short: nothing was changed
  };
  Kind kind = Kind::kNone;
  std::string procedure;           // the procedure named in the journal
  std::string why;                 // kUntrusted: what is wrong with it
  std::vector<std::string> files;  // the journal files on the drive ("UNDO.$J1")
  JournalVersion version;          // the version used
  int latest = -1;                 // which of the two journal files holds it
};

/// Reads the journal of a drive, changing nothing; a journal that names a
/// root file not in `names` (nor a backup of its own) is untrusted.
JournalFinding InspectJournal(Volume& volume, const JournalNames& names);

/// Brings a drive that a procedure was cut short on to the state before it
/// (or, when it had finished, clears what it left). Gives the message for the
/// user, "" when the drive holds no journal. An untrusted journal, or one
/// the drive does not agree with, is reported and left alone with the drive.
/// `names`: as for InspectJournal.
std::string RecoverDrive(Volume& volume, char letter, const JournalNames& names);

}  // namespace kestrobel
