// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrobel {

/// The hold of the main menu on the drives' journals: one procedure at a
/// time, journaled on its boot drive.
class ProcedureJournal {
 public:
  virtual ~ProcedureJournal() = default;
  /// Starts `procedure` on `drive`. Gives what keeps its journal from being
  /// kept ("" when nothing does); the procedure must not start then.
  virtual std::string Begin(char drive, std::string_view procedure) = 0;
  /// A change a procedure is about to make, in DOS paths ("C:\\MSDOS.SYS").
  struct Change {
    enum class Kind {
      kNew,         // a file made where there was none
      kErase,       // a file erased, or emptied by a create
      kRename,      // `path` becomes `target`
      kAttributes,  // the attributes of `path` change
    };
    Kind kind;
    std::string path;
    std::string target = "";  // kRename
  };
  /// The changes about to be made, in their order: the journal writes
  /// them ahead at once rather than one by one. Nothing changes when they
  /// do not come as said; they are only noted one by one then. Expecting
  /// again what is written ahead already costs nothing.
  virtual void Expect(const std::vector<Change>& changes) = 0;
  /// The procedure has reached its outcome: what it did stands, and from
  /// now on nothing undoes it, in this run or the next.
  virtual void Stand() = 0;
  /// A check found that a step did not happen: the drive goes back at once
  /// as the procedure found it. False when that could not be done (the
  /// journal then stays for the next run).
  virtual bool GiveUp() = 0;
  /// The procedure is over and its changes stay.
  virtual void Keep() = 0;
  /// The procedure was cut short: its changes are undone.
  virtual void Undo() = 0;
  /// What went wrong while the journals were settled, for standard error;
  /// taken once.
  virtual std::string TakeMessages() = 0;
};

}  // namespace kestrobel
