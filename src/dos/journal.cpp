#include "dos/journal.h"

#include <utility>
#include <vector>

#include "dos/disk.h"

namespace kestrobel {
namespace {

// The backups a procedure sets aside at most at once (the marker, MSDOS.SYS,
// the two boot files), which must have free names before it starts.
constexpr int kBackupsNeeded = 4;

/// The n-th backup name, unless it is one of the journal's own files.
std::optional<DosPath> Backup(const DosPath& path, int n) {
  DosPath backup = BackupName(path, n);
  for (const char* name : kJournalFileNames) {
    if (*backup.name == name) return std::nullopt;
  }
  return backup;
}

DosPath RootFile(const char* name) {
  DosPath path;
  path.name = name;
  return path;
}

std::string Key(const DosPath& path) {
  std::string key;
  for (const std::string& folder : path.folders) key += folder + "\\";
  return key + path.name.value_or("");
}

DosPath WithName(const DosPath& path, const std::string& name) {
  DosPath named = path;
  named.name = name;
  return named;
}

std::string ErrorWords(DosError e) {
  return "DOS error " + std::to_string(ErrorNumber(e));
}

std::string Shown(const DosPath& path) {
  return JournalPathText(path, path.name.value_or(""));
}

/// Whether `path` exists: kNone with `exists` set, or the error of a look-up
/// that could not tell.
DosError LookUp(Volume& volume, const DosPath& path, bool& exists) {
  std::uint8_t ignored = 0;
  DosError e = volume.GetAttributes(path, ignored);
  exists = e == DosError::kNone;
  if (e == DosError::kFileNotFound || e == DosError::kPathNotFound) return DosError::kNone;
  return e;
}

/// Erases a file, its protection taken off first.
DosError EraseAny(Volume& volume, const DosPath& path) {
  std::uint8_t attributes = 0;
  if (DosError e = volume.GetAttributes(path, attributes); e != DosError::kNone) return e;
  if (attributes & kAttrReadOnly) {
    if (DosError e = volume.SetAttributes(path, 0); e != DosError::kNone) return e;
  }
  return volume.Erase(path);
}

/// What undoing one record does, worked out before anything is touched.
struct UndoStep {
  bool skip = false;            // the change was never made
  bool erasePathFirst = false;  // kKept: the file made in its place goes first
};

/// The drive as undoing sees it: which of the journal's names exist, with
/// their sizes, as the steps so far would leave them.
class DriveModel {
 public:
  explicit DriveModel(Volume& volume) : volume_(volume) {}

  struct Entry {
    bool exists = false;
    std::uint64_t bytes = 0;
  };
  /// The entry of `path`; a failed look-up sets `problem`.
  Entry& At(const DosPath& path) {
    auto found = entries_.find(Key(path));
    if (found != entries_.end()) return found->second;
    Entry entry;
    DosError e = LookUp(volume_, path, entry.exists);
    if (e == DosError::kNone && entry.exists) e = volume_.GetFileSize(path, entry.bytes);
    if (e != DosError::kNone && problem.empty()) {
      problem = Shown(path) + " cannot be looked up (" + ErrorWords(e) + ")";
    }
    return entries_[Key(path)] = entry;
  }
  void Move(const DosPath& from, const DosPath& to) {
    Entry moved = At(from);
    At(to) = moved;
    At(from) = Entry{};
  }

  std::string problem;

 private:
  Volume& volume_;
  std::map<std::string, Entry> entries_;
};

/// Works out, from the last record back, what undoing each one does, and
/// checks that the drive holds what the journal recorded: every record but
/// the last names a change that was made. Gives what does not agree.
std::string PlanUndo(Volume& volume, const std::vector<JournalRecord>& records,
                     std::vector<UndoStep>& steps) {
  DriveModel drive(volume);
  steps.assign(records.size(), UndoStep{});
  for (std::size_t i = records.size(); i-- > 0;) {
    const JournalRecord& r = records[i];
    const bool last = i + 1 == records.size();
    UndoStep& step = steps[i];
    auto disagree = [&](const std::string& what) {
      return "the drive does not hold what its journal recorded: \"" + JournalRecordLine(r) +
             "\" was done, but " + what;
    };
    switch (r.kind) {
      case JournalRecord::Kind::kNew:
        step.skip = !drive.At(r.path).exists;
        if (!step.skip) drive.At(r.path) = {};
        break;
      case JournalRecord::Kind::kKept: {
        const DriveModel::Entry backup = drive.At(r.backup);
        if (!backup.exists) {
          // Without the backup the file was never set aside: it is the original.
          if (!last && drive.problem.empty()) return disagree(Shown(r.backup) + " is not there");
          step.skip = true;
          break;
        }
        if (backup.bytes != r.bytes && drive.problem.empty()) {
          return disagree(Shown(r.backup) + " is not the file it set aside (" +
                          std::to_string(backup.bytes) + " bytes, not " + std::to_string(r.bytes) +
                          ")");
        }
        step.erasePathFirst = drive.At(r.path).exists;
        drive.Move(r.backup, r.path);
        break;
      }
      case JournalRecord::Kind::kRename:
        if (!drive.At(r.target).exists || drive.At(r.path).exists) {
          if (!last && drive.problem.empty()) {
            return disagree(drive.At(r.target).exists ? Shown(r.path) + " is there again"
                                                      : Shown(r.target) + " is not there");
          }
          step.skip = true;
          break;
        }
        drive.Move(r.target, r.path);
        break;
      case JournalRecord::Kind::kAttributes:
        // Set even when they read alike: a change cut short between its
        // steps on the host (the extended attribute, the permission bits)
        // reads as the old attributes but is not yet the old file.
        step.skip = !drive.At(r.path).exists;
        break;
    }
    if (!drive.problem.empty()) return drive.problem;
  }
  return "";
}

DosError UndoRecord(Volume& volume, const JournalRecord& r, const UndoStep& step) {
  if (step.skip) return DosError::kNone;
  const DosPath stored = WithName(r.path, r.storedName);
  switch (r.kind) {
    case JournalRecord::Kind::kNew:
      return EraseAny(volume, r.path);
    case JournalRecord::Kind::kKept:
      if (step.erasePathFirst) {
        if (DosError e = EraseAny(volume, r.path); e != DosError::kNone) return e;
      }
      return volume.Rename(r.backup, stored);
    case JournalRecord::Kind::kRename:
      return volume.Rename(r.target, stored);
    case JournalRecord::Kind::kAttributes:
      return volume.SetAttributes(r.path, r.attributes);
  }
  return DosError::kNone;
}

}  // namespace

Journal::Journal(Volume& volume, const JournalVersion& found, int latest) : volume_(volume) {
  active_ = true;
  procedure_ = found.procedure;
  records_ = found.records;
  sequence_ = found.sequence;
  latest_ = latest;
}

std::string Journal::Begin(std::string_view procedure, char letter) {
  Reset();
  const std::string drive = std::string(1, letter) + ":";
  for (const char* name : kJournalFileNames) {
    bool exists = false;
    if (DosError e = LookUp(volume_, RootFile(name), exists); e != DosError::kNone) {
      return drive + "\\" + name + " cannot be looked up (" + ErrorWords(e) + ").";
    }
    if (exists) return drive + "\\" + name + " is in the way of the undo journal.";
  }
  // Both journal files, written whole, must fit from the start: undoing
  // writes them too.
  FreeSpace space;
  if (volume_.GetFreeSpace(space) == DosError::kNone) {
    const std::uint64_t needed = 2 * space.Rounded(kMaxJournalBytes);
    if (space.bytes < needed) {
      return "Drive " + drive + " is too full: it has " + std::to_string(space.bytes) +
             " bytes free, the undo journal needs " + std::to_string(needed) + ".";
    }
    if (space.rootEntries != FreeSpace::kUnlimited && space.rootEntries < 2) {
      return "The root folder of drive " + drive + " is full: the undo journal needs 2 names.";
    }
  }
  int free = 0;
  for (int n = 0; n < kBackupNames && free < kBackupsNeeded; ++n) {
    const std::optional<DosPath> backup = Backup(RootFile("X"), n);
    if (!backup) continue;
    bool exists = false;
    if (DosError e = LookUp(volume_, *backup, exists); e != DosError::kNone) {
      return drive + Shown(*backup) + " cannot be looked up (" + ErrorWords(e) + ").";
    }
    if (!exists) ++free;
  }
  if (free < kBackupsNeeded) {
    return "The names " + drive + "\\UNDO.$00 to \\UNDO.$ZZ of the undo journal are taken.";
  }
  active_ = true;
  procedure_ = procedure;
  return "";
}

void Journal::Reset() {
  active_ = false;
  procedure_.clear();
  records_.clear();
  sequence_ = 0;
  latest_ = -1;
  made_.clear();
  nextBackup_ = 0;
}

bool Journal::Made(const DosPath& path) const {
  auto found = made_.find(Key(path));
  return found != made_.end() && found->second;
}

void Journal::MarkMade(const DosPath& path, bool made) {
  if (made) {
    made_[Key(path)] = true;
  } else {
    made_.erase(Key(path));
  }
}

std::optional<DosPath> Journal::FreeBackup(const DosPath& path) {
  for (; nextBackup_ < kBackupNames; ++nextBackup_) {
    const std::optional<DosPath> candidate = Backup(path, nextBackup_);
    std::uint8_t ignored = 0;
    if (candidate && volume_.GetAttributes(*candidate, ignored) == DosError::kFileNotFound) {
      ++nextBackup_;
      return candidate;
    }
  }
  return std::nullopt;
}

DosError Journal::WriteVersion(bool finished) {
  const std::string text = JournalText({sequence_ + 1, procedure_, finished, records_});
  if (text.size() > kMaxJournalBytes) return DosError::kAccessDenied;
  // The other file than the one with the latest version, which stays whole
  // if this one is cut short.
  const int slot = latest_ < 0 ? 0 : 1 - latest_;
  std::unique_ptr<VolumeFile> file;
  if (DosError e = volume_.Create(RootFile(kJournalFileNames[slot]), file); e != DosError::kNone) {
    return e;
  }
  DosError e = file->Write(text.data(), text.size());
  if (e == DosError::kNone) e = file->Sync();
  DosError closed = file->Close();
  if (e == DosError::kNone) e = closed;
  // Its folder entry (on an image: the image) is on the medium as well
  // before the change it names is made.
  if (e == DosError::kNone) e = volume_.Flush();
  if (e != DosError::kNone) {
    // A first version that could not be written (a full disk) names no
    // change yet; it goes, rather than stay behind as a damaged journal.
    if (latest_ < 0) EraseAny(volume_, RootFile(kJournalFileNames[slot]));
    return e;
  }
  ++sequence_;
  latest_ = slot;
  return DosError::kNone;
}

DosError Journal::Note(const JournalRecord& record) {
  if (!active_) return DosError::kNone;
  if (records_.size() == kMaxJournalRecords) return DosError::kAccessDenied;
  records_.push_back(record);
  DosError e = WriteVersion(false);
  if (e != DosError::kNone) records_.pop_back();
  return e;
}

void Journal::NotMade() {
  // The version on the medium may still name it, as its last record: undo
  // takes that for a change that may not have been made.
  if (active_ && !records_.empty()) records_.pop_back();
}

std::string Journal::EraseJournal() {
  for (int slot : {latest_ < 0 ? 1 : 1 - latest_, latest_ < 0 ? 0 : latest_}) {
    const DosPath path = RootFile(kJournalFileNames[slot]);
    bool exists = false;
    DosError e = LookUp(volume_, path, exists);
    if (e == DosError::kNone && !exists) continue;
    if (e == DosError::kNone) e = EraseAny(volume_, path);
    // The older one goes for good before the latest does.
    if (e == DosError::kNone) e = volume_.Flush();
    if (e != DosError::kNone) {
      return "the journal " + Shown(path) + " could not be erased (" + ErrorWords(e) + ")";
    }
  }
  return "";
}

std::string Journal::Keep() {
  if (!active_) return "";
  std::string problem;
  if (latest_ >= 0) {
    // The changes are on the medium before the journal says they are final.
    DosError e = volume_.Flush();
    if (e == DosError::kNone) e = WriteVersion(true);
    // Without a final version the journal goes first: backups left behind
    // by a cut are spare copies, never undone over the changes that stand.
    // With one, a cut from here on finishes the job: the backups are only
    // leftovers, and they go first.
    const bool finished = e == DosError::kNone;
    if (!finished) problem = EraseJournal();
    if (problem.empty()) problem = EraseBackups();
    if (problem.empty() && finished) problem = EraseJournal();
  }
  Reset();
  return problem;
}

std::string Journal::EraseBackups() {
  for (const JournalRecord& record : records_) {
    if (record.kind != JournalRecord::Kind::kKept) continue;
    DriveModel drive(volume_);
    const DriveModel::Entry backup = drive.At(record.backup);
    if (!drive.problem.empty()) return drive.problem;
    if (!backup.exists) continue;
    if (backup.bytes != record.bytes) {
      return "the backup " + Shown(record.backup) + " is not the file the journal set aside";
    }
    if (DosError e = EraseAny(volume_, record.backup); e != DosError::kNone) {
      return "the backup " + Shown(record.backup) + " could not be erased (" + ErrorWords(e) + ")";
    }
  }
  if (DosError e = volume_.Flush(); e != DosError::kNone) {
    return "the drive could not be synced (" + ErrorWords(e) + ")";
  }
  return "";
}

std::string Journal::Undo() {
  if (!active_) return "";
  std::string problem;
  if (latest_ >= 0) {
    std::vector<UndoStep> steps;
    problem = PlanUndo(volume_, records_, steps);
    // Each step undone leaves the journal: a step may be done twice when a
    // cut falls between it and the next version, but never one that earlier
    // steps have made wrong (a name given back, then taken for a new file).
    while (problem.empty() && !records_.empty()) {
      if (DosError e = UndoRecord(volume_, records_.back(), steps.back()); e != DosError::kNone) {
        problem =
            "undoing \"" + JournalRecordLine(records_.back()) + "\" failed (" + ErrorWords(e) + ")";
        break;
      }
      records_.pop_back();
      steps.pop_back();
      // Without a record of it the next run could repeat more than one
      // step: stop here, one step ahead of the journal on the drive.
      if (DosError e = WriteVersion(false); e != DosError::kNone) {
        problem = "the journal could not be brought up to date (" + ErrorWords(e) + ")";
        break;
      }
    }
    if (problem.empty()) {
      // What was put back is on the medium before the journal goes.
      if (DosError e = volume_.Flush(); e != DosError::kNone) {
        problem = "the drive could not be synced (" + ErrorWords(e) + ")";
      } else {
        problem = EraseJournal();
      }
    }
  }
  Reset();
  return problem;
}

}  // namespace kestrobel
