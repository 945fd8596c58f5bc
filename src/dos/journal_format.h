#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path.h"

namespace kestrobel {

/// One change of a procedure, as the journal keeps what undoes it.
struct JournalRecord {
  enum class Kind {
    kNew,         // `path` did not exist; undone by erasing it
    kKept,        // `path` (erased or emptied) now lies under `backup`, `bytes` long
    kRename,      // `path` became `target`
    kAttributes,  // `path` had `attributes` before
  };
  Kind kind = Kind::kNew;
  DosPath path;             // upper case, as DOS looks it up
  std::string storedName;   // the last name of `path` as it was stored, letter case kept
  DosPath backup;           // kKept
  std::uint64_t bytes = 0;  // kKept: the size of the file set aside
  DosPath target;           // kRename
  std::uint8_t attributes = 0;
};

/// One complete version of a journal file.
struct JournalVersion {
  int sequence = 0;
  std::string procedure;
  bool finished = false;  // the procedure's changes stand; only leftovers remain
  std::vector<JournalRecord> records;
  /// The last `ahead` records were written ahead of their changes, which
  /// come in their order and may not all have been made; of the others,
  /// all but the last were made.
  std::size_t ahead = 0;
};

/// The root files a journal may name besides its own backups, as DOS looks
/// them up ("MSDOS.SYS"): those the procedures touch, told by the layer that
/// knows the procedures.
using JournalNames = std::vector<std::string>;

/// The two journal files in the root of a drive, written in turn.
inline constexpr const char* kJournalFileNames[2] = {"UNDO.$J1", "UNDO.$J2"};

/// No procedure makes more changes than this; a journal with more is no
/// journal of this program's.
inline constexpr std::size_t kMaxJournalRecords = 64;

/// The longest journal file: kMaxJournalRecords of the longest records.
inline constexpr std::size_t kMaxJournalBytes = 4096;
/// The room kept for each of the two journal files: what a procedure's
/// journal takes (a few hundred bytes), with room to spare. A longer one
/// finds no room kept, and its change is then refused, never made unnoted.
inline constexpr std::size_t kJournalFileRoom = 2048;

/// The text of a version, its check sum last.
std::string JournalText(const JournalVersion& version);

/// What a journal file's text turned out to be.
struct ParsedJournal {
  enum class Kind {
    kValid,
    kFirstCutShort,  // the start of a first version, cut short while it was written
    kNewer,          // written by a newer version of this program
    kBad,            // anything else: `why` says what is wrong
  };
  Kind kind = Kind::kBad;
  std::string why;
  JournalVersion version;
};

/// Reads a version, checking its sum and every record: only root files that
/// a procedure touches are accepted (`names` and the journal's own backups),
/// and at most kMaxJournalRecords of them.
ParsedJournal ParseJournal(std::string_view text, const JournalNames& names);

/// True when a journal may name `path`: see ParseJournal.
bool JournalMayName(const DosPath& path, const JournalNames& names);

/// The n-th backup name of the journal in the folder of `path` (UNDO.$00 on).
DosPath BackupName(const DosPath& path, int n);
inline constexpr int kBackupNames = 36 * 36;

/// The text of a path as the journal writes it ("\NAME.EXT").
std::string JournalPathText(const DosPath& path, std::string_view lastName);

/// A record as a line of the journal, as messages quote it.
std::string JournalRecordLine(const JournalRecord& record);

}  // namespace kestrobel
