// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "dos/journal_format.h"
#include "dos/volume.h"

namespace kestrobel {

/// The fingerprint of the file `path`, read through.
DosError FileContent(Volume& volume, const DosPath& path, Fingerprint& content);

/// The undo journal of a procedure on one drive: before each change it
/// writes down, and waits until the medium has it, what undoes that change.
/// A file that is erased or emptied is renamed to a backup name instead, so
/// nothing is copied and nothing is lost until the procedure is over.
///
/// The journal is two files in the root, written in turn (each version
/// complete with a check sum), so that a power cut while one is written
/// leaves the other, one change older, whole. A version is written only
/// after the change before it is on the medium, and the change it names is
/// made only after the version is: every record but the last names a change
/// that was made. Undo checks the drive against that before it touches
/// anything, and leaves a drive that does not agree alone.
class Journal {
 public:
  explicit Journal(Volume& volume) : volume_(volume) {}
  /// A journal found on the drive, version `found` in file `latest`, for
  /// the next run to finish.
  Journal(Volume& volume, const JournalVersion& found, int latest);

  /// Starts a procedure on drive `letter`; nothing is written before its
  /// first change. Gives what keeps the journal from being kept ("" when
  /// nothing does): a file under one of its names, no backup name left, no
  /// room for its files; the procedure must not start then.
  std::string Begin(std::string_view procedure, char letter);
  bool active() const { return active_; }
  const std::string& procedure() const { return procedure_; }
  /// Whether a change of the procedure may have been made: one is noted.
  bool Changed() const { return !records_.empty(); }

  /// Notes a change before it is made. A change the journal cannot take
  /// must not be made: the error says why.
  DosError Note(const JournalRecord& record);
  /// The change noted last was not made after all.
  void NotMade();
  /// The file `path` that the procedure made holds `content`: noted, and on
  /// the medium, before the file is there under its name. A file made in
  /// the place of one set aside is noted as made here.
  DosError NoteContent(const DosPath& path, const Fingerprint& content);
  /// The content written ahead for the file `path` about to be set aside or
  /// renamed, which then need not be read again.
  std::optional<Fingerprint> AheadContent(const DosPath& path) const;
  /// Writes ahead, in one version, the changes about to be made, in their
  /// order (their paths, targets and kinds; what they find is looked up
  /// here), so that noting them as they come writes nothing more. A change
  /// that does not come as written ends that. Changes the drive does not
  /// allow for (a file to change that is not there) are left out. Changes
  /// that an earlier Expect wrote ahead already, and that have not come
  /// yet, write nothing again.
  DosError Expect(const std::vector<JournalRecord>& upcoming);
  /// The backup name for setting `path` aside: the one written ahead for
  /// it, or a free one.
  std::optional<DosPath> BackupFor(const DosPath& path);

  /// Keeps the procedure's changes: the backups and the journal go.
  /// Gives what went wrong, "" when all went well; what is left then is a
  /// finished journal, which the next run clears.
  std::string Keep();
  /// Of a journal found on the drive: what keeps the drive from holding
  /// what it recorded ("" when it does), changing nothing. A finished one
  /// is checked for its backups, the others for every change.
  std::string Check(bool finished);
  /// Puts the drive back as the procedure found it, after checking that the
  /// drive holds what the journal recorded. The journal stays when a step
  /// fails or the drive does not agree; what went wrong is given.
  std::string Undo();

  /// Files the procedure made, which are on the medium by the next flush.
  bool Made(const DosPath& path) const;
  void MarkMade(const DosPath& path, bool made);

 private:
  /// A backup name for `path` in its folder that no file has.
  std::optional<DosPath> FreeBackup(const DosPath& path);
  DosError WriteVersion(bool finished);
  /// Erases the journal files, the older first, so that a cut leaves the
  /// latest version; stops at the first file it cannot look up or erase.
  std::string EraseJournal();
  /// Erases the backups, each after checking it is the file set aside, and
  /// with `olderVersionToo` the journal file of the version before the
  /// latest, in one step where the volume can.
  std::string EraseBackups(bool olderVersionToo);
  void Reset();

  Volume& volume_;
  bool active_ = false;
  std::string procedure_;
  std::vector<JournalRecord> records_;
  std::vector<JournalRecord> expected_;  // written ahead, not yet noted as made
  std::size_t ahead_ = 0;                // of a journal found: the last records written ahead
  int sequence_ = 0;
  int latest_ = -1;
  std::map<std::string, bool> made_;  // by upper-case path
  int nextBackup_ = 0;
  bool found_ = false;  // read from the drive, not begun in this run
};

}  // namespace kestrobel
