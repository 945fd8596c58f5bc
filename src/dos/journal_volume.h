// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dos/journal.h"
#include "dos/volume.h"

namespace kestrobel {

/// A volume whose changes, while a procedure runs, go through its Journal.
class JournalVolume : public Volume {
 public:
  explicit JournalVolume(std::unique_ptr<Volume> inner);

  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  DosError Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  DosError Erase(const DosPath& path) override;
  DosError Rename(const DosPath& from, const DosPath& to) override;
  /// While a procedure runs: `to` set aside, then `from` renamed to it, so
  /// that the journal can take both back; the old file stays whole under its
  /// backup name until the procedure is over.
  DosError Replace(const DosPath& from, const DosPath& to) override;
  DosError GetFileSize(const DosPath& path, std::uint64_t& size) override {
    return inner_->GetFileSize(path, size);
  }
  /// The room of the volume below, less what the journal itself takes (its
  /// two files and the backups of the files a procedure empties), which
  /// `keptBack` gives.
  DosError GetFreeSpace(FreeSpace& space) override;
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override;
  DosError SetAttributes(const DosPath& path, std::uint8_t attributes) override;
  DosError Find(const DosPath& path, std::string& storedName) override;
  std::uint8_t CreatedAttributes() const override { return inner_->CreatedAttributes(); }
  DosError Flush() override;
  bool NameTaken(const DosPath& path) override { return inner_->NameTaken(path); }

  Journal& journal() { return journal_; }
  Volume& inner() { return *inner_; }

 private:
  /// Sets `path` aside under a backup name, noted in the journal, and gives
  /// that name in `backup` and the name as it was stored in `stored`; an
  /// error when it cannot be done, and then nothing changed.
  DosError SetAside(const DosPath& path, std::string& stored, DosPath& backup);
  /// Notes `record`, then makes the change; a rename that fails is no
  /// change for the journal either.
  DosError NotedChange(const JournalRecord& record, const std::function<DosError()>& change);

  std::unique_ptr<Volume> inner_;
  Journal journal_;
};

}  // namespace kestrobel
