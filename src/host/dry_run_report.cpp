// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/dry_run_report.h"

#include <set>

#include "base/cp437.h"
#include "bootcfg/boot_file_names.h"
#include "bootcfg/marker_name.h"
#include "dos/disk.h"
#include "dos/dos_name.h"

namespace kestrobel {
namespace {

using Change = OverlayVolume::Change;
using Version = OverlayVolume::Version;

/// Code page 437 text (a name, a line) as UTF-8, tabs kept.
std::string Shown(std::string_view text) {
  // Only a tab and 0x20 to 0x7E are copied as they are. All other bytes, a stray line feed or 0x7F
  // included, go through the code page table, so the result holds no raw line break from the
  // input.
  std::string shown;
  for (char c : text) {
    // Where char is signed, a byte such as 0x80 would be negative and fail the range tests, hence
    // the unsigned code.
    auto code = static_cast<std::uint8_t>(c);
    if (code == '\t' || (code >= 0x20 && code < 0x7F)) {
      shown += c;
    } else {
      shown += Utf8(Cp437ToUnicode(code));
    }
  }
  return shown;
}

// Joins the parts without converting them: 'C', {"WINDOWS"} and "WIN.COM" give C:\WINDOWS\WIN.COM,
// and no folders give C:\WIN.COM. The result is still code page 437, so it can be compared with
// other DOS names but must pass through Shown() before it is printed.
std::string DosPathText(char drive, const std::vector<std::string>& folders,
                        const std::string& name) {
  std::string path = std::string(1, drive) + ":";
  for (const std::string& folder : folders) path += "\\" + folder;
  return path + "\\" + name;
}

std::string PathOf(const DriveChange& drive) {
  return Shown(DosPathText(drive.drive, drive.change.folders, drive.change.name));
}

// The letters come in the fixed order R, H, S, A. Other bits add nothing, so a value with only
// such bits reads "none".
std::string Letters(std::uint8_t attributes) {
  std::string letters;
  if (attributes & kAttrReadOnly) letters += 'R';
  if (attributes & kAttrHidden) letters += 'H';
  if (attributes & kAttrSystem) letters += 'S';
  if (attributes & kAttrArchive) letters += 'A';
  return letters.empty() ? "none" : letters;
}

std::string Bytes(std::size_t size) {
  return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

/// The files whose content the report may show, whoever wrote it.
std::set<std::string> BootFiles(char bootDrive) {
  BootFileNames names(bootDrive);
  std::set<std::string> files;
  for (const std::string& path : {names.msdosSys, names.autoexecBat, names.keptAutoexec,
                                  names.configSys, names.keptConfig, MarkerName(bootDrive)}) {
    // The lookup in FormatDryRunReport() puts its path through UpperDosName() too; both sides must
    // be treated alike or a boot file would not be recognised.
    files.insert(UpperDosName(path));
  }
  return files;
}

// One binary side is enough, so a text replaced by a program gets sizes and no diff. A side that
// is absent or a folder has no bytes to judge.
bool IsBinary(const Change& change) {
  return (change.before && !change.before->folder && !IsDosText(change.before->bytes)) ||
         (change.after && !change.after->folder && !IsDosText(change.after->bytes));
}

/// What a file's line says beside its path.
std::vector<std::string> Details(char drive, const Change& change, bool bootFile) {
  const std::optional<Version>& before = change.before;
  const std::optional<Version>& after = change.after;
  std::vector<std::string> details;
  if (after && after->folder) details.push_back("folder");
  if (change.movedFrom && after) {
    details.push_back("moved from " + Shown(DosPathText(drive, change.movedFrom->folders,
                                                        change.movedFrom->name.value_or(""))));
  }
  if (before && after && before->storedName != after->storedName) {
    details.push_back("name " + Shown(before->storedName) + " -> " + Shown(after->storedName));
  }
  if (after) {
    // A created file is compared with no attributes at all: one made with the archive bit says
    // "none -> A", one made with 0 says nothing.
    std::uint8_t old = before ? before->attributes : 0;
    if (old != after->attributes) {
      details.push_back("attributes " + Letters(old) + " -> " + Letters(after->attributes));
    }
  }
  // The rest speaks of sizes and content, which only files have.
  if ((before && before->folder) || (after && after->folder)) return details;
  if (!after) {
    // Without an `after` there must be a `before`: this relies on every change having at least one
    // side.
    details.push_back(Bytes(before->bytes.size()));
  } else if (IsBinary(change)) {
    if (!before) {
      details.push_back("binary, " + Bytes(after->bytes.size()));
    } else if (before->bytes != after->bytes) {
      // For example "binary, 10 -> 12 bytes". Equal bytes add nothing, since then only the name,
      // place or attributes changed.
      details.push_back("binary, " + std::to_string(before->bytes.size()) + " -> " +
                        Bytes(after->bytes.size()));
    }
  } else if (after->bytes.empty() && (!before || !before->bytes.empty())) {
    details.push_back("empty");
  } else if (!bootFile && !change.written && (!before || before->bytes != after->bytes)) {
    // Diff() holds back the text under the same condition, so this note stands in for the diff.
    // The two tests have to be changed together.
    details.push_back("text of " + Bytes(after->bytes.size()) + ", not shown");
  }
  return details;
}

/// The diff of a text file, as much of it as may be shown.
std::string Diff(const DriveChange& drive, bool bootFile) {
  const Change& change = drive.change;
  if (!change.after || change.after->folder || IsBinary(change)) return "";
  if (!bootFile && !change.written) return "";
  const std::string path = PathOf(drive);
  std::string beforeLabel = "/dev/null";
  std::vector<DiffLine> beforeLines;
  if (change.before) {
    // A file that was only moved, renamed or given other attributes has its whole story in the
    // list already.
    if (change.before->bytes == change.after->bytes) return "";
    if (bootFile) {
      beforeLabel = path;
      beforeLines = DosTextLines(change.before->bytes);
    } else {
      // What the file held before the run is not the run's to show.
      beforeLabel = path + " (its " + Bytes(change.before->bytes.size()) + " before not shown)";
    }
  }
  // For a created file, or one whose former content is held back, `beforeLines` is empty, so the
  // new text is compared with nothing.
  return UnifiedDiff(beforeLines, DosTextLines(change.after->bytes), beforeLabel, path);
}

}  // namespace

// The flag of each line tells whether CR LF ended it. "A\r\nB" gives A with true and B with false;
// "A\r\n" gives A alone, with no empty line after it; empty input gives no lines. A CR or LF on
// its own does not split a line.
std::vector<DiffLine> DosTextLines(std::string_view bytes) {
  std::vector<DiffLine> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({Shown(bytes.substr(start)), false});
      break;
    }
    lines.push_back({Shown(bytes.substr(start, end - start)), true});
    start = end + 2;
  }
  return lines;
}

// One byte outside the list makes the whole file binary, a zero byte included. Codes from 0x7F up
// pass, as they are glyphs in code page 437, and an empty file counts as text.
bool IsDosText(std::string_view bytes) {
  for (char c : bytes) {
    auto code = static_cast<std::uint8_t>(c);
    if (code >= 0x20 || code == '\t' || code == '\n' || code == '\f' || code == '\r' ||
        code == 0x1A || code == 0x1B) {
      continue;
    }
    return false;
  }
  return true;
}

std::string FormatDryRunReport(const std::vector<DriveChange>& changes, char bootDrive) {
  if (changes.empty()) {
    return "Dry run: nothing on the drives was changed, and a real run would have changed "
           "nothing either.\n";
  }
  const std::set<std::string> bootFiles = BootFiles(bootDrive);
  // Both are filled in one pass but kept apart, so that the full list of changes comes before the
  // first diff.
  std::string list, diffs;
  for (const DriveChange& drive : changes) {
    const Change& change = drive.change;
    const bool bootFile =
        bootFiles.count(UpperDosName(DosPathText(drive.drive, change.folders, change.name))) != 0;
    // The blank in "erased " pads it to the seven letters of the other two, which keeps the paths
    // in one column.
    const char* verb = !change.before ? "created" : !change.after ? "erased " : "changed";
    list += std::string(verb) + " " + PathOf(drive);
    std::vector<std::string> details = Details(drive.drive, change, bootFile);
    for (std::size_t i = 0; i < details.size(); ++i) {
      // Two details come out as " (folder, attributes none -> R)"; with none, no parentheses are
      // written.
      list += (i == 0 ? " (" : ", ") + details[i];
    }
    if (!details.empty()) list += ")";
    list += "\n";
    std::string diff = Diff(drive, bootFile);
    if (!diff.empty()) diffs += "\n" + diff;
  }
  return "Dry run: nothing on the drives was changed. A real run would have made these "
         "changes:\n\n" +
         list + diffs;
}

std::string DryRunReport(const std::map<char, OverlayVolume*>& views, char bootDrive) {
  std::vector<DriveChange> changes;
  std::string unread;
  for (const auto& [letter, view] : views) {
    std::vector<OverlayVolume::Change> found;
    // A drive that fails is named with its error number and skipped, and the other drives are
    // still reported. Anything already in `found` is dropped, so no partial list of that drive
    // appears.
    if (DosError e = view->Changes(found); e != DosError::kNone) {
      unread += "Dry run: drive " + std::string(1, letter) +
                ": could not be read back to compare (DOS error " + std::to_string(ErrorNumber(e)) +
                "); its changes are not listed.\n";
      continue;
    }
    // The map runs in order of drive letter, so the report groups the changes by drive in that
    // order.
    for (OverlayVolume::Change& change : found) changes.push_back({letter, std::move(change)});
  }
  return FormatDryRunReport(changes, bootDrive) + unread;
}

}  // namespace kestrobel
