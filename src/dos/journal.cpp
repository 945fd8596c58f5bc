// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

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

/// What a name of the journal holds, as the records so far leave it.
struct Expected {
  enum class State {
    kUntouched,     // no record so far touched it
    kAbsent,        // nothing, or an empty file (no byte of anybody's is there)
    kContent,       // exactly `content`: a file set aside or moved
    kMade,          // made by the procedure: `content`, or erased again by it
    kMadeUnsummed,  // made, its content not recorded yet: absent or empty
    kAny,           // the original file, whose content no record gave
  };
  State state = State::kUntouched;
  Fingerprint content;
};

/// What a file on the drive is: absent, or there with its fingerprint (read
/// only when a record needs it).
struct OnDrive {
  bool exists = false;
  std::optional<Fingerprint> content;
  std::optional<std::uint8_t> attributes;
};

/// The drive as recovery sees it, each name looked at once.
class DriveLook {
 public:
  explicit DriveLook(Volume& volume) : volume_(volume) {}

  /// What `path` is; a look that fails sets `problem`.
  const OnDrive& At(const DosPath& path, bool withContent) {
    OnDrive& found = entries_[Key(path)];
    if (!looked_[Key(path)]) {
      looked_[Key(path)] = true;
      std::uint8_t attributes = 0;
      DosError e = volume_.GetAttributes(path, attributes);
      found.exists = e == DosError::kNone;
      if (found.exists) found.attributes = attributes & ~kAttrDirectory;
      if (e == DosError::kFileNotFound || e == DosError::kPathNotFound) e = DosError::kNone;
      if (e == DosError::kNone && found.exists && (attributes & kAttrDirectory)) {
        found.content = Fingerprint{~0ull, 0};  // a folder is no file of the journal's
      }
      Fail(path, e);
    }
    if (withContent && found.exists && !found.content) {
      Fingerprint content;
      if (DosError e = FileContent(volume_, path, content); e != DosError::kNone) {
        Fail(path, e);
      } else {
        found.content = content;
      }
    }
    return found;
  }

  std::string problem;

 private:
  void Fail(const DosPath& path, DosError e) {
    if (e != DosError::kNone && problem.empty()) {
      problem = Shown(path) + " cannot be looked at (" + ErrorWords(e) + ")";
    }
  }

  Volume& volume_;
  std::map<std::string, OnDrive> entries_;
  std::map<std::string, bool> looked_;
};

/// The names of the records and what each held before the first record
/// that touched it, and what the first `made` records leave there.
class JournalModel {
 public:
  /// Gives what makes `records` no sequence of changes this program makes.
  std::string Apply(const std::vector<JournalRecord>& records, std::size_t made) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (std::string problem = Step(records[i], i < made); !problem.empty()) return problem;
    }
    return "";
  }

  struct Name {
    DosPath path;
    Expected before;  // what the first record that touched it says it held
    Expected now;     // as the records made leave it; kUntouched: as before
    // Attributes of the original file: those it must have now, when known.
    std::optional<std::uint8_t> attributes;
    std::optional<std::uint8_t> attributesHalfSet;  // or these, a change cut short
    bool attributesKnown = false;
  };
  std::map<std::string, Name> names;

 private:
  Name& At(const DosPath& path) {
    Name& name = names[Key(path)];
    name.path = path;
    return name;
  }
  /// Says what `path` held before the journal, when it was untouched so far.
  static void Before(Name& name, Expected::State state, Fingerprint content = {}) {
    if (name.before.state == Expected::State::kUntouched &&
        name.now.state == Expected::State::kUntouched) {
      name.before = {state, content};
    }
  }
  /// Whether a name may be free: nothing there, or a file the procedure
  /// made, which it may have erased again.
  static bool Free(Expected::State state) {
    return state == Expected::State::kAbsent || state == Expected::State::kMade ||
           state == Expected::State::kMadeUnsummed;
  }
  /// What the name holds at this point of the records.
  static Expected Current(const Name& name) {
    return name.now.state != Expected::State::kUntouched ? name.now : name.before;
  }

  std::string Step(const JournalRecord& r, bool made) {
    const std::string line = "\"" + JournalRecordLine(r) + "\"";
    Name& path = At(r.path);
    using State = Expected::State;
    // A change not made only tells what its names held before, when no
    // change before it touched them.
    if (!made) {
      switch (r.kind) {
        case JournalRecord::Kind::kNew:
          Before(path, State::kAbsent);
          break;
        case JournalRecord::Kind::kKept:
          Before(path, State::kContent, r.content.value_or(Fingerprint{}));
          Before(At(r.backup), State::kAbsent);
          break;
        case JournalRecord::Kind::kRename:
          if (r.content) Before(path, State::kContent, *r.content);
          Before(At(r.target), State::kAbsent);
          break;
        case JournalRecord::Kind::kAttributes:
          Before(path, State::kAny);
          if (path.now.state == State::kUntouched && !path.attributesKnown) {
            path.attributesKnown = true;
            path.attributes = r.attributes;
          }
          break;
      }
      return "";
    }
    switch (r.kind) {
      case JournalRecord::Kind::kNew: {
        Before(path, State::kAbsent);
        if (!Free(Current(path).state)) return line + " makes a file where one is kept";
        if (made)
          path.now =
              r.content ? Expected{State::kMade, *r.content} : Expected{State::kMadeUnsummed, {}};
        return "";
      }
      case JournalRecord::Kind::kKept: {
        if (!r.content) return line + " does not say what it set aside";
        Before(path, State::kContent, *r.content);
        Name& backup = At(r.backup);
        Before(backup, State::kAbsent);
        const Expected held = Current(path);
        if ((held.state != State::kContent && held.state != State::kAny) ||
            (held.state == State::kContent && held.content != *r.content) ||
            Current(backup).state != State::kAbsent) {
          return line + " does not follow from the changes before it";
        }
        if (made) {
          backup.now = {State::kContent, *r.content};
          path.now = {State::kAbsent, {}};
        }
        return "";
      }
      case JournalRecord::Kind::kRename: {
        if (r.content) Before(path, State::kContent, *r.content);
        Name& target = At(r.target);
        Before(target, State::kAbsent);
        const Expected held = Current(path);
        if (held.state == State::kUntouched || held.state == State::kAbsent ||
            (r.content && held.state != State::kContent) ||
            (r.content && held.content != *r.content) || !Free(Current(target).state)) {
          return line + " does not follow from the changes before it";
        }
        if (made) {
          target.now = held.state == State::kMade ? Expected{State::kContent, held.content} : held;
          path.now = {State::kAbsent, {}};
          // Attributes go with the file.
          target.attributesKnown = false;
          path.attributesKnown = false;
        }
        return "";
      }
      case JournalRecord::Kind::kAttributes: {
        Before(path, State::kAny);
        const State held = Current(path).state;
        if (held == State::kAbsent || held == State::kUntouched) {
          return line + " changes a file that is not there";
        }
        // Only the attributes of a file the journal did not move or make
        // are checked: those of the others go with them.
        if (path.now.state != State::kUntouched) return "";
        if (!path.attributesKnown) {
          path.attributesKnown = true;
          path.attributes = r.attributes;
          path.attributesHalfSet.reset();
        }
        if (made) {
          path.attributesHalfSet = r.attributes;
          path.attributes = r.newAttributes;
        }
        return "";
      }
    }
    return "";
  }
};

/// Whether the file on the drive is what the journal expects there; what is
/// wrong otherwise.
std::string Check(DriveLook& drive, const JournalModel::Name& name) {
  using State = Expected::State;
  const Expected& expected = name.now.state != State::kUntouched ? name.now : name.before;
  const bool needsContent = expected.state == State::kContent || expected.state == State::kMade;
  const OnDrive& found = drive.At(name.path, needsContent);
  if (!drive.problem.empty()) return drive.problem;
  const bool empty = found.exists && found.content && found.content->bytes == 0;
  const std::string shown = Shown(name.path);
  switch (expected.state) {
    case State::kUntouched:
    case State::kAny:
      break;
    case State::kAbsent:
    case State::kMadeUnsummed:
      if (found.exists) {
        const OnDrive& read = drive.At(name.path, true);
        if (!drive.problem.empty()) return drive.problem;
        if (read.content && read.content->bytes != 0) return shown + " is a file it did not make";
      }
      break;
    case State::kContent:
      if (!found.exists) return shown + " is not there";
      if (found.content != expected.content) return shown + " is not the file it recorded";
      break;
    case State::kMade:
      if (found.exists && !empty && found.content != expected.content) {
        return shown + " is not the file it made";
      }
      break;
  }
  // The attributes of the drive's own file, where the journal left it.
  if (name.now.state == State::kUntouched && name.attributesKnown && name.attributes &&
      found.exists && found.attributes && *found.attributes != *name.attributes &&
      (!name.attributesHalfSet || *found.attributes != *name.attributesHalfSet)) {
    return "the attributes of " + shown + " are not those it recorded";
  }
  return "";
}

/// The drive checked against the journal when the first `made` of `records`
/// were made and the others not: what does not agree, "" when all does.
/// `lookFailed` when the drive could not even be looked at.
std::string TryPlan(Volume& volume, const std::vector<JournalRecord>& records, std::size_t made,
                    bool& lookFailed) {
  JournalModel model;
  model.Apply(records, made);
  DriveLook drive(volume);
  for (const auto& [key, name] : model.names) {
    std::string problem = Check(drive, name);
    if (!drive.problem.empty()) {
      lookFailed = true;
      return drive.problem;
    }
    if (!problem.empty()) return "the drive does not hold what its journal recorded: " + problem;
  }
  return "";
}

/// How many of `records` were made: every record but the last and the
/// `ahead` ones before it names a change that was made, and of those the
/// ones made come first. The most made that the drive agrees with are
/// taken. Gives what does not agree with any.
std::string PlanUndo(Volume& volume, const std::vector<JournalRecord>& records, std::size_t ahead,
                     std::size_t& made) {
  const std::size_t n = records.size();
  const std::size_t fewest = n - std::min(n, ahead + 1);
  // The records themselves must be a sequence that the procedure makes.
  if (std::string problem = JournalModel().Apply(records, n); !problem.empty()) {
    return "its records are no changes that its procedure makes: " + problem;
  }
  std::string first;
  for (made = n + 1; made-- > fewest;) {
    bool lookFailed = false;
    std::string problem = TryPlan(volume, records, made, lookFailed);
    if (problem.empty() || lookFailed) return problem;
    if (first.empty()) first = problem;
  }
  return first;
}

/// Makes room for a name given back: an empty file there is one that the
/// procedure began (no byte of anybody's is lost with it).
DosError Vacate(Volume& volume, const DosPath& path) {
  std::uint64_t size = 0;
  DosError e = volume.GetFileSize(path, size);
  if (e == DosError::kFileNotFound || e == DosError::kPathNotFound) return DosError::kNone;
  if (e != DosError::kNone) return e;
  if (size != 0) return DosError::kAccessDenied;
  return EraseAny(volume, path);
}

DosError UndoRecord(Volume& volume, const JournalRecord& r) {
  const DosPath stored = WithName(r.path, r.storedName);
  bool exists = false;
  switch (r.kind) {
    case JournalRecord::Kind::kNew:
      if (DosError e = LookUp(volume, r.path, exists); e != DosError::kNone) return e;
      return exists ? EraseAny(volume, r.path) : DosError::kNone;
    case JournalRecord::Kind::kKept:
      if (DosError e = Vacate(volume, r.path); e != DosError::kNone) return e;
      return volume.Rename(r.backup, stored);
    case JournalRecord::Kind::kRename:
      if (DosError e = Vacate(volume, r.path); e != DosError::kNone) return e;
      return volume.Rename(r.target, stored);
    case JournalRecord::Kind::kAttributes:
      // Set even when they read alike: a change cut short between its
      // steps on the host (the extended attribute, the permission bits)
      // reads as the old attributes but is not yet the old file.
      if (DosError e = LookUp(volume, r.path, exists); e != DosError::kNone) return e;
      return exists ? volume.SetAttributes(r.path, r.attributes) : DosError::kNone;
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
      return Key(a.backup) == Key(b.backup) && a.content == b.content;
    case JournalRecord::Kind::kRename:
      return Key(a.target) == Key(b.target) && (!a.content || !b.content || a.content == b.content);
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

DosError FileContent(Volume& volume, const DosPath& path, Fingerprint& content) {
  std::unique_ptr<VolumeFile> file;
  if (DosError e = volume.OpenRead(path, file); e != DosError::kNone) return e;
  ContentSum sum;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    std::size_t got = 0;
    if (DosError e = file->Read(buffer.data(), buffer.size(), got); e != DosError::kNone) {
      return e;
    }
    if (got == 0) break;
    sum.Add(buffer.data(), got);
  }
  (void)file->Close();  // only read: its close loses nothing
  content = sum.Value();
  return DosError::kNone;
}

Journal::Journal(Volume& volume, const JournalVersion& found, int latest) : volume_(volume) {
  active_ = true;
  found_ = true;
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
    if (exists || volume_.NameTaken(RootFile(name))) {
      return drive + "\\" + name + " is in the way of the undo journal.";
    }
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
  found_ = false;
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
  // before the change it names is made; files the procedure made may wait
  // for the flush before the journal says it is over.
  if (e == DosError::kNone) e = volume_.FlushNames();
  if (e != DosError::kNone) {
    // A first version that could not be written (a full disk) names no
    // change yet; it goes, rather than stay behind as a damaged journal.
    // The write's own error is the one to report; a first version left
    // behind after all is one cut short, which the next run erases.
    if (latest_ < 0) (void)EraseAny(volume_, RootFile(kJournalFileNames[slot]));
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
        Fingerprint content;
        keep = there && untouched && volume_.Find(r.path, r.storedName) == DosError::kNone &&
               FileContent(volume_, r.path, content) == DosError::kNone &&
               (backup = BackupFor(r.path)).has_value();
        if (keep) {
          r.backup = *backup;
          r.content = content;
        }
        break;
      }
      case JournalRecord::Kind::kRename: {
        // The file as it is now, when no change before it made or moved it.
        bool targetUntouched = false;
        Fingerprint content;
        keep = there && !exists(r.target, targetUntouched) &&
               (!untouched || (volume_.Find(r.path, r.storedName) == DosError::kNone &&
                               FileContent(volume_, r.path, content) == DosError::kNone));
        if (untouched) r.content = content;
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
      JournalRecord made = expected_.front();
      expected_.erase(expected_.begin());
      if (record.newAttributes) made.newAttributes = record.newAttributes;
      // The content of a file made is known only once it is written: it is
      // on the medium before the file is there under its name.
      const bool contentNew = record.content && !made.content;
      if (contentNew) made.content = record.content;
      records_.push_back(made);
      if (!contentNew) return DosError::kNone;
      DosError e = WriteVersion(false);
      if (e != DosError::kNone) records_.back().content.reset();
      return e;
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

DosError Journal::NoteContent(const DosPath& path, const Fingerprint& content) {
  if (!active_) return DosError::kNone;
  for (std::size_t i = records_.size(); i-- > 0;) {
    JournalRecord& r = records_[i];
    if (Key(r.path) != Key(path)) continue;
    if (r.kind != JournalRecord::Kind::kNew) break;
    if (r.content == content) return DosError::kNone;  // synced, and closed now
    if (r.content) break;                              // written on after a sync: noted again
    r.content = content;
    DosError e = WriteVersion(false);
    if (e != DosError::kNone) r.content.reset();
    return e;
  }
  // Made in the place of a file set aside (or written on after it was
  // synced): it is noted now, with its content.
  JournalRecord made;
  made.kind = JournalRecord::Kind::kNew;
  made.path = path;
  made.storedName = *path.name;
  made.content = content;
  return Note(made);
}

std::optional<Fingerprint> Journal::AheadContent(const DosPath& path) const {
  for (const JournalRecord& r : expected_) {
    if (Key(r.path) != Key(path)) continue;
    if (r.kind == JournalRecord::Kind::kKept || r.kind == JournalRecord::Kind::kRename) {
      return r.content;
    }
    break;
  }
  return std::nullopt;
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
    // The changes are on the medium before the journal says they are final
    // (a journal found on the drive says so already).
    DosError e = found_ ? DosError::kNone : volume_.Flush();
    if (e == DosError::kNone && !found_) e = WriteVersion(true);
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
  DriveLook drive(volume_);
  for (const JournalRecord& record : records_) {
    if (record.kind != JournalRecord::Kind::kKept || !record.content) continue;
    // A journal found on the drive had each backup proved by its content
    // when it was read (Check); here each is known by its size.
    const OnDrive& backup = drive.At(record.backup, false);
    if (!drive.problem.empty()) return drive.problem;
    if (!backup.exists) continue;
    std::uint64_t bytes = 0;
    if (volume_.GetFileSize(record.backup, bytes) != DosError::kNone) {
      return "the backup " + Shown(record.backup) + " cannot be looked at";
    }
    if (bytes != record.content->bytes) {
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

std::string Journal::Check(bool finished) {
  if (!finished) {
    std::size_t made = 0;
    return PlanUndo(volume_, records_, ahead_, made);
  }
  DriveLook drive(volume_);
  for (const JournalRecord& record : records_) {
    if (record.kind != JournalRecord::Kind::kKept || !record.content) continue;
    const OnDrive& backup = drive.At(record.backup, true);
    if (!drive.problem.empty()) return drive.problem;
    if (backup.exists && backup.content != record.content) {
      return "the backup " + Shown(record.backup) + " is not the file the journal set aside";
    }
  }
  return "";
}

std::string Journal::Undo() {
  if (!active_) return "";
  expected_.clear();
  std::string problem;
  if (latest_ >= 0) {
    std::size_t made = 0;
    problem = PlanUndo(volume_, records_, ahead_, made);
    // The changes that were never made need no undoing.
    if (problem.empty()) {
      records_.resize(made);
      ahead_ = 0;
    }
    // Each step undone leaves the journal: a step may be done twice when a
    // cut falls between it and the next version, but never one that earlier
    // steps have made wrong (a name given back, then taken for a new file).
    while (problem.empty() && !records_.empty()) {
      if (DosError e = UndoRecord(volume_, records_.back()); e != DosError::kNone) {
        problem =
            "undoing \"" + JournalRecordLine(records_.back()) + "\" failed (" + ErrorWords(e) + ")";
        break;
      }
      records_.pop_back();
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
