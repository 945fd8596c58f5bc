// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The reader of journal files on random bytes: what it accepts names only
// the files a procedure touches, no more changes than a procedure makes, and
// reads back the same from the text this program would write for it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "dos/journal_format.h"
#include "fuzz_support.h"
#include "run/procedure_files.h"

namespace kestrobel::fuzz {
namespace {

bool SameRecord(const JournalRecord& a, const JournalRecord& b) {
  auto same = [](const DosPath& x, const DosPath& y) {
    return x.folders == y.folders && x.name == y.name;
  };
  return a.kind == b.kind && same(a.path, b.path) && a.storedName == b.storedName &&
         a.content == b.content &&
         (a.kind != JournalRecord::Kind::kKept || same(a.backup, b.backup)) &&
         (a.kind != JournalRecord::Kind::kRename || same(a.target, b.target)) &&
         (a.kind != JournalRecord::Kind::kAttributes ||
          (a.attributes == b.attributes && a.newAttributes == b.newAttributes));
}

/// `body` with the check sum line a whole journal file ends in, so that the
/// records behind it are read, not only the sum found wrong.
std::string Summed(std::string_view body) {
  std::uint32_t hash = 2166136261u;  // FNV-1a, as journal files are summed
  for (char c : body) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08X", static_cast<unsigned>(hash));
  return std::string(body) + "check " + sum + "\r\n";
}

void CheckAccepted(const kestrobel::JournalVersion& version);

}  // namespace
}  // namespace kestrobel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrobel;
  using kestrobel::fuzz::Check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& file : {std::string(text), kestrobel::fuzz::Summed(text)}) {
    const ParsedJournal parsed = ParseJournal(file, ProcedureFiles());
    if (parsed.kind != ParsedJournal::Kind::kValid) {
      Check(!parsed.why.empty(), "a journal refused says why");
      continue;
    }
    kestrobel::fuzz::CheckAccepted(parsed.version);
  }
  return 0;
}

namespace kestrobel::fuzz {
namespace {

void CheckAccepted(const JournalVersion& version) {
  Check(version.records.size() <= kMaxJournalRecords, "no more records than a procedure makes");
  Check(version.ahead <= version.records.size(), "no more written ahead than there are");
  Check(!version.finished || version.ahead == 0, "a finished journal has nothing ahead");
  Check(!version.procedure.empty(), "a procedure named");
  for (char c : version.procedure) {
    Check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'), "a procedure's name of letters");
  }
  for (const JournalRecord& record : version.records) {
    Check(JournalMayName(record.path, ProcedureFiles()), "only files a procedure touches");
    Check(record.path.folders.empty(), "only files in the root");
    if (record.kind == JournalRecord::Kind::kKept) {
      Check(JournalMayName(record.backup, ProcedureFiles()), "a backup of the journal's own names");
    }
    if (record.kind == JournalRecord::Kind::kRename) {
      Check(JournalMayName(record.target, ProcedureFiles()), "a rename to a name a procedure uses");
    }
  }
  // What the program would write for it reads back the same.
  const ParsedJournal again = ParseJournal(JournalText(version), ProcedureFiles());
  Check(again.kind == ParsedJournal::Kind::kValid, "its own text is a journal");
  Check(again.version.sequence == version.sequence &&
            again.version.procedure == version.procedure &&
            again.version.finished == version.finished && again.version.ahead == version.ahead &&
            again.version.records.size() == version.records.size(),
        "read back the same");
  for (std::size_t i = 0; i < version.records.size(); ++i) {
    Check(SameRecord(version.records[i], again.version.records[i]),
          "each record read back the same");
  }
}

}  // namespace
}  // namespace kestrobel::fuzz
