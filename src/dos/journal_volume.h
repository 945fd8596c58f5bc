#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/procedure_journal.h"
#include "dos/volume.h"

namespace kestrobel {

/// One change of a procedure, as the journal keeps what undoes it.
struct JournalRecord {
  enum class Kind {
    kNew,         // `path` did not exist; undone by erasing it
    kKept,        // `path` (erased or emptied) now lies under `backup`
    kRename,      // `path` became `target`
    kAttributes,  // `path` had `attributes` before
  };
  Kind kind = Kind::kNew;
  DosPath path;            // upper case, as DOS looks it up
  std::string storedName;  // the last name of `path` as it was stored, letter case kept
  DosPath backup;          // kKept
  DosPath target;          // kRename
  std::uint8_t attributes = 0;
};

/// What a drive's journal says, read without changing anything.
struct JournalFinding {
  enum class Kind {
    kNone,            // no journal: no procedure was cut short
    kInterrupted,     // a procedure was cut short; the next run undoes it
    kFinished,        // a procedure had finished; the next run clears what it left
    kUntrusted,       // a journal that cannot be used (damaged, or of a newer version)
    kNothingChanged,  // only the first version, cut short: nothing was changed
  };
  Kind kind = Kind::kNone;
  std::string procedure;           // the procedure named in the journal
  std::string why;                 // kUntrusted: what is wrong with it
  std::vector<std::string> files;  // the journal files on the drive ("UNDO.$J1")
  std::vector<JournalRecord> records;
  int sequence = 0;
  int latest = -1;  // which of the two journal files holds the version used
};

/// The undo journal of a procedure on one drive: before each change it
/// writes down, and waits until the medium has it, what the next run needs
/// to undo that change. A file that is erased or emptied is renamed to a
/// backup name instead, so nothing is copied and nothing is lost until the
/// procedure is over.
///
/// The journal is two files in the root, written in turn (each version
/// complete with a check sum), so that a power cut while one is written
/// leaves the other, one change older, whole. A version is written only
/// after the change before it is on the medium; the change it names is made
/// only after the version is. Each undo step looks at the drive first, so
/// undoing twice, or undoing a change that never happened, does no harm.
class Journal {
 public:
  static constexpr const char* kFileNames[2] = {"UNDO.$J1", "UNDO.$J2"};

  explicit Journal(Volume& volume) : volume_(volume) {}
  /// A journal found on the drive, for the next run to finish.
  Journal(Volume& volume, const JournalFinding& found);

  /// Starts a procedure; nothing is written before its first change. A drive
  /// that holds journal files already (one that could not be trusted) gets
  /// no journal: its files are left as they are.
  void Begin(std::string_view procedure);
  bool active() const { return active_; }

  /// Notes a change before it is made; false when the journal cannot take
  /// it, and the change is then made without one.
  bool Note(const JournalRecord& record);
  /// A backup name for `path` in its folder that no file has.
  std::optional<DosPath> FreeBackup(const DosPath& path);

  /// Keeps the procedure's changes: the backups and the journal go.
  /// Gives what went wrong, "" when all went well.
  std::string Keep();
  /// Puts the drive back as the procedure found it; the journal stays when
  /// a step fails, for the next run.
  std::string Undo();

  /// Files the procedure made, which are synced when they are closed.
  bool Made(const DosPath& path) const;
  void MarkMade(const DosPath& path, bool made);

 private:
  DosError WriteVersion(bool finished);
  /// Erases the journal files, the older first, so that a cut leaves the
  /// latest version.
  DosError EraseJournal();
  void Reset();

  Volume& volume_;
  bool active_ = false;
  std::string procedure_;
  std::vector<JournalRecord> records_;
  int sequence_ = 0;
  int latest_ = -1;
  std::map<std::string, bool> made_;  // by upper-case path
  int nextBackup_ = 0;
};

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
  /// The room of the volume below, less what the journal itself takes: its
  /// two files and the backups of the files a procedure empties.
  DosError GetFreeSpace(FreeSpace& space) override;
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override;
  DosError SetAttributes(const DosPath& path, std::uint8_t attributes) override;
  DosError Find(const DosPath& path, std::string& storedName) override;
  std::uint8_t CreatedAttributes() const override { return inner_->CreatedAttributes(); }
  DosError Flush() override;

  Journal& journal() { return journal_; }
  Volume& inner() { return *inner_; }

 private:
  /// Sets `path` aside under a backup name, noted in the journal, and gives
  /// that name; nothing when it cannot be done (the change then goes ahead
  /// without it). `stored` gets the name as it was stored.
  std::optional<DosPath> SetAside(const DosPath& path, std::string& stored);

  std::unique_ptr<Volume> inner_;
  Journal journal_;
};

/// The journals of the drives that have a JournalVolume.
class DriveJournals : public ProcedureJournal {
 public:
  void Add(char drive, JournalVolume& volume) { volumes_[drive] = &volume; }
  void Begin(char drive, std::string_view procedure) override;
  std::string Keep() override;
  std::string Undo() override;

 private:
  std::map<char, JournalVolume*> volumes_;
  Journal* current_ = nullptr;
};

/// Reads the journal of a drive, changing nothing.
JournalFinding InspectJournal(Volume& volume);

/// Brings a drive that a procedure was cut short on to the state before it
/// (or, when it had finished, clears what it left). Gives the message for the
/// user, "" when the drive holds no journal. An untrusted journal is reported
/// and left alone.
std::string RecoverDrive(Volume& volume, char letter);

/// The text of a path as the journal writes it ("\WINDOWS\NAME.EXT").
std::string JournalPathText(const DosPath& path, std::string_view lastName);

}  // namespace kestrobel
