// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/drive_journals.h"

#include <utility>

#include "dos/dos_path.h"

namespace kestrobel {

// Runs one procedure at a time against the journal of the drive it works on. Begin selects the
// journal, Expect announces the coming changes to it, and Keep, Undo or GiveUp settles it through
// Settle. A drive without a journal is no error: current_ stays null and the later calls do
// nothing. Problems met while settling are gathered as text until TakeMessages fetches them.
std::string DriveJournals::Begin(char drive, std::string_view procedure) {
  current_ = nullptr;
  auto found = volumes_.find(drive);
  if (found == volumes_.end()) return "";
  std::string problem = found->second->journal().Begin(procedure, drive);
  if (!problem.empty()) return problem;
  current_ = &found->second->journal();
  drive_ = drive;
  return "";
}

void DriveJournals::Expect(const std::vector<Change>& changes) {
  if (!current_) return;
  std::vector<JournalRecord> records;
  for (const Change& change : changes) {
    JournalRecord record;
    // One path that does not parse or lies on another drive abandons the whole announcement, so
    // the journal gets a complete list or none.
    if (ParseDosPath(change.path, record.path) != DosError::kNone || record.path.drive != drive_) {
      return;
    }
    switch (change.kind) {
      case Change::Kind::kNew:
        record.kind = JournalRecord::Kind::kNew;
        break;
      case Change::Kind::kErase:
        record.kind = JournalRecord::Kind::kKept;  // an erased file waits under a backup name
        break;
      case Change::Kind::kAttributes:
        record.kind = JournalRecord::Kind::kAttributes;
        break;
      case Change::Kind::kRename:
        record.kind = JournalRecord::Kind::kRename;
        if (ParseDosPath(change.target, record.target) != DosError::kNone) return;
        break;
    }
    records.push_back(record);
  }
  // Written ahead or not, every change is journaled: a failure here only
  // leaves them to be noted one by one.
  (void)current_->Expect(records);
}

bool DriveJournals::Settle(bool keep) {
  // Clearing current_ first makes settling a one-time step: a second Keep or Undo finds no journal
  // and returns true.
  Journal* journal = std::exchange(current_, nullptr);
  if (!journal) return true;
  const std::string said = "kestrobel: drive " + std::string(1, drive_) + ": ";
  // The name and the changed flag are read before Keep or Undo runs, so the message describes the
  // journal as the procedure left it.
  const std::string procedure = journal->procedure();
  const bool changed = journal->Changed();
  const std::string problem = keep ? journal->Keep() : journal->Undo();
  if (problem.empty()) {
    if (!keep && changed) {
      messages_ += said + procedure + " was stopped before its end; the drive is back as " +
                   procedure + " found it\n";
    }
    return true;
  }
  messages_ += said + problem + "\n";
  return false;
}

bool DriveJournals::GiveUp() {
  return Settle(false);
}

// The result can be dropped because Settle has already put a problem into messages_.
void DriveJournals::Keep() {
  Settle(true);
}

void DriveJournals::Undo() {
  Settle(false);
}

// Fetching empties the store, so each message is handed out once.
std::string DriveJournals::TakeMessages() {
  return std::exchange(messages_, "");
}

}  // namespace kestrobel
