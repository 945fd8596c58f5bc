#include "dos/journal.h"

#include <algorithm>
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

/// Takes the read-only attribute off `path`, which is to be erased.
DosError Writable(Volume& volume, const DosPath& path) {
  std::uint8_t attributes = 0;
  if (DosError e = volume.GetAttributes(path, attributes); e != DosError::kNone) return e;
  if (attributes & kAttrReadOnly) return volume.SetAttributes(path, 0);
  return DosError::kNone;
}

/// Erases a file, its protection taken off first.
DosError EraseAny(Volume& volume, const DosPath& path) {
  if (DosError e = Writable(volume, path); e != DosError::kNone) return e;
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

/// What undoing `records` does when the first `made` of them were made and
/// the others not, from the last record back, with the drive checked
/// against it. Gives what does not agree; `lookUpFailed` when the drive
/// could not even be looked at.
std::string TryPlan(Volume& volume, const std::vector<JournalRecord>& records, std::size_t made,
                    std::vector<UndoStep>& steps, bool& lookUpFailed) {
  DriveModel drive(volume);
  steps.assign(records.size(), UndoStep{});
  for (std::size_t i = records.size(); i-- > 0;) {
    const JournalRecord& r = records[i];
    UndoStep& step = steps[i];
    if (i >= made) {
      step.skip = true;
      continue;
    }
    auto disagree = [&](const std::string& what) {
      return "the drive does not hold what its journal recorded: \"" + JournalRecordLine(r) +
             "\" was done, but " + what;
    };
    std::string problem;
    switch (r.kind) {
      case JournalRecord::Kind::kNew:
        // A file the procedure made may have gone again, erased by it.
        step.skip = !drive.At(r.path).exists;
        if (!step.skip) drive.At(r.path) = {};
        break;
      case JournalRecord::Kind::kKept: {
        const DriveModel::Entry backup = drive.At(r.backup);
        if (!backup.exists) {
          problem = disagree(Shown(r.backup) + " is not there");
        } else if (backup.bytes != r.bytes) {
          problem = disagree(Shown(r.backup) + " is not the file it set aside (" +
                             std::to_string(backup.bytes) + " bytes, not " +
                             std::to_string(r.bytes) + ")");
        } else {
          step.erasePathFirst = drive.At(r.path).exists;
          drive.Move(r.backup, r.path);
        }
        break;
      }
      case JournalRecord::Kind::kRename:
        if (!drive.At(r.target).exists || drive.At(r.path).exists) {
          problem = disagree(drive.At(r.target).exists ? Shown(r.path) + " is there again"
                                                       : Shown(r.target) + " is not there");
        } else {
          drive.Move(r.target, r.path);
        }
        break;
      case JournalRecord::Kind::kAttributes:
        // Set even when they read alike: a change cut short between its
        // steps on the host (the extended attribute, the permission bits)
        // reads as the old attributes but is not yet the old file.
        step.skip = !drive.At(r.path).exists;
        break;
    }
    if (!drive.problem.empty()) {
      lookUpFailed = true;
      return drive.problem;
    }
    if (!problem.empty()) return problem;
  }
  return "";
}

/// Works out what undoing each record does, and checks that the drive
/// holds what the journal recorded: every record but the last and the
/// `ahead` ones before it names a change that was made, and of those the
/// ones made come first. The most made that the drive agrees with are
/// taken. Gives what does not agree with any.
std::string PlanUndo(Volume& volume, const std::vector<JournalRecord>& records, std::size_t ahead,
                     std::vector<UndoStep>& steps) {
  const std::size_t n = records.size();
  const std::size_t fewest = n - std::min(n, ahead + 1);
  std::string problem;
  for (std::size_t made = n + 1; made-- > fewest;) {
    bool lookUpFailed = false;
    problem = TryPlan(volume, records, made, steps, lookUpFailed);
    if (problem.empty() || lookUpFailed) return problem;
  }
  return problem;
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

/// Whether a change written ahead that did not come can stay in the journal
/// as made: undoing a new file that is not there, or attributes as they
/// are, does nothing.
bool Harmless(JournalRecord::Kind kind) {
  return kind == JournalRecord::Kind::kNew || kind == JournalRecord::Kind::kAttributes;
}

/// The same change, as Note and Expect describe it.
bool SameChange(const JournalRecord& a, const JournalRecord& b) {
  if (a.kind != b.kind || Key(a.path) != Key(b.path)) return false;
  switch (a.kind) {
    case JournalRecord::Kind::kNew:
      return true;
    case JournalRecord::Kind::kKept:
      return Key(a.backup) == Key(b.backup) && a.bytes == b.bytes;
    case JournalRecord::Kind::kRename:
      return Key(a.target) == Key(b.target);
    case JournalRecord::Kind::kAttributes:
      return a.attributes == b.attributes;
  }
  return false;
}

/// The same change asked for as the one written ahead: the same kind, on
/// the same names.
bool SameRequest(const JournalRecord& ahead, const JournalRecord& asked) {
  if (!asked.path.name || ahead.kind != asked.kind || Key(ahead.path) != Key(asked.path)) {
    return false;
  }
  return ahead.kind != JournalRecord::Kind::kRename ||
         (asked.target.name && Key(ahead.target) == Key(asked.target));
}

/// Where `changes` come among the changes written ahead: after how many of
/// them that did not come, each of them harmless; nothing when they do not.
template <class Same>
std::optional<std::size_t> AheadAt(const std::vector<JournalRecord>& ahead,
                                   const std::vector<JournalRecord>& changes, Same same) {
  for (std::size_t skipped = 0; changes.size() + skipped <= ahead.size(); ++skipped) {
    if (std::equal(ahead.begin() + skipped, ahead.begin() + skipped + changes.size(),
                   changes.begin(), same)) {
      return skipped;
    }
    if (!Harmless(ahead[skipped].kind)) break;
  }
  return std::nullopt;
}

}  // namespace

Journal::Journal(Volume& volume, const JournalVersion& found, int latest) : volume_(volume) {
  active_ = true;
  procedure_ = found.procedure;
  records_ = found.records;
  ahead_ = found.ahead;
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
    const std::uint64_t needed = 2 * space.Rounded(kJournalFileRoom);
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
  expected_.clear();
  ahead_ = 0;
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
  JournalVersion version{sequence_ + 1, procedure_, finished, records_, 0};
  if (!finished) {
    version.records.insert(version.records.end(), expected_.begin(), expected_.end());
    version.ahead = expected_.size() + ahead_;
  }
  const std::string text = JournalText(version);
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

DosError Journal::Expect(const std::vector<JournalRecord>& upcoming) {
  if (!active_) return DosError::kNone;
  // Written ahead already, with what an earlier step expected: after
  // changes that did not come and whose undoing does no harm, as Note
  // passes over them. The drive is looked at only when they differ.
  if (std::optional<std::size_t> skipped = AheadAt(expected_, upcoming, SameRequest)) {
    expected_.erase(expected_.begin(), expected_.begin() + *skipped);
    return DosError::kNone;
  }
  // Which names exist once the changes before each one are made: looked
  // up on the drive for a name none of them touched.
  std::map<std::string, bool> touched;
  auto exists = [&](const DosPath& path, bool& known) {
    known = touched.count(Key(path)) == 0;
    if (!known) return touched[Key(path)];
    bool there = false;
    return LookUp(volume_, path, there) == DosError::kNone && there;
  };
  std::vector<JournalRecord> filled;
  for (JournalRecord r : upcoming) {
    if (!r.path.name) continue;
    r.storedName = *r.path.name;
    bool untouched = false;
    const bool there = exists(r.path, untouched);
    bool keep = false;
    switch (r.kind) {
      case JournalRecord::Kind::kNew:
        keep = !there;
        break;
      case JournalRecord::Kind::kAttributes: {
        // A file the procedure makes gets no record of its attributes.
        std::uint8_t attributes = 0;
        keep = there && untouched && volume_.GetAttributes(r.path, attributes) == DosError::kNone;
        r.attributes = static_cast<std::uint8_t>(attributes & ~kAttrDirectory);
        break;
      }
      case JournalRecord::Kind::kKept: {
        std::optional<DosPath> backup;
        keep = there && untouched && volume_.Find(r.path, r.storedName) == DosError::kNone &&
               volume_.GetFileSize(r.path, r.bytes) == DosError::kNone &&
               (backup = BackupFor(r.path)).has_value();
        if (keep) r.backup = *backup;
        break;
      }
      case JournalRecord::Kind::kRename: {
        bool targetUntouched = false;
        keep = there && !exists(r.target, targetUntouched) &&
               (!untouched || volume_.Find(r.path, r.storedName) == DosError::kNone);
        break;
      }
    }
    if (!keep) continue;
    // Attributes leave the file as it is for the changes after them.
    if (r.kind != JournalRecord::Kind::kAttributes) {
      touched[Key(r.path)] = r.kind == JournalRecord::Kind::kNew;
    }
    if (r.kind == JournalRecord::Kind::kRename) touched[Key(r.target)] = true;
    filled.push_back(r);
  }
  // The same changes, those the drive allows for, as were written ahead.
  if (std::optional<std::size_t> skipped = AheadAt(expected_, filled, SameChange)) {
    expected_.erase(expected_.begin(), expected_.begin() + *skipped);
    return DosError::kNone;
  }
  expected_.clear();
  if (records_.size() + filled.size() > kMaxJournalRecords) return DosError::kNone;
  expected_ = filled;
  DosError e = WriteVersion(false);
  if (e != DosError::kNone) expected_.clear();
  return e;
}

std::optional<DosPath> Journal::BackupFor(const DosPath& path) {
  for (const JournalRecord& r : expected_) {
    if (r.kind == JournalRecord::Kind::kKept && Key(r.path) == Key(path)) return r.backup;
  }
  return FreeBackup(path);
}

DosError Journal::Note(const JournalRecord& record) {
  if (!active_) return DosError::kNone;
  // A change written ahead is on the medium already. One that does not
  // come as written (or at all) ends what was written ahead, but for a new
  // file or attributes left as they were, which undoing does no harm.
  while (!expected_.empty()) {
    if (SameChange(expected_.front(), record)) {
      records_.push_back(expected_.front());
      expected_.erase(expected_.begin());
      return DosError::kNone;
    }
    if (!Harmless(expected_.front().kind)) break;
    expected_.erase(expected_.begin());
  }
  expected_.clear();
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
  expected_.clear();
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
    if (problem.empty()) problem = EraseBackups(finished);
    if (problem.empty() && finished) problem = EraseJournal();
  }
  Reset();
  return problem;
}

std::string Journal::EraseBackups(bool olderVersionToo) {
  std::vector<DosPath> erased;
  DriveModel drive(volume_);
  for (const JournalRecord& record : records_) {
    if (record.kind != JournalRecord::Kind::kKept) continue;
    const DriveModel::Entry backup = drive.At(record.backup);
    if (!drive.problem.empty()) return drive.problem;
    if (!backup.exists) continue;
    if (backup.bytes != record.bytes) {
      return "the backup " + Shown(record.backup) + " is not the file the journal set aside";
    }
    if (DosError e = Writable(volume_, record.backup); e != DosError::kNone) {
      return "the backup " + Shown(record.backup) + " could not be erased (" + ErrorWords(e) + ")";
    }
    erased.push_back(record.backup);
  }
  if (olderVersionToo && latest_ >= 0) {
    const DosPath older = RootFile(kJournalFileNames[1 - latest_]);
    bool exists = false;
    DosError e = LookUp(volume_, older, exists);
    if (e == DosError::kNone && exists) e = Writable(volume_, older);
    if (e != DosError::kNone) {
      return "the journal " + Shown(older) + " could not be erased (" + ErrorWords(e) + ")";
    }
    if (exists) erased.push_back(older);
  }
  if (!erased.empty()) {
    if (DosError e = volume_.EraseEach(erased); e != DosError::kNone) {
      return "the leftovers of the journal could not be erased (" + ErrorWords(e) + ")";
    }
  }
  if (DosError e = volume_.Flush(); e != DosError::kNone) {
    return "the drive could not be synced (" + ErrorWords(e) + ")";
  }
  return "";
}

std::string Journal::Undo() {
  if (!active_) return "";
  expected_.clear();
  std::string problem;
  if (latest_ >= 0) {
    std::vector<UndoStep> steps;
    problem = PlanUndo(volume_, records_, ahead_, steps);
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
      if (ahead_ > 0) --ahead_;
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
