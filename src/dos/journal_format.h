// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path.h"

namespace kestrobel {

/// What a journal knows of a file's content: its size and a check sum of
/// its bytes, which a file put there since does not match.
struct Fingerprint {
  std::uint64_t bytes = 0;
  std::uint64_t sum = 0;
  bool operator==(const Fingerprint&) const = default;
};

/// The fingerprint of bytes given piece by piece: eight lanes of 64-bit
/// words, each mixed by a multiply, so that a large file costs little more
/// than reading it.
class ContentSum {
 public:
  void Add(const char* data, std::size_t size);
  Fingerprint Value() const;

 private:
  static constexpr int kLanes = 8;
  static constexpr std::size_t kBlock = 8 * kLanes;  // one word for each lane
  void AddBlock(const char* block);

  std::uint64_t lanes_[kLanes] = {
      0x6A09E667F3BCC908ull, 0xBB67AE8584CAA73Bull, 0x3C6EF372FE94F82Bull, 0xA54FF53A5F1D36F1ull,
      0x510E527FADE682D1ull, 0x9B05688C2B3E6C1Full, 0x1F83D9ABFB41BD6Bull, 0x5BE0CD19137E2179ull};
  std::uint64_t bytes_ = 0;
  char pending_[kBlock] = {};  // the start of a block not complete yet
  std::size_t pendingBytes_ = 0;
};

/// One change of a procedure, as the journal keeps what undoes it and what
/// proves that a file on the drive is the one it recorded.
struct JournalRecord {
  enum class Kind {
    kNew,         // `path` did not exist; the procedure made it (`content`, once written)
    kKept,        // `path` (erased, emptied or replaced) now lies under `backup`: `content`
    kRename,      // `path` became `target`; `content` when the file was not the procedure's
    kAttributes,  // `path` had `attributes` before, `newAttributes` after, when known
  };
  Kind kind = Kind::kNew;
  DosPath path;            // upper case, as DOS looks it up
  std::string storedName;  // the last name of `path` as it was stored, letter case kept
  DosPath backup;          // kKept
  DosPath target;          // kRename
  std::optional<Fingerprint> content;
  std::uint8_t attributes = 0;
  std::optional<std::uint8_t> newAttributes;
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

/// One change that a procedure makes, as a record names it: its kind and
/// names as DOS looks them up ('?' stands for any one character). A kept
/// file's backup may be any of the journal's backup names.
struct JournalStep {
  JournalRecord::Kind kind;
  std::string path;
  std::string target = "";  // kRename
};

/// What a journal may hold, told by the layer that knows the procedures:
/// the root files they touch besides the journal's own backups ("MSDOS.SYS"),
/// and for each procedure by its name the changes it makes on a drive.
struct JournalNames {
  std::vector<std::string> files;
  std::map<std::string, std::vector<JournalStep>, std::less<>> procedures;
};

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

/// Reads a version, checking its sum and every record: only the procedures
/// of `names`, only the changes each of them makes, on root files that a
/// procedure touches (`names` and the journal's own backups), and at most
/// kMaxJournalRecords of them.
ParsedJournal ParseJournal(std::string_view text, const JournalNames& names);

/// True when a journal may name `path`: see ParseJournal.
bool JournalMayName(const DosPath& path, const JournalNames& names);
/// True when `record` is a change that `procedure` makes.
bool ProcedureMakes(const JournalNames& names, std::string_view procedure,
                    const JournalRecord& record);

/// The n-th backup name of the journal in the folder of `path` (UNDO.$00 on).
DosPath BackupName(const DosPath& path, int n);
inline constexpr int kBackupNames = 36 * 36;

/// The text of a path as the journal writes it ("\NAME.EXT").
std::string JournalPathText(const DosPath& path, std::string_view lastName);

/// A record as a line of the journal, as messages quote it.
std::string JournalRecordLine(const JournalRecord& record);

}  // namespace kestrobel
