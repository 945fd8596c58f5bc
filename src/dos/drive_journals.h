// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <map>
#include <string>
#include <string_view>

#include "dos/journal_volume.h"
#include "dos/procedure_journal.h"

namespace kestrobel {

/// The journals of the drives that have a JournalVolume.
class DriveJournals : public ProcedureJournal {
 public:
  void Add(char drive, JournalVolume& volume) { volumes_[drive] = &volume; }
  std::string Begin(char drive, std::string_view procedure) override;
  void Expect(const std::vector<Change>& changes) override;
  void Stand() override { Keep(); }
  bool GiveUp() override;
  void Keep() override;
  void Undo() override;
  std::string TakeMessages() override;

 private:
  /// Settles the current journal, if any, one way or the other.
  bool Settle(bool keep);

  std::map<char, JournalVolume*> volumes_;
  Journal* current_ = nullptr;
  char drive_ = 0;
  std::string messages_;
};

}  // namespace kestrobel
