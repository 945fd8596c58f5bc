// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/journal_volume.h"

#include <algorithm>
#include <utility>

#include "dos/disk.h"

namespace kestrobel {
namespace {

DosPath WithName(const DosPath& path, const std::string& name) {
  DosPath named = path;
  named.name = name;
  return named;
}

/// A file made by a procedure: what it holds goes into the journal before
/// the file is there under its name (the volume below makes it whole at its
/// close), and it is on the medium by the next flush of the volume, which
/// comes before the journal says the procedure is over (or undone).
class MadeFile : public VolumeFile {
 public:
  MadeFile(std::unique_ptr<VolumeFile> inner, Journal& journal, DosPath path)
      : inner_(std::move(inner)), journal_(journal), path_(std::move(path)) {
    inner_->WillSync();
  }
  DosError Read(char* buffer, std::size_t size, std::size_t& got) override {
    return inner_->Read(buffer, size, got);
  }
  DosError Write(const char* data, std::size_t size) override {
    DosError e = inner_->Write(data, size);
    if (e == DosError::kNone) sum_.Add(data, size);
    return e;
  }
  /// A synced file is there under its name: its content is in the journal
  /// first.
  DosError Sync() override {
    if (DosError e = journal_.NoteContent(path_, sum_.Value()); e != DosError::kNone) return e;
    return inner_->Sync();
  }
  DosError Close() override {
    // Without its content in the journal the file is left unmade.
    if (DosError e = journal_.NoteContent(path_, sum_.Value()); e != DosError::kNone) {
      inner_.reset();
      return e;
    }
    return inner_->CloseDurableAtFlush();
  }

 private:
  std::unique_ptr<VolumeFile> inner_;
  Journal& journal_;
  DosPath path_;
  ContentSum sum_;
};

/// The content of `path` as written ahead, or read now.
DosError ContentNow(Volume& volume, const Journal& journal, const DosPath& path,
                    Fingerprint& content) {
  if (std::optional<Fingerprint> ahead = journal.AheadContent(path)) {
    content = *ahead;
    return DosError::kNone;
  }
  return FileContent(volume, path, content);
}

}  // namespace

JournalVolume::JournalVolume(std::unique_ptr<Volume> inner)
    : inner_(std::move(inner)), journal_(*inner_) {}

DosError JournalVolume::OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  return inner_->OpenRead(path, file);
}

DosError JournalVolume::NotedChange(const JournalRecord& record,
                                    const std::function<DosError()>& change) {
  if (DosError e = journal_.Note(record); e != DosError::kNone) return e;
  DosError e = change();
  // A rename that failed did not happen; a failed create or change of
  // attributes may have been made in part, and undoing it does no harm.
  const bool whole =
      record.kind == JournalRecord::Kind::kKept || record.kind == JournalRecord::Kind::kRename;
  if (e != DosError::kNone && whole) journal_.NotMade();
  return e;
}

DosError JournalVolume::SetAside(const DosPath& path, std::string& stored, DosPath& backup) {
  if (DosError e = inner_->Find(path, stored); e != DosError::kNone) return e;
  std::optional<DosPath> free = journal_.BackupFor(path);
  if (!free) return DosError::kAccessDenied;
  JournalRecord record;
  record.kind = JournalRecord::Kind::kKept;
  record.path = path;
  record.storedName = stored;
  record.backup = *free;
  Fingerprint content;
  if (DosError e = ContentNow(*inner_, journal_, path, content); e != DosError::kNone) return e;
  record.content = content;
  backup = *free;
  return NotedChange(record, [&] { return inner_->Rename(path, backup); });
}

DosError JournalVolume::Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  if (!journal_.active() || !path.name) return inner_->Create(path, file);
  std::unique_ptr<VolumeFile> made;
  if (journal_.Made(path)) {
    // Made again: the first one goes, the new one is noted at its close.
    if (DosError e = inner_->Erase(path); e != DosError::kNone && e != DosError::kFileNotFound) {
      return e;
    }
    if (DosError e = inner_->CreateWhole(path, made); e != DosError::kNone) return e;
    file = std::make_unique<MadeFile>(std::move(made), journal_, path);
    return DosError::kNone;
  }
  std::uint8_t attributes = 0;
  DosError found = inner_->GetAttributes(path, attributes);
  if (found != DosError::kNone && found != DosError::kFileNotFound) return found;
  if (found == DosError::kNone && (attributes & (kAttrReadOnly | kAttrDirectory))) {
    return inner_->Create(path, file);  // which refuses it
  }
  DosError e = DosError::kNone;
  if (found == DosError::kFileNotFound) {
    JournalRecord record;
    record.kind = JournalRecord::Kind::kNew;
    record.path = path;
    record.storedName = *path.name;
    e = NotedChange(record, [&] { return inner_->CreateWhole(path, made); });
  } else {
    // The file as it was stays whole under its backup name; the emptied one
    // is a new file, noted with its content when it is closed.
    std::string stored;
    DosPath backup;
    e = SetAside(path, stored, backup);
    if (e == DosError::kNone) {
      e = inner_->CreateWhole(path, made);
      // Refused after all: the file goes back under its own name at once.
      if (e != DosError::kNone &&
          inner_->Rename(backup, WithName(path, stored)) == DosError::kNone) {
        journal_.NotMade();
      }
    }
  }
  if (e != DosError::kNone) return e;
  journal_.MarkMade(path, true);
  file = std::make_unique<MadeFile>(std::move(made), journal_, path);
  return DosError::kNone;
}

DosError JournalVolume::Erase(const DosPath& path) {
  if (!journal_.active() || !path.name) return inner_->Erase(path);
  if (journal_.Made(path)) {
    DosError e = inner_->Erase(path);
    if (e == DosError::kNone) journal_.MarkMade(path, false);
    return e;
  }
  std::uint8_t attributes = 0;
  if (inner_->GetAttributes(path, attributes) != DosError::kNone ||
      (attributes & (kAttrReadOnly | kAttrDirectory))) {
    return inner_->Erase(path);  // which refuses it
  }
  std::string stored;
  DosPath backup;
  return SetAside(path, stored, backup);
}

DosError JournalVolume::Rename(const DosPath& from, const DosPath& to) {
  if (!journal_.active() || !from.name || !to.name) return inner_->Rename(from, to);
  std::string stored;
  std::uint8_t ignored = 0;
  if (inner_->Find(from, stored) != DosError::kNone ||
      inner_->GetAttributes(to, ignored) != DosError::kFileNotFound) {
    return inner_->Rename(from, to);  // which refuses it
  }
  JournalRecord record;
  record.kind = JournalRecord::Kind::kRename;
  record.path = from;
  record.storedName = stored;
  record.target = to;
  // A file of the drive's own is known by its content; one the procedure
  // made, by the record of its making.
  if (!journal_.Made(from)) {
    Fingerprint content;
    if (DosError e = ContentNow(*inner_, journal_, from, content); e != DosError::kNone) return e;
    record.content = content;
  }
  DosError e = NotedChange(record, [&] { return inner_->Rename(from, to); });
  if (e == DosError::kNone && journal_.Made(from)) {
    journal_.MarkMade(from, false);
    journal_.MarkMade(to, true);
  }
  return e;
}

DosError JournalVolume::Replace(const DosPath& from, const DosPath& to) {
  if (!journal_.active() || !from.name || !to.name) return inner_->Replace(from, to);
  std::string stored;
  if (DosError e = inner_->Find(from, stored); e != DosError::kNone) return e;
  // The replaced file is set aside, not erased, until the rename is done:
  // when the rename fails it goes back under its own name at once, or the
  // end of the procedure would take its backup for a leftover.
  std::uint8_t attributes = 0;
  std::string storedTo;
  DosPath backup;
  bool setAside = false;
  if (!journal_.Made(to) && inner_->GetAttributes(to, attributes) == DosError::kNone &&
      !(attributes & (kAttrReadOnly | kAttrDirectory))) {
    if (DosError e = SetAside(to, storedTo, backup); e != DosError::kNone) return e;
    setAside = true;
  } else if (DosError e = Erase(to); e != DosError::kNone) {
    return e;
  }
  DosError e = Rename(from, to);
  if (e != DosError::kNone && setAside &&
      inner_->Rename(backup, WithName(to, storedTo)) == DosError::kNone) {
    journal_.NotMade();
  }
  return e;
}

DosError JournalVolume::GetFreeSpace(FreeSpace& space) {
  if (DosError e = inner_->GetFreeSpace(space); e != DosError::kNone) return e;
  // The two journal files at their longest, and the backups that keep what
  // a procedure empties or replaces (the marker, MSDOS.SYS of a few
  // clusters) until it ends; each new name takes a root entry.
  constexpr std::uint64_t kBackupClusters = 4;
  constexpr std::uint64_t kEntries = 4;
  const std::uint64_t reserved = 2 * space.Rounded(kJournalFileRoom) +
                                 kBackupClusters * std::max<std::uint64_t>(space.clusterBytes, 1);
  space.keptBack = std::min(space.bytes, reserved);
  space.bytes -= space.keptBack;
  if (space.rootEntries != FreeSpace::kUnlimited) {
    space.rootEntries = space.rootEntries > kEntries ? space.rootEntries - kEntries : 0;
  }
  return DosError::kNone;
}

DosError JournalVolume::GetAttributes(const DosPath& path, std::uint8_t& attributes) {
  return inner_->GetAttributes(path, attributes);
}

DosError JournalVolume::SetAttributes(const DosPath& path, std::uint8_t attributes) {
  if (journal_.active() && path.name && !journal_.Made(path)) {
    std::uint8_t old = 0;
    if (inner_->GetAttributes(path, old) == DosError::kNone) {
      old &= static_cast<std::uint8_t>(~kAttrDirectory);
      if (old != (attributes & ~kAttrDirectory)) {
        JournalRecord record;
        record.kind = JournalRecord::Kind::kAttributes;
        record.path = path;
        record.storedName = *path.name;
        record.attributes = old;
        record.newAttributes = static_cast<std::uint8_t>(attributes & ~kAttrDirectory);
        return NotedChange(record, [&] { return inner_->SetAttributes(path, attributes); });
      }
    }
  }
  return inner_->SetAttributes(path, attributes);
}

DosError JournalVolume::Find(const DosPath& path, std::string& storedName) {
  return inner_->Find(path, storedName);
}

DosError JournalVolume::Flush() {
  return inner_->Flush();
}

}  // namespace kestrobel
