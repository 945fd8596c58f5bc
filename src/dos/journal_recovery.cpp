// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/journal_recovery.h"

#include <memory>

#include "dos/disk.h"
#include "dos/journal.h"

namespace kestrobel {
namespace {

// Finds out what the two journal files in a drive's root say about a procedure that did not end
// cleanly, and acts on it. Each file is read and parsed into a Read, and InspectJournal weighs the
// two against each other and the chosen version against the drive, without writing. RecoverDrive
// starts from that finding: it undoes an interrupted procedure, clears up after a finished one,
// erases a journal cut short at its start, or leaves everything alone. Both build their own
// Journal from the same version and slot, so nothing is shared between them but the finding.
struct Read {
  bool present = false;
  std::string why;  // what keeps it from being read, "" when it was
  ParsedJournal parsed;
};

// Every early return after `present` is set leaves `parsed.kind` at its default kBad and gives the
// reason in `why`. `present` stays false only when the name is free.
Read ReadJournalFile(Volume& volume, const char* name, const JournalNames& names) {
  Read read;
  DosPath path;
  path.name = name;
  auto cannot = [&](DosError e) {
    read.why = "it cannot be read (DOS error " + std::to_string(ErrorNumber(e)) + ")";
    return read;
  };
  std::uint8_t attributes = 0;
  DosError found = volume.GetAttributes(path, attributes);
  // DOS sees no file here, yet the name is occupied on the host. Taking that for a missing journal
  // would hide it from the user.
  if (found == DosError::kFileNotFound && volume.NameTaken(path)) {
    read.present = true;
    read.why = "it is nothing DOS can see (a FIFO, a device or a link leading out of the drive)";
    return read;
  }
  if (found == DosError::kFileNotFound) return read;
  read.present = true;
  if (found != DosError::kNone) return cannot(found);
  if (attributes & kAttrDirectory) {
    read.why = "it is a folder";
    return read;
  }
  std::unique_ptr<VolumeFile> file;
  if (DosError e = volume.OpenRead(path, file); e != DosError::kNone) return cannot(e);
  std::string text;
  char buffer[4096];
  for (;;) {
    std::size_t got = 0;
    if (DosError e = file->Read(buffer, sizeof buffer, got); e != DosError::kNone) {
      return cannot(e);
    }
    if (got == 0) break;
    text.append(buffer, got);
    // The limit is tested after each piece, so an oversized file is given up early. Exactly 4096
    // bytes pass, since the next read gives 0 and ends the loop; 4097 are refused at the second
    // piece.
    if (text.size() > kMaxJournalBytes) {
      read.why = "it is longer than any journal";
      return read;
    }
  }
  (void)file->Close();  // only read: its close loses nothing
  read.parsed = ParseJournal(text, names);
  if (read.parsed.kind != ParsedJournal::Kind::kValid) read.why = read.parsed.why;
  return read;
}

}  // namespace

JournalFinding InspectJournal(Volume& volume, const JournalNames& names) {
  JournalFinding finding;
  Read reads[2];
  for (int slot = 0; slot < 2; ++slot) {
    reads[slot] = ReadJournalFile(volume, kJournalFileNames[slot], names);
    if (reads[slot].present) finding.files.push_back(kJournalFileNames[slot]);
  }
  if (finding.files.empty()) return finding;
  auto valid = [&](int slot) {
    return reads[slot].why.empty() && reads[slot].parsed.kind == ParsedJournal::Kind::kValid;
  };
  // This comes before the choice of a version: a valid older file beside a newer program's one
  // must not be acted on.
  for (const Read& read : reads) {
    if (read.present && read.parsed.kind == ParsedJournal::Kind::kNewer) {
      finding.kind = JournalFinding::Kind::kUntrusted;
      finding.why = read.why;
      return finding;
    }
  }
  int best = -1;
  for (int slot = 0; slot < 2; ++slot) {
    // With equal sequences the first slot stays chosen, and the test for two versions in a row
    // then rejects the pair.
    if (valid(slot) &&
        (best < 0 || reads[slot].parsed.version.sequence > reads[best].parsed.version.sequence)) {
      best = slot;
    }
  }
  // At least one file is present here. With two, this is merely the first, which the size test
  // below rules out.
  const Read& only = reads[reads[0].present ? 0 : 1];
  if (best < 0 && finding.files.size() == 1 &&
      only.parsed.kind == ParsedJournal::Kind::kFirstCutShort) {
    // The other file is written only once this one is whole: nothing had
    // been changed yet.
    finding.kind = JournalFinding::Kind::kNothingChanged;
    return finding;
  }
  if (best < 0) {
    finding.kind = JournalFinding::Kind::kUntrusted;
    finding.why = reads[0].present ? reads[0].why : reads[1].why;
    return finding;
  }
  // Two versions of one procedure follow each other; anything else is no
  // journal this program wrote.
  const int other = 1 - best;
  // If the best is 7, a valid other file must hold 6 of the same procedure; 5 or another 7 makes
  // the journal untrusted. An other file that is missing or not valid is passed over, and the best
  // stands alone.
  if (valid(other) &&
      (reads[other].parsed.version.procedure != reads[best].parsed.version.procedure ||
       reads[other].parsed.version.sequence + 1 != reads[best].parsed.version.sequence)) {
    finding.kind = JournalFinding::Kind::kUntrusted;
    finding.why = "its two files are no two versions in a row of one procedure";
    return finding;
  }
  finding.version = reads[best].parsed.version;
  finding.kind = finding.version.finished ? JournalFinding::Kind::kFinished
                                          : JournalFinding::Kind::kInterrupted;
  finding.procedure = finding.version.procedure;
  finding.latest = best;
  // A journal out of date with the drive, or forged, is obeyed in nothing.
  Journal journal(volume, finding.version, best);
  // The finding keeps its version, procedure and slot even when this check turns it into
  // kUntrusted, so callers must go by `kind`.
  if (std::string problem = journal.Check(finding.version.finished); !problem.empty()) {
    finding.kind = JournalFinding::Kind::kUntrusted;
    finding.why = "it is no record of the drive as it is: " + problem;
  }
  return finding;
}

std::string RecoverDrive(Volume& volume, char letter, const JournalNames& names) {
  JournalFinding finding = InspectJournal(volume, names);
  const std::string drive = std::string(1, letter) + ":";
  std::string files;
  for (const std::string& file : finding.files) {
    files += (files.empty() ? "" : " and ") + drive + "\\" + file;
  }
  // "kestrobel: drive C: Install was cut short ..."
  const std::string said = "kestrobel: drive " + drive + " ";
  switch (finding.kind) {
    case JournalFinding::Kind::kNone:
      return "";
    case JournalFinding::Kind::kNothingChanged: {
      DosPath path;
      path.name = finding.files.front();
      // Attributes are cleared first because a read-only file refuses to be erased. This kind is
      // found only with a single journal file, so the front one is all there is.
      DosError e = volume.SetAttributes(path, 0);
      if (e == DosError::kNone) e = volume.Erase(path);
      if (e != DosError::kNone) {
        return said + "the journal " + files +
               " of a procedure that had changed nothing yet could not be erased (DOS error " +
               std::to_string(ErrorNumber(e)) + ")\n";
      }
      // An erase the medium does not keep yet is done again by the next
      // run: the journal it leaves says that nothing was changed.
      (void)volume.Flush();
      return said + "a procedure was cut short before it changed anything; its journal " + files +
             " is erased, the drive is as it was\n";
    }
    case JournalFinding::Kind::kUntrusted:
      return said + "holds " + files + ", which looks like an undo journal, but " + finding.why +
             "; it is left as it is, and so is the drive\n";
    case JournalFinding::Kind::kInterrupted: {
      // Undo runs only on a version that InspectJournal has already checked against the drive.
      Journal journal(volume, finding.version, finding.latest);
      std::string problem = journal.Undo();
      if (!problem.empty()) {
        return said + finding.procedure +
               " was cut short, and putting the drive back as it was before it did not work: " +
               problem + "; the journal " + files + " stays, and so does the drive\n";
      }
      return said + finding.procedure +
             " was cut short before it finished; the drive is back as it was before " +
             finding.procedure + "\n";
    }
    case JournalFinding::Kind::kFinished: {
      Journal journal(volume, finding.version, finding.latest);
      std::string problem = journal.Keep();
      if (!problem.empty()) {
        return said + finding.procedure +
               " had finished, but clearing what it left failed: " + problem + "\n";
      }
      return said + finding.procedure +
             " had finished, but the run ended before its leftovers were cleared; they are "
             "cleared now and the drive is as " +
             finding.procedure + " left it\n";
    }
  }
  return "";
}

}  // namespace kestrobel
