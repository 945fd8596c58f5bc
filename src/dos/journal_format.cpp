// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/journal_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/byte_order.h"
#include "base/text_lines.h"
#include "dos/dos_name.h"

namespace kestrobel {
namespace {

// Turns versions of the undo journal into text and back, and computes the fingerprint by which
// file contents are compared. JournalText writes a version line by line and closes it with a check
// sum over everything before. ParseJournal goes the other way in two stages: FramedLines proves
// the text whole, then VersionOf reads its lines and takes a record only if its names are allowed
// and the procedure makes such a change. The writing and reading halves mirror each other, so a
// change to a line's form has to be made in both. ContentSum stands apart: it gathers bytes in
// blocks and keeps its state between calls.
constexpr int kFormat = 3;
constexpr std::string_view kHeader = "KESTROBEL UNDO JOURNAL ";
constexpr const char kBackupDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kMaxProcedureName = 16;

// The hash wraps modulo 2^32 by unsigned arithmetic. The cast keeps a byte above 127 from being
// sign-extended, which would make the sum depend on whether char is signed.
std::uint32_t CheckSum(std::string_view text) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Pads with zeros but does not cut: Hex(5, 2) gives "05", while a value too wide for `digits`
// comes out longer and ParseHex would refuse it.
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

/// A journal path back into a DosPath; the last name as written is kept in
/// `storedName`.
bool ParsePath(const std::string& text, const JournalNames& allowed, DosPath& path,
               std::string* storedName = nullptr) {
  if (text.size() < 2 || text[0] != '\\') return false;
  std::vector<std::string> names = Split(std::string_view(text).substr(1), '\\');
  path = DosPath{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::optional<std::string> name = RequestedDosName(names[i]);
    // Only a name already in its DOS form, letter case aside, is taken; one that had to be altered
    // to become valid is refused, so the journal cannot mean a different file than it spells.
    if (!name || UpperDosName(names[i]) != *name) return false;
    if (i + 1 < names.size()) {
      path.folders.push_back(*name);
    } else {
      path.name = *name;
      if (storedName) *storedName = names[i];
    }
  }
  // On success path.name is set and there are no folders, because JournalMayName demands both;
  // ParseRecord relies on this when it dereferences a backup's name.
  return JournalMayName(path, allowed);
}

// Nineteen digits at most, since 9999999999999999999 still fits in 64 bits while some numbers of
// twenty digits do not. Signs and blanks, which strtoull would accept, are refused beforehand.
bool ParseNumber(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// The journal's own two files are excluded, so a record cannot pass one of them off as a file set
// aside.
bool IsBackupName(std::string_view name) {
  auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
  return name.size() == 8 && name.substr(0, 6) == "UNDO.$" && digit(name[6]) && digit(name[7]) &&
         name != kJournalFileNames[0] && name != kJournalFileNames[1];
}

// The length must match exactly and letters must be upper case, as the writing side produces them:
// with `digits` 2, "0A" is taken, "A" and "0a" are not.
bool ParseHex(const std::string& text, std::size_t digits, std::uint64_t& value) {
  if (text.size() != digits || !std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
      })) {
    return false;
  }
  value = std::strtoull(text.c_str(), nullptr, 16);
  return true;
}

/// The content's size and sum from two fields.
bool ParseContent(const std::string& size, const std::string& sum,
                  std::optional<Fingerprint>& content) {
  Fingerprint found;
  if (!ParseNumber(size, found.bytes) || !ParseHex(sum, 16, found.sum)) return false;
  content = found;
  return true;
}

// The number of fields decides which optional parts are there: "new" with two fields has no
// content yet, with four it has size and sum. A "kept" record must have its content. On failure
// `r` may be partly filled.
bool ParseRecord(const std::string& line, const JournalNames& allowed, JournalRecord& r) {
  std::vector<std::string> fields = Split(line, ' ');
  if (fields.size() < 2 || !ParsePath(fields[1], allowed, r.path, &r.storedName)) return false;
  if (fields[0] == "new" && (fields.size() == 2 || fields.size() == 4)) {
    r.kind = JournalRecord::Kind::kNew;
    return fields.size() == 2 || ParseContent(fields[2], fields[3], r.content);
  }
  if (fields[0] == "kept" && fields.size() == 5) {
    r.kind = JournalRecord::Kind::kKept;
    return ParsePath(fields[2], allowed, r.backup) && IsBackupName(*r.backup.name) &&
           ParseContent(fields[3], fields[4], r.content);
  }
  if (fields[0] == "rename" && (fields.size() == 3 || fields.size() == 5)) {
    r.kind = JournalRecord::Kind::kRename;
    return ParsePath(fields[2], allowed, r.target) &&
           (fields.size() == 3 || ParseContent(fields[3], fields[4], r.content));
  }
  if (fields[0] == "attributes" && (fields.size() == 3 || fields.size() == 4)) {
    r.kind = JournalRecord::Kind::kAttributes;
    std::uint64_t value = 0;
    if (!ParseHex(fields[2], 2, value)) return false;
    r.attributes = static_cast<std::uint8_t>(value);
    if (fields.size() == 4) {
      if (!ParseHex(fields[3], 2, value)) return false;
      r.newAttributes = static_cast<std::uint8_t>(value);
    }
    return true;
  }
  return false;
}

/// Whether the name `name` fits `pattern`, where '?' stands for any one
/// character.
bool Fits(std::string_view name, std::string_view pattern) {
  // A '?' takes exactly one character, not none: "A?.TXT" fits "A1.TXT" but not "A.TXT".
  if (name.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

bool PlainName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxProcedureName &&
         std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

}  // namespace

// Confines the journal to files in the root: a path with a folder is refused even if its last name
// is listed.
bool JournalMayName(const DosPath& path, const JournalNames& names) {
  if (!path.folders.empty() || !path.name) return false;
  const std::string& name = *path.name;
  return std::find(names.files.begin(), names.files.end(), name) != names.files.end() ||
         IsBackupName(name);
}

// Looks for one step of the procedure that agrees in kind and path and, for a rename, in target
// too. The backup name of a kept record is not looked at here; ParseRecord has checked its form.
bool ProcedureMakes(const JournalNames& names, std::string_view procedure,
                    const JournalRecord& record) {
  auto steps = names.procedures.find(procedure);
  if (steps == names.procedures.end() || !record.path.name) return false;
  for (const JournalStep& step : steps->second) {
    if (step.kind != record.kind || !Fits(*record.path.name, step.path)) continue;
    if (step.kind == JournalRecord::Kind::kRename &&
        (!record.target.name || !Fits(*record.target.name, step.target))) {
      continue;
    }
    return true;
  }
  return false;
}

// `n` must be from 0 to 1295, two digits in base 36: 37 gives "UNDO.$11" and 1295 gives
// "UNDO.$ZZ". The folders stay those of `path`, so setting a file aside is a rename within its
// folder. Whether the name is free, or one of the journal's own, is not tested here.
DosPath BackupName(const DosPath& path, int n) {
  DosPath backup = path;
  std::string name = "UNDO.$";
  name += kBackupDigits[n / 36];
  name += kBackupDigits[n % 36];
  backup.name = name;
  return backup;
}

std::string JournalPathText(const DosPath& path, std::string_view lastName) {
  std::string text;
  for (const std::string& folder : path.folders) text += "\\" + folder;
  return text + "\\" + std::string(lastName);
}

namespace {

// The leading space lets the result be appended directly, and no content adds no fields, which is
// how ParseRecord tells the two cases apart. The sum has sixteen digits because ParseContent
// insists on that many.
std::string ContentText(const std::optional<Fingerprint>& content) {
  if (!content) return "";
  char sum[24];
  std::snprintf(sum, sizeof sum, "%016llX", static_cast<unsigned long long>(content->sum));
  return " " + std::to_string(content->bytes) + " " + sum;
}

}  // namespace

std::string JournalRecordLine(const JournalRecord& r) {
  const std::string path = JournalPathText(r.path, r.storedName);
  switch (r.kind) {
    case JournalRecord::Kind::kNew:
      return "new " + path + ContentText(r.content);
    case JournalRecord::Kind::kKept:
      // A missing content is written as a default fingerprint, since a "kept" line with fewer than
      // five fields would not be read back.
      return "kept " + path + " " + JournalPathText(r.backup, r.backup.name.value_or("")) +
             ContentText(r.content ? r.content : Fingerprint{});
    case JournalRecord::Kind::kRename:
      return "rename " + path + " " + JournalPathText(r.target, r.target.name.value_or("")) +
             ContentText(r.content);
    case JournalRecord::Kind::kAttributes:
      return "attributes " + path + " " + Hex(r.attributes, 2) +
             (r.newAttributes ? " " + Hex(*r.newAttributes, 2) : "");
  }
  return "";
}

void ContentSum::AddBlock(const char* block) {
  for (int lane = 0; lane < kLanes; ++lane) {
    // Reading the word as little-endian gives the same sum on every host. `block` must hold eight
    // bytes for each lane.
    const std::uint64_t word = Le64(reinterpret_cast<const unsigned char*>(block) + lane * 8);
    std::uint64_t& state = lanes_[lane];
    // Multiplying by an odd number modulo 2^64 can be reversed, and so can the shift and xor after
    // it. From the same state, two different words therefore leave a lane in different states.
    state = (state ^ word) * 0x9E3779B97F4A7C15ull;
    state ^= state >> 29;
  }
}

// The sum does not depend on how the data is divided among calls: bytes short of a block wait in
// pending_ for the next call. With three bytes missing from a block and ten given, three complete
// it and seven go on to the loop below.
void ContentSum::Add(const char* data, std::size_t size) {
  bytes_ += size;
  if (pendingBytes_ > 0) {
    const std::size_t taken = std::min(size, kBlock - pendingBytes_);
    std::copy(data, data + taken, pending_ + pendingBytes_);
    pendingBytes_ += taken;
    data += taken;
    size -= taken;
    // Here the new data is used up. Going on would set pendingBytes_ to 0 and lose what has been
    // gathered.
    if (pendingBytes_ < kBlock) return;
    AddBlock(pending_);
    pendingBytes_ = 0;
  }
  for (; size >= kBlock; data += kBlock, size -= kBlock) AddBlock(data);
  std::copy(data, data + size, pending_);
  pendingBytes_ = size;
}

Fingerprint ContentSum::Value() const {
  // The tail, padded with zeros, and the length tell apart what the blocks
  // alone would not.
  ContentSum last = *this;
  // The padding goes into the copy, so Value can be asked for midway and Add called again
  // afterwards.
  if (last.pendingBytes_ > 0) {
    std::fill(last.pending_ + last.pendingBytes_, last.pending_ + kBlock, '\0');
    last.AddBlock(last.pending_);
  }
  // Starting from the length separates a file holding "A" from one holding "A" and a zero byte:
  // their padded blocks are equal, their lengths 1 and 2 are not.
  std::uint64_t state = bytes_ * 0xBF58476D1CE4E5B9ull;
  for (std::uint64_t lane : last.lanes_) {
    state = (state ^ lane) * 0x94D049BB133111EBull;
    state ^= state >> 31;
  }
  return Fingerprint{bytes_, state};
}

// Expects a version that VersionOf would accept: a sequence from 1 to 1000000, a plain procedure
// name, and no records ahead once finished. The "ahead" line is left out for 0, which the reader
// refuses.
std::string JournalText(const JournalVersion& version) {
  std::string text = std::string(kHeader) + std::to_string(kFormat) + "\r\n";
  text += "sequence " + std::to_string(version.sequence) + "\r\n";
  text += "procedure " + version.procedure + "\r\n";
  if (version.ahead > 0) text += "ahead " + std::to_string(version.ahead) + "\r\n";
  for (const JournalRecord& record : version.records) text += JournalRecordLine(record) + "\r\n";
  if (version.finished) text += "finished\r\n";
  // The sum is taken before this line is appended and covers the line end before it; FramedLines
  // cuts the text at the same place.
  text += "check " + Hex(CheckSum(text), 8) + "\r\n";
  return text;
}

namespace {

/// Whether `text` is the start of a first version, all that a cut while it
/// was written can leave: the first is written before anything changes.
bool StartOfFirstVersion(std::string_view text) {
  const std::string firstLines =
      std::string(kHeader) + std::to_string(kFormat) + "\r\nsequence 1\r\n";
  // An empty file counts as such a start. Because the line end after "sequence 1" is compared too,
  // a text with "sequence 12" does not.
  return text.size() <= firstLines.size() ? firstLines.compare(0, text.size(), text) == 0
                                          : text.substr(0, firstLines.size()) == firstLines;
}

/// A version refused: why, and whether a cut while it was written could
/// leave it so.
struct Refusal {
  std::string why;
  bool cutShort = false;
  ParsedJournal::Kind kind = ParsedJournal::Kind::kBad;
};

/// The lines of a whole version of this format, its header, line ends and
/// check sum taken off; or why there are none.
std::optional<Refusal> FramedLines(std::string_view text, std::vector<std::string>& lines) {
  // A cut inside the header ends up here as well as a foreign file; ParseJournal tells them apart
  // with StartOfFirstVersion.
  if (text.substr(0, kHeader.size()) != kHeader) {
    return Refusal{"it is not a journal of this program", true};
  }
  // If the cut came before the '\r', find gives npos and the rest of the text is taken as the
  // format.
  const std::string_view format = text.substr(kHeader.size(), text.find('\r') - kHeader.size());
  if (format != std::to_string(kFormat)) {
    std::uint64_t number = 0;
    if (ParseNumber(std::string(format), number) && number > kFormat) {
      return Refusal{"it was written by a newer version of this program", false,
                     ParsedJournal::Kind::kNewer};
    }
    return Refusal{"it is not a journal of this version of the program", true};
  }
  // The last line is the check sum of everything before it.
  if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") {
    return Refusal{"it is cut short", true};
  }
  // Searching from three before the end steps over the final line end: in "a\r\nb\r\n" it finds
  // the '\n' at 2, so the last line starts at 3.
  std::size_t sumAt = text.size() < 3 ? std::string::npos : text.rfind('\n', text.size() - 3);
  sumAt = sumAt == std::string::npos ? 0 : sumAt + 1;
  if (text.substr(sumAt, text.size() - 2 - sumAt) !=
      "check " + Hex(CheckSum(text.substr(0, sumAt)), 8)) {
    return Refusal{"it is cut short or damaged", true};
  }
  lines = Split(text.substr(0, sumAt), '\n');
  lines.pop_back();  // after the last line end
  for (std::string& line : lines) {
    // From here on the check sum has matched, so a cut cannot explain a fault and cutShort stays
    // false.
    if (line.empty() || line.back() != '\r') return Refusal{"it is damaged"};
    line.pop_back();
  }
  if (lines.empty()) return Refusal{"it is damaged"};
  lines.erase(lines.begin());  // the header
  return std::nullopt;
}

/// The version that the lines after the header give, each record checked
/// against `names`; or why they give none.
std::optional<Refusal> VersionOf(const std::vector<std::string>& lines, const JournalNames& names,
                                 JournalVersion& version) {
  if (lines.size() < 2 || lines[0].rfind("sequence ", 0) != 0 ||
      lines[1].rfind("procedure ", 0) != 0) {
    return Refusal{"it is damaged"};
  }
  std::uint64_t sequence = 0;
  // The upper limit also keeps the conversion to int below from overflowing.
  if (!ParseNumber(lines[0].substr(9), sequence) || sequence == 0 || sequence > 1000000) {
    return Refusal{"it is damaged"};
  }
  version.sequence = static_cast<int>(sequence);
  version.procedure = lines[1].substr(10);
  if (!PlainName(version.procedure) || names.procedures.count(version.procedure) == 0) {
    return Refusal{"it names no procedure of this program"};
  }
  std::size_t first = 2;
  if (lines.size() > 2 && lines[2].rfind("ahead ", 0) == 0) {
    std::uint64_t ahead = 0;
    if (!ParseNumber(lines[2].substr(6), ahead) || ahead == 0 || ahead > kMaxJournalRecords) {
      return Refusal{"it is damaged"};
    }
    version.ahead = static_cast<std::size_t>(ahead);
    first = 3;
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    // "finished" counts only as the very last line. Earlier it is tried as a record and refused,
    // having a single field.
    if (lines[i] == "finished" && i + 1 == lines.size()) {
      version.finished = true;
      break;
    }
    // Tested before a record is added, so exactly kMaxJournalRecords are allowed, and a "finished"
    // line after them still passes.
    if (version.records.size() == kMaxJournalRecords) {
      return Refusal{"it names more changes than any procedure makes"};
    }
    JournalRecord record;
    if (!ParseRecord(lines[i], names, record)) {
      return Refusal{"it names a change that no procedure of this program makes"};
    }
    if (!ProcedureMakes(names, version.procedure, record)) {
      return Refusal{"it names a change that " + version.procedure + " does not make"};
    }
    version.records.push_back(record);
  }
  // `ahead` counts records at the end of the list, so "ahead 3" with two records is refused. A
  // finished procedure has no changes still to come.
  if (version.ahead > version.records.size() || (version.finished && version.ahead > 0)) {
    return Refusal{"it is damaged"};
  }
  return std::nullopt;
}

}  // namespace

// The version is to be used only when the kind is kValid; after a refusal it may be partly filled.
ParsedJournal ParseJournal(std::string_view text, const JournalNames& names) {
  ParsedJournal parsed;
  std::vector<std::string> lines;
  std::optional<Refusal> refused = FramedLines(text, lines);
  if (!refused) refused = VersionOf(lines, names, parsed.version);
  if (!refused) {
    parsed.kind = ParsedJournal::Kind::kValid;
    return parsed;
  }
  // Both conditions are needed: a text with a good check sum but bad records is not a cut, and a
  // cut in version 7 is not a first version. Both stay kBad.
  parsed.kind = refused->cutShort && StartOfFirstVersion(text) ? ParsedJournal::Kind::kFirstCutShort
                                                               : refused->kind;
  parsed.why = refused->why;
  return parsed;
}

}  // namespace kestrobel
