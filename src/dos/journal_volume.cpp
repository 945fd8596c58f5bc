#include "dos/journal_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "dos/disk.h"
#include "dos/dos_name.h"

namespace kestrobel {
namespace {

constexpr int kFormat = 1;
constexpr const char* kHeader = "KESTROBEL UNDO JOURNAL ";
constexpr std::size_t kMaxJournalSize = 1 << 20;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr const char kBackupDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kBackupNames = 36 * 36;

std::uint32_t CheckSum(std::string_view text) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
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

bool Exists(Volume& volume, const DosPath& path) {
  std::uint8_t ignored = 0;
  return volume.GetAttributes(path, ignored) == DosError::kNone;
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

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

/// A journal path back into a DosPath; the last name as written is kept in
/// `storedName`.
bool ParsePath(const std::string& text, DosPath& path, std::string* storedName = nullptr) {
  if (text.size() < 2 || text[0] != '\\') return false;
  std::vector<std::string> names = Split(std::string_view(text).substr(1), '\\');
  path = DosPath{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::optional<std::string> name = RequestedDosName(names[i]);
    if (!name || UpperDosName(names[i]) != *name) return false;
    if (i + 1 < names.size()) {
      path.folders.push_back(*name);
    } else {
      path.name = *name;
      if (storedName) *storedName = names[i];
    }
  }
  return true;
}

std::string RecordLine(const JournalRecord& r) {
  const std::string path = JournalPathText(r.path, r.storedName);
  switch (r.kind) {
    case JournalRecord::Kind::kNew:
      return "new " + path;
    case JournalRecord::Kind::kKept:
      return "kept " + path + " " + JournalPathText(r.backup, *r.backup.name);
    case JournalRecord::Kind::kRename:
      return "rename " + path + " " + JournalPathText(r.target, *r.target.name);
    case JournalRecord::Kind::kAttributes:
      return "attributes " + path + " " + Hex(r.attributes, 2);
  }
  return "";
}

bool ParseRecord(const std::string& line, JournalRecord& r) {
  std::vector<std::string> fields = Split(line, ' ');
  if (fields.size() < 2 || !ParsePath(fields[1], r.path, &r.storedName)) return false;
  if (fields[0] == "new" && fields.size() == 2) {
    r.kind = JournalRecord::Kind::kNew;
    return true;
  }
  if (fields[0] == "kept" && fields.size() == 3) {
    r.kind = JournalRecord::Kind::kKept;
    return ParsePath(fields[2], r.backup);
  }
  if (fields[0] == "rename" && fields.size() == 3) {
    r.kind = JournalRecord::Kind::kRename;
    return ParsePath(fields[2], r.target);
  }
  if (fields[0] == "attributes" && fields.size() == 3 && fields[2].size() == 2) {
    r.kind = JournalRecord::Kind::kAttributes;
    unsigned value = 0;
    if (std::sscanf(fields[2].c_str(), "%2X", &value) != 1) return false;
    r.attributes = static_cast<std::uint8_t>(value);
    return true;
  }
  return false;
}

struct Version {
  bool present = false;
  bool firstCutShort = false;  // the first version, cut short while it was written
  bool valid = false;
  bool newer = false;
  std::string why;
  int sequence = 0;
  bool finished = false;
  std::string procedure;
  std::vector<JournalRecord> records;
};

Version ReadVersion(Volume& volume, const char* name) {
  Version version;
  std::unique_ptr<VolumeFile> file;
  DosError opened = volume.OpenRead(RootFile(name), file);
  if (opened == DosError::kFileNotFound) return version;
  version.present = true;
  if (opened != DosError::kNone) {
    version.why = "it cannot be read (DOS error " + std::to_string(ErrorNumber(opened)) + ")";
    return version;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    std::size_t got = 0;
    if (DosError e = file->Read(buffer, sizeof buffer, got); e != DosError::kNone) {
      version.why = "it cannot be read (DOS error " + std::to_string(ErrorNumber(e)) + ")";
      return version;
    }
    if (got == 0) break;
    text.append(buffer, got);
    if (text.size() > kMaxJournalSize) {
      version.why = "it is far too long for a journal";
      return version;
    }
  }
  file->Close();
  // The first version is written before anything changes; cut short, it
  // holds the start of its first lines or nothing.
  const std::string firstLines = kHeader + std::to_string(kFormat) + "\r\nsequence 1\r\n";
  const bool firstStart = text.size() <= firstLines.size()
                              ? firstLines.compare(0, text.size(), text) == 0
                              : text.rfind(firstLines, 0) == 0;
  if (text.rfind(kHeader, 0) != 0 && !firstStart) {
    version.why = "it is not a journal of this program";
    return version;
  }
  const std::size_t headerSize = std::string_view(kHeader).size();
  const int format = text.size() > headerSize ? std::atoi(text.c_str() + headerSize) : kFormat;
  if (format > kFormat) {
    version.newer = true;
    version.why = "it was written by a newer version of this program";
    return version;
  }
  // The last line is the check sum of everything before it.
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
    version.why = "it is cut short";
    version.firstCutShort = firstStart;
    return version;
  }
  std::size_t sumAt = text.size() < 3 ? std::string::npos : text.rfind('\n', text.size() - 3);
  sumAt = sumAt == std::string::npos ? 0 : sumAt + 1;
  if (text.compare(sumAt, text.size() - 2 - sumAt,
                   "check " + Hex(CheckSum(std::string_view(text).substr(0, sumAt)), 8)) != 0) {
    version.why = "it is cut short or damaged";
    version.firstCutShort = firstStart;
    return version;
  }
  std::vector<std::string> lines = Split(std::string_view(text).substr(0, sumAt), '\n');
  lines.pop_back();  // after the last line end
  for (std::string& line : lines) {
    if (line.empty() || line.back() != '\r') {
      version.why = "it is damaged";
      return version;
    }
    line.pop_back();
  }
  if (lines.size() < 3 || lines[1].rfind("sequence ", 0) != 0 ||
      lines[2].rfind("procedure ", 0) != 0) {
    version.why = "it is damaged";
    return version;
  }
  version.sequence = std::atoi(lines[1].c_str() + 9);
  version.procedure = lines[2].substr(10);
  for (std::size_t i = 3; i < lines.size(); ++i) {
    if (lines[i] == "finished" && i + 1 == lines.size()) {
      version.finished = true;
      break;
    }
    JournalRecord record;
    if (!ParseRecord(lines[i], record)) {
      version.why = "it is damaged";
      return version;
    }
    version.records.push_back(record);
  }
  version.valid = true;
  return version;
}

/// Undoes one change, after looking at what the drive holds now.
DosError UndoRecord(Volume& volume, const JournalRecord& r) {
  const DosPath stored = WithName(r.path, r.storedName);
  switch (r.kind) {
    case JournalRecord::Kind::kNew:
      if (!Exists(volume, r.path)) return DosError::kNone;
      return EraseAny(volume, r.path);
    case JournalRecord::Kind::kKept:
      // Without the backup the file was never set aside: it is the original.
      if (!Exists(volume, r.backup)) return DosError::kNone;
      if (Exists(volume, r.path)) {
        if (DosError e = EraseAny(volume, r.path); e != DosError::kNone) return e;
      }
      return volume.Rename(r.backup, stored);
    case JournalRecord::Kind::kRename:
      if (!Exists(volume, r.target) || Exists(volume, r.path)) return DosError::kNone;
      return volume.Rename(r.target, stored);
    case JournalRecord::Kind::kAttributes: {
      // Set even when they read alike: a change cut short between its
      // steps on the host (the extended attribute, the permission bits)
      // reads as the old attributes but is not yet the old file.
      if (!Exists(volume, r.path)) return DosError::kNone;
      return volume.SetAttributes(r.path, r.attributes);
    }
  }
  return DosError::kNone;
}

std::string ErrorWords(DosError e) {
  return "DOS error " + std::to_string(ErrorNumber(e));
}

}  // namespace

std::string JournalPathText(const DosPath& path, std::string_view lastName) {
  std::string text;
  for (const std::string& folder : path.folders) text += "\\" + folder;
  return text + "\\" + std::string(lastName);
}

// The journal.

Journal::Journal(Volume& volume, const JournalFinding& found) : volume_(volume) {
  active_ = true;
  procedure_ = found.procedure;
  records_ = found.records;
  sequence_ = found.sequence;
  latest_ = found.latest;
}

void Journal::Begin(std::string_view procedure) {
  Reset();
  for (const char* name : kFileNames) {
    if (Exists(volume_, RootFile(name))) return;
  }
  active_ = true;
  procedure_ = procedure;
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
    std::string name = "UNDO.$";
    name += kBackupDigits[nextBackup_ / 36];
    name += kBackupDigits[nextBackup_ % 36];
    DosPath candidate = WithName(path, name);
    std::uint8_t ignored = 0;
    if (volume_.GetAttributes(candidate, ignored) == DosError::kFileNotFound) {
      ++nextBackup_;
      return candidate;
    }
  }
  return std::nullopt;
}

DosError Journal::WriteVersion(bool finished) {
  std::string text = kHeader + std::to_string(kFormat) + "\r\n";
  text += "sequence " + std::to_string(sequence_ + 1) + "\r\n";
  text += "procedure " + procedure_ + "\r\n";
  for (const JournalRecord& record : records_) text += RecordLine(record) + "\r\n";
  if (finished) text += "finished\r\n";
  text += "check " + Hex(CheckSum(text), 8) + "\r\n";

  // The other file than the one with the latest version, which stays whole
  // if this one is cut short.
  const int slot = latest_ < 0 ? 0 : 1 - latest_;
  std::unique_ptr<VolumeFile> file;
  if (DosError e = volume_.Create(RootFile(kFileNames[slot]), file); e != DosError::kNone) {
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
    if (latest_ < 0) EraseAny(volume_, RootFile(kFileNames[slot]));
    return e;
  }
  ++sequence_;
  latest_ = slot;
  return DosError::kNone;
}

bool Journal::Note(const JournalRecord& record) {
  if (!active_) return false;
  records_.push_back(record);
  if (WriteVersion(false) == DosError::kNone) return true;
  records_.pop_back();
  return false;
}

DosError Journal::EraseJournal() {
  DosError result = DosError::kNone;
  for (int slot : {latest_ < 0 ? 1 : 1 - latest_, latest_ < 0 ? 0 : latest_}) {
    DosPath path = RootFile(kFileNames[slot]);
    if (!Exists(volume_, path)) continue;
    if (DosError e = EraseAny(volume_, path); e != DosError::kNone) return e;
    // The older one goes for good before the latest does.
    if (DosError e = volume_.Flush(); e != DosError::kNone) result = e;
  }
  return result;
}

std::string Journal::Keep() {
  if (!active_) return "";
  std::string problem;
  if (latest_ >= 0) {
    // The changes are on the medium before the journal says they are final.
    DosError e = volume_.Flush();
    bool finished = e == DosError::kNone && WriteVersion(true) == DosError::kNone;
    auto eraseBackups = [&] {
      for (const JournalRecord& record : records_) {
        if (record.kind != JournalRecord::Kind::kKept || !Exists(volume_, record.backup)) continue;
        if (DosError failed = EraseAny(volume_, record.backup); failed != DosError::kNone) {
          problem = "the backup " + JournalPathText(record.backup, *record.backup.name) +
                    " could not be erased (" + ErrorWords(failed) + ")";
        }
      }
      volume_.Flush();
    };
    if (finished) {
      // A cut from here on finishes the job: the backups are only leftovers.
      eraseBackups();
      if (problem.empty()) {
        if (DosError failed = EraseJournal(); failed != DosError::kNone) {
          problem = "the journal could not be erased (" + ErrorWords(failed) + ")";
        }
      }
    } else {
      // Without a final version the journal goes first: backups left behind
      // by a cut are spare copies, never undone over the kept changes.
      if (DosError failed = EraseJournal(); failed != DosError::kNone) {
        problem = "the journal could not be settled (" + ErrorWords(failed) + ")";
      } else {
        eraseBackups();
      }
    }
  }
  Reset();
  return problem;
}

std::string Journal::Undo() {
  if (!active_) return "";
  std::string problem;
  if (latest_ >= 0) {
    // Each step undone leaves the journal: a step may be done twice when a
    // cut falls between it and the next version, but never one that earlier
    // steps have made wrong (a name given back, then taken for a new file).
    while (!records_.empty()) {
      if (DosError e = UndoRecord(volume_, records_.back()); e != DosError::kNone) {
        problem = "undoing \"" + RecordLine(records_.back()) + "\" failed (" + ErrorWords(e) + ")";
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
      } else if (DosError failed = EraseJournal(); failed != DosError::kNone) {
        problem = "the journal could not be erased (" + ErrorWords(failed) + ")";
      }
    }
  }
  Reset();
  return problem;
}

// The volume.

namespace {

/// A file made by a procedure: on the medium once it is closed, so that a
/// procedure that is over is over for good.
class DurableFile : public VolumeFile {
 public:
  explicit DurableFile(std::unique_ptr<VolumeFile> inner) : inner_(std::move(inner)) {
    inner_->WillSync();
  }
  DosError Read(char* buffer, std::size_t size, std::size_t& got) override {
    return inner_->Read(buffer, size, got);
  }
  DosError Write(const char* data, std::size_t size) override { return inner_->Write(data, size); }
  DosError Sync() override { return inner_->Sync(); }
  DosError Close() override {
    DosError synced = inner_->Sync();
    DosError closed = inner_->Close();
    return synced != DosError::kNone ? synced : closed;
  }

 private:
  std::unique_ptr<VolumeFile> inner_;
};

}  // namespace

JournalVolume::JournalVolume(std::unique_ptr<Volume> inner)
    : inner_(std::move(inner)), journal_(*inner_) {}

DosError JournalVolume::OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  return inner_->OpenRead(path, file);
}

std::optional<DosPath> JournalVolume::SetAside(const DosPath& path, std::string& stored) {
  if (inner_->Find(path, stored) != DosError::kNone) return std::nullopt;
  std::optional<DosPath> backup = journal_.FreeBackup(path);
  if (!backup) return std::nullopt;
  JournalRecord record;
  record.kind = JournalRecord::Kind::kKept;
  record.path = path;
  record.storedName = stored;
  record.backup = *backup;
  if (!journal_.Note(record) || inner_->Rename(path, *backup) != DosError::kNone) {
    return std::nullopt;
  }
  return backup;
}

DosError JournalVolume::Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  if (!journal_.active() || !path.name) return inner_->Create(path, file);
  if (journal_.Made(path)) {
    std::unique_ptr<VolumeFile> made;
    DosError e = inner_->Create(path, made);
    if (e == DosError::kNone) file = std::make_unique<DurableFile>(std::move(made));
    return e;
  }
  std::uint8_t attributes = 0;
  std::optional<DosPath> setAside;
  std::string stored;
  DosError found = inner_->GetAttributes(path, attributes);
  if (found == DosError::kFileNotFound) {
    JournalRecord record;
    record.kind = JournalRecord::Kind::kNew;
    record.path = path;
    record.storedName = *path.name;
    journal_.Note(record);
  } else if (found != DosError::kNone || (attributes & (kAttrReadOnly | kAttrDirectory))) {
    return inner_->Create(path, file);  // which refuses it
  } else {
    // The file as it was stays whole under its backup name; the emptied one
    // is a new file.
    setAside = SetAside(path, stored);
  }
  std::unique_ptr<VolumeFile> made;
  DosError e = inner_->Create(path, made);
  if (e != DosError::kNone) {
    // Refused after all: the file goes back under its own name at once.
    if (setAside) inner_->Rename(*setAside, WithName(path, stored));
    return e;
  }
  journal_.MarkMade(path, true);
  file = std::make_unique<DurableFile>(std::move(made));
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
  if (SetAside(path, stored)) return DosError::kNone;
  return inner_->Erase(path);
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
  journal_.Note(record);
  DosError e = inner_->Rename(from, to);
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
  std::optional<DosPath> setAside;
  if (!journal_.Made(to) && inner_->GetAttributes(to, attributes) == DosError::kNone &&
      !(attributes & (kAttrReadOnly | kAttrDirectory))) {
    setAside = SetAside(to, storedTo);
    if (!setAside) return DosError::kAccessDenied;
  } else if (DosError e = Erase(to); e != DosError::kNone) {
    return e;
  }
  DosError e = Rename(from, to);
  if (e != DosError::kNone && setAside) inner_->Rename(*setAside, WithName(to, storedTo));
  return e;
}

DosError JournalVolume::GetFreeSpace(FreeSpace& space) {
  if (DosError e = inner_->GetFreeSpace(space); e != DosError::kNone) return e;
  // Two journal files of a cluster each, and the backups that keep what a
  // procedure empties or replaces (the marker, MSDOS.SYS of a few clusters)
  // until it ends; each new name takes a root entry.
  constexpr std::uint64_t kClusters = 6;
  constexpr std::uint64_t kEntries = 4;
  const std::uint64_t reserved = kClusters * std::max<std::uint64_t>(space.clusterBytes, 1);
  space.bytes = space.bytes > reserved ? space.bytes - reserved : 0;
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
        journal_.Note(record);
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

// The main menu's hold.

void DriveJournals::Begin(char drive, std::string_view procedure) {
  current_ = nullptr;
  auto found = volumes_.find(drive);
  if (found == volumes_.end()) return;
  current_ = &found->second->journal();
  current_->Begin(procedure);
}

std::string DriveJournals::Keep() {
  Journal* journal = std::exchange(current_, nullptr);
  return journal ? journal->Keep() : "";
}

std::string DriveJournals::Undo() {
  Journal* journal = std::exchange(current_, nullptr);
  return journal ? journal->Undo() : "";
}

// What the next run finds.

JournalFinding InspectJournal(Volume& volume) {
  JournalFinding finding;
  Version versions[2];
  for (int slot = 0; slot < 2; ++slot) {
    versions[slot] = ReadVersion(volume, Journal::kFileNames[slot]);
    if (versions[slot].present) finding.files.push_back(Journal::kFileNames[slot]);
  }
  if (finding.files.empty()) return finding;
  for (const Version& version : versions) {
    if (version.newer) {
      finding.kind = JournalFinding::Kind::kUntrusted;
      finding.why = version.why;
      return finding;
    }
  }
  int best = -1;
  for (int slot = 0; slot < 2; ++slot) {
    if (versions[slot].valid && (best < 0 || versions[slot].sequence > versions[best].sequence)) {
      best = slot;
    }
  }
  if (best < 0 && finding.files.size() == 1 &&
      versions[versions[0].present ? 0 : 1].firstCutShort) {
    // The other file is written only once this one is whole: nothing had
    // been changed yet.
    finding.kind = JournalFinding::Kind::kNothingChanged;
    return finding;
  }
  if (best < 0) {
    finding.kind = JournalFinding::Kind::kUntrusted;
    finding.why = versions[0].present ? versions[0].why : versions[1].why;
    return finding;
  }
  const Version& chosen = versions[best];
  finding.kind =
      chosen.finished ? JournalFinding::Kind::kFinished : JournalFinding::Kind::kInterrupted;
  finding.procedure = chosen.procedure;
  finding.records = chosen.records;
  finding.sequence = chosen.sequence;
  finding.latest = best;
  return finding;
}

std::string RecoverDrive(Volume& volume, char letter) {
  JournalFinding finding = InspectJournal(volume);
  const std::string drive = std::string(1, letter) + ":";
  std::string files;
  for (const std::string& file : finding.files) {
    files += (files.empty() ? "" : " and ") + drive + "\\" + file;
  }
  // "drive C: Install was cut short ..."
  switch (finding.kind) {
    case JournalFinding::Kind::kNone:
      return "";
    case JournalFinding::Kind::kNothingChanged: {
      DosPath path;
      path.name = finding.files.front();
      if (DosError e = EraseAny(volume, path); e != DosError::kNone) {
        return "kestrobel: drive " + drive + " the journal " + files +
               " of a procedure that had changed nothing yet could not be erased (" +
               ErrorWords(e) + ")\n";
      }
      volume.Flush();
      return "kestrobel: drive " + drive +
             " a procedure was cut short before it changed anything; its journal " + files +
             " is erased, the drive is as it was\n";
    }
    case JournalFinding::Kind::kUntrusted:
      return "kestrobel: drive " + drive + " holds " + files +
             ", which looks like an undo journal, but " + finding.why +
             "; it is left as it is, and so is the drive\n";
    case JournalFinding::Kind::kInterrupted: {
      Journal journal(volume, finding);
      std::string problem = journal.Undo();
      if (!problem.empty()) {
        return "kestrobel: drive " + drive + " " + finding.procedure +
               " was cut short, and putting the drive back as it was before it failed: " + problem +
               "; the journal " + files + " stays for the next try\n";
      }
      return "kestrobel: drive " + drive + " " + finding.procedure +
             " was cut short before it finished; the drive is back as it was before " +
             finding.procedure + "\n";
    }
    case JournalFinding::Kind::kFinished: {
      Journal journal(volume, finding);
      std::string problem = journal.Keep();
      if (!problem.empty()) {
        return "kestrobel: drive " + drive + " " + finding.procedure +
               " had finished, but clearing what it left failed: " + problem + "\n";
      }
      return "kestrobel: drive " + drive + " " + finding.procedure +
             " had finished when the program was stopped; its leftovers are cleared and the "
             "drive is as " +
             finding.procedure + " left it\n";
    }
  }
  return "";
}

}  // namespace kestrobel
