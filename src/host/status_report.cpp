// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/status_report.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/printable_text.h"
#include "base/text_lines.h"
#include "bootcfg/autoexec_writer.h"
#include "bootcfg/boot_file_names.h"
#include "bootcfg/config_sys_writer.h"
#include "bootcfg/install_marker.h"
#include "bootcfg/procedure_room.h"
#include "dos/disk.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/journal_recovery.h"
#include "dos/journal_volume.h"
#include "host/status_report_drive.h"
#include "host/status_report_json.h"
#include "run/procedure_files.h"

namespace kestrobel {
namespace status_report {

// Judges the boot files of each drive it is given and reports the result as text and as JSON.
// ReportStatus sorts a drive into damaged, nothing to report, or worth a full look by LookAtDrive.
// That look first gathers facts into a DriveStatus, then lets the Judge functions add a mend for
// each problem they find, and last of all draws the verdicts on Install and Uninstall, which
// depend on whether there are any mends. Text and StatusJson put the same DriveStatus into words,
// with the file names kept here.
const ShownNames& Shown() {
  // The names are filled in by position, so their order must be that of the members of ShownNames.
  // They are built at the first call and live until the program ends, which is why callers may
  // hold references to them.
  static const ShownNames names{UpperDosName(kMsdosSysFile),    UpperDosName(kNewSysFile),
                                UpperDosName(kMarkerFile),      UpperDosName(kConfigSysFile),
                                UpperDosName(kAutoexecBatFile), UpperDosName(kKeptConfigFile),
                                UpperDosName(kKeptAutoexecFile)};
  return names;
}

// The words come in the order of this list, whatever the order of the bits; a bit that is not
// listed gives no word. No listed bit set gives an empty list, which the report shows as "no
// attributes".
std::vector<std::string> AttributeWords(std::uint8_t attributes) {
  std::vector<std::string> words;
  for (auto [bit, word] : {std::pair{kAttrReadOnly, "read-only"}, std::pair{kAttrHidden, "hidden"},
                           std::pair{kAttrSystem, "system"}, std::pair{kAttrArchive, "archive"}}) {
    if (attributes & bit) words.push_back(word);
  }
  return words;
}

}  // namespace status_report

namespace {

using namespace status_report;

// A line is judged by its start: no line the status looks for is longer.
constexpr std::size_t kLineHead = 4096;

// Only the name is set, in the upper case DOS stores it in. The path carries no drive letter, as
// the volume it is used with already stands for one drive.
DosPath InRoot(std::string_view name) {
  DosPath path;
  path.name = UpperDosName(name);
  return path;
}

FileLook LookAt(Volume& volume, const DosPath& path) {
  FileLook look;
  // Reading the attributes doubles as the test for existence, so any error here, not just a
  // missing file, leaves `exists` as it started.
  if (volume.GetAttributes(path, look.attributes) != DosError::kNone) return look;
  look.exists = true;
  // A file whose size cannot be told still counts as there, with 0 bytes; JudgeRoom then reckons
  // with that 0.
  if (volume.GetFileSize(path, look.size) != DosError::kNone) look.size = 0;
  return look;
}

/// Hands `line` the lines of a file up to its first Ctrl+Z, each without its
/// LF and a CR before it, a long one by its first kLineHead bytes; stops
/// early when `line` returns false. Memory stays small whatever the size.
/// Gives the DOS error of a file that cannot be read (kNone when it could be
/// opened), as Install and Uninstall would meet it.
DosError ReadLines(Volume& volume, const DosPath& path,
                   const std::function<bool(std::string_view)>& line) {
  std::unique_ptr<VolumeFile> file;
  // Only a failed open is reported to the caller, and then `line` has not been called at all.
  if (DosError e = volume.OpenRead(path, file); e != DosError::kNone) return e;
  std::vector<char> buffer(64 * 1024);
  std::string current;
  bool started = false;  // bytes of a line not handed on yet
  bool more = true;
  auto handOn = [&] {
    // The CR is taken off the joined line rather than the chunk, so it is also found when one read
    // ends with the CR and the next begins with the LF. Only one CR goes.
    if (!current.empty() && current.back() == '\r') current.pop_back();
    more = line(current);
    current.clear();
    started = false;
  };
  for (bool end = false; more && !end;) {
    std::size_t got = 0;
    // A read error in mid-file ends the loop just as the end of the file does: the lines before it
    // have been handed on, and the result stays kNone.
    if (file->Read(buffer.data(), buffer.size(), got) != DosError::kNone || got == 0) break;
    std::string_view chunk(buffer.data(), got);
    // Ctrl+Z ends a DOS text file. What follows it in the chunk is cut off, and `end` stops
    // further reads, while the lines before it in the same chunk are still handed on below.
    if (std::size_t ctrlZ = chunk.find('\x1A'); ctrlZ != std::string_view::npos) {
      chunk = chunk.substr(0, ctrlZ);
      end = true;
    }
    while (more && !chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      // Without an LF, `lf` is npos and the part is the whole rest of the chunk; it waits in
      // `current` for the next read to go on with the line.
      const std::string_view part = chunk.substr(0, lf);
      // Bytes past the limit are dropped, but the search for the LF goes on: a line of 10000 bytes
      // is handed on once, by its first 4096, and its tail is not taken for a new line.
      if (current.size() < kLineHead) current.append(part.substr(0, kLineHead - current.size()));
      started = true;
      if (lf == std::string_view::npos) break;
      handOn();
      chunk.remove_prefix(lf + 1);
    }
  }
  // A last line without an LF counts too, whether the file or a Ctrl+Z ends it. After a final LF
  // nothing is pending, so "a LF b LF" gives two lines and no empty third.
  if (more && started) handOn();
  (void)file->Close();  // only read: its close loses nothing
  return DosError::kNone;
}

// Two words give "hidden, system"; `none` stands in when there is no text to show.
std::string Joined(const std::vector<std::string>& words, const std::string& none) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text.empty() ? none : text;
}

// The length is compared first because std::equal reads as many characters of `text` as `start`
// has. The casts are needed since tolower is undefined for negative values, which bytes above 127
// are where char is signed.
bool StartsWithNoCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() &&
         std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

MsdosSysText ReadMsdosSys(Volume& volume) {
  MsdosSysText said;
  said.read = ReadLines(volume, InRoot(kMsdosSysFile), [&](std::string_view line) {
    // The rewriter changes exactly these, so they are read as it reads them.
    if (line.rfind("BootGUI=", 0) == 0) said.bootGui.emplace_back(line.substr(8));
    // WinDir= counts in any case of letters and only the first such line is kept, while the exact
    // BootGUI= above collects the value of every line, in file order. The 7 is the length of
    // "WinDir=": "windir=C:\WIN95 " gives "C:\WIN95" once the blanks at its end are gone.
    if (!said.winDir && StartsWithNoCase(line, "WinDir=")) {
      std::string_view value = line.substr(7);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      said.winDir = std::string(value);
    }
    // Reading goes on to the end, as a further BootGUI= line may come anywhere.
    return true;
  });
  return said;
}

/// The marker's first line, as Install and Uninstall compare it.
std::string MarkerLine(Volume& volume) {
  std::string first;
  // A marker that cannot be read has no line to show.
  (void)ReadLines(volume, InRoot(kMarkerFile), [&](std::string_view line) {
    // ReadLines has already taken off a CR at the line's end, so one found here stands inside the
    // line and cuts it. Without one, find gives npos and the minimum is 255.
    first = line.substr(0, std::min(line.find('\r'), std::size_t{255}));
    // Returning false stops ReadLines after the first line. An empty marker never gets here, so
    // its line stays "".
    return false;
  });
  return first;
}

/// The Windows folder on this drive: the one WinDir= names, whatever its
/// drive letter (the PC knows its boot drive as C:), else the usual one.
void FindWindowsFolder(Volume& volume, DriveStatus& status) {
  std::string folder = status.msdosText.winDir.value_or("");
  // An empty "WinDir=" counts as naming no folder. This is noted before the path is trimmed, and
  // later decides how the report explains the folder.
  status.windowsFolderNamed = !folder.empty();
  // The steps build on each other: "C:\WIN95\" on drive D loses its "C:", then its last backslash,
  // and becomes "D:\WIN95". A bare "WIN95" gets its leading backslash below.
  if (folder.size() >= 2 && folder[1] == ':') folder.erase(0, 2);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  // The default has to be put in before the next line looks at folder[0], which needs a folder
  // that is not empty.
  if (folder.empty()) folder = "\\WINDOWS";
  if (folder[0] != '\\') folder.insert(0, "\\");
  status.windowsFolder = std::string(1, status.letter) + ":" + folder;
  for (const char* name : {"ATTRIB.EXE", "MOVE.EXE"}) {
    // The entry starts out as a missing path, so a name that ParseDosPath refuses is reported as a
    // missing folder without asking the volume.
    Program program{status.windowsFolder + "\\COMMAND\\" + name, DosError::kPathNotFound};
    DosPath path;
    std::string stored;
    // Found as the program starter finds it.
    if (ParseDosPath(program.path, path) == DosError::kNone) {
      program.found = volume.Find(path, stored);
      // Every other error is folded into kPathNotFound, which leaves three outcomes. JudgePrograms
      // relies on this: whatever is neither found nor kPathNotFound it reports as DOS error 2.
      if (program.found != DosError::kNone && program.found != DosError::kFileNotFound) {
        program.found = DosError::kPathNotFound;
      }
    }
    status.programs.push_back(program);
  }
}

// Gathers facts and judges nothing. What a file says is read only when the file is there;
// otherwise the fields keep their starting values.
void LookAtFiles(Volume& volume, DriveStatus& status) {
  status.msdos = LookAt(volume, InRoot(kMsdosSysFile));
  status.newSys = LookAt(volume, InRoot(kNewSysFile));
  status.marker = LookAt(volume, InRoot(kMarkerFile));
  status.config = LookAt(volume, InRoot(kConfigSysFile));
  status.autoexec = LookAt(volume, InRoot(kAutoexecBatFile));
  status.keptConfig = LookAt(volume, InRoot(kKeptConfigFile));
  status.keptAutoexec = LookAt(volume, InRoot(kKeptAutoexecFile));
  status.readOnlyMedium = volume.ReadOnlyMedium();
  status.mediumNote = volume.MediumNote();
  if (status.marker.exists) status.markerLine = MarkerLine(volume);
  if (status.msdos.exists) status.msdosText = ReadMsdosSys(volume);

  // The writers say whether these are theirs; each read stops once that is known.
  if (status.config.exists) {
    MenuConfigSysReader reader;
    const DosError read = ReadLines(volume, InRoot(kConfigSysFile), [&](std::string_view line) {
      reader.Line(line);
      // Once the reader has made up its mind the rest of the file cannot matter, so the callback
      // ends the reading.
      return !reader.Decided();
    });
    // When the open fails the reader has seen no line, and the answers below rest on none; the
    // entry in `unreadable` is what makes the report say so.
    if (read != DosError::kNone) status.unreadable.push_back({Shown().configSys, read});
    status.menuConfig = reader.IsMenu();
    status.configOffersWin31 = reader.OffersWin31();
  }
  if (status.autoexec.exists) {
    MenuAutoexecReader reader;
    const DosError read = ReadLines(volume, InRoot(kAutoexecBatFile), [&](std::string_view line) {
      reader.Line(line);
      return !reader.Decided();
    });
    if (read != DosError::kNone) status.unreadable.push_back({Shown().autoexecBat, read});
    status.menuAutoexec = reader.IsMenu();
    status.win31Dir = reader.Win31Dir();
  }
  // The error was kept in msdosText by ReadMsdosSys. A missing MSDOS.SYS is not listed here, as
  // that is a matter for JudgeBootFiles.
  if (status.msdos.exists && status.msdosText.read != DosError::kNone) {
    status.unreadable.push_back({Shown().msdosSys, status.msdosText.read});
  }
  // This comes after MSDOS.SYS has been read, because it starts from the WinDir= value found
  // there.
  FindWindowsFolder(volume, status);
}

/// What needs mending, most urgent first: with an interrupted procedure the
/// rest is not worth judging until the next run has put it right.
void JudgeJournal(const JournalFinding& journal, DriveStatus& status) {
  // Adds at most one mend, and none for kNone. Each kind handled below names the first of the
  // journal's files, so the finding must hold at least one for it.
  const std::string drive = status.Drive();
  auto mend = [&](const char* kind, std::string wrong, std::string step) {
    status.mends.push_back({kind, std::move(wrong), std::move(step)});
  };
  if (journal.kind == JournalFinding::Kind::kNothingChanged) {
    mend("interrupted-before-change",
         "a procedure was cut short before it changed anything (its journal " + drive +
             journal.files.front() + " is there)",
         "run kestrobel once with this drive: before its first screen it erases the journal");
  } else if (journal.kind == JournalFinding::Kind::kInterrupted ||
             journal.kind == JournalFinding::Kind::kFinished) {
    // Both kinds share one mend in two wordings: an interrupted procedure is undone by the next
    // run, while a finished one keeps its changes and only has its leftovers cleared.
    const bool cut = journal.kind == JournalFinding::Kind::kInterrupted;
    mend(cut ? "interrupted" : "cleanup-unfinished",
         journal.procedure +
             (cut ? " was cut short" : " finished, but was stopped before it cleared up") +
             " (its journal " + drive + journal.files.front() + " is there)",
         std::string("run kestrobel once with this drive: before its first screen it ") +
             (cut ? "puts the drive back as it was before " : "clears what was left by ") +
             journal.procedure);
  } else if (journal.kind == JournalFinding::Kind::kUntrusted) {
    // Here the next run does nothing about the journal, so unlike the others this mend asks for
    // work by hand.
    mend("untrusted-journal",
         drive + journal.files.front() + " looks like an undo journal, but " + journal.why,
         "kestrobel leaves it alone: look at it, put the drive right by hand, then erase " + drive +
             journal.files.front());
  }
}

/// The states of the boot files that Install and Uninstall would not handle.
void JudgeBootFiles(DriveStatus& status) {
  const std::string drive = status.Drive();
  const ShownNames& n = Shown();
  auto mend = [&](const char* kind, std::string wrong, std::string step) {
    status.mends.push_back({kind, std::move(wrong), std::move(step)});
  };
  // The marker must match the whole text exactly. Any other text, an empty marker or one that
  // cannot be read counts as not saying "installed".
  const bool saysInstalled = status.marker.exists && status.markerLine == kMarkerInstalled;
  const bool menu = status.Menu();
  const FileLook& keptConfig = status.keptConfig;
  const FileLook& keptAutoexec = status.keptAutoexec;

  for (const auto& [name, error] : status.unreadable) {
    mend("unreadable-boot-file",
         name + " cannot be read (DOS error " + std::to_string(ErrorNumber(error)) +
             "), so Install and Uninstall would stop at it",
         "let this user read " + drive + name);
  }
  // MSDOS.SYS missing while its rewrite is there needs only the rename that puts the rewrite in
  // place, and then its attributes back.
  if (!status.msdos.exists && status.newSys.exists) {
    mend("msdos-sys-missing", n.msdosSys + " is missing, its rewrite is there as " + n.newSys,
         "REN " + drive + n.newSys + " " + n.msdosSys + ", then ATTRIB +R +H +S " + drive +
             n.msdosSys);
  }
  // The chain compares three things: what the marker says, whether the menu is there, and which
  // kept files exist. At most one branch is taken. The two regular states pass through untouched:
  // marker, menu and both kept files, or none of them.
  if (saysInstalled && !menu && !keptConfig.exists && !keptAutoexec.exists) {
    mend("marker-without-menu",
         "the marker says \"" + std::string(kMarkerInstalled) +
             "\" but the start-up menu is not there, so Uninstall would erase your own " +
             n.configSys + " and " + n.autoexecBat,
         "ATTRIB -R -H -S " + drive + n.marker + ", then DEL " + drive + n.marker +
             "; the next run's first-use question (answer 1) makes it anew");
  } else if (!saysInstalled && menu && keptConfig.exists && keptAutoexec.exists) {
    mend(
        "menu-without-marker",
        "the start-up menu is installed but the marker " +
            std::string(status.marker.exists ? "says \"" + status.markerLine + "\""
                                             : "is missing") +
            ", so Uninstall cannot run and Install would wrap the menu in another one",
        std::string(status.marker.exists ? "ATTRIB -R -H -S " + drive + n.marker + ", then " : "") +
            "ECHO " + std::string(kMarkerInstalled) + ">" + drive + n.marker);
  } else if (!saysInstalled && !menu && (keptConfig.exists || keptAutoexec.exists)) {
    // The tuples hold pointers because std::tuple would otherwise copy the names and file looks.
    // Each kept file is judged by itself, so this branch can add two mends.
    for (auto [keptName, keptFile, bootName, bootFile] :
         {std::tuple{&n.keptConfig, &keptConfig, &n.configSys, &status.config},
          std::tuple{&n.keptAutoexec, &keptAutoexec, &n.autoexecBat, &status.autoexec}}) {
      if (!keptFile->exists) continue;
      // The step depends on which copy is left: with CONFIG.SYS gone its kept copy is the only one
      // and is moved back, but with both there the user has to compare before anything is erased.
      if (!bootFile->exists) {
        mend("only-kept-copy", *bootName + " exists only as its kept copy " + *keptName,
             "MOVE " + drive + *keptName + " " + drive + *bootName);
      } else {
        mend("stale-kept-file",
             "a kept " + *keptName + " from an earlier run lies beside " + *bootName +
                 ", so Install's MOVE would fail",
             "compare it with " + *bootName + ", then DEL " + drive + *keptName);
      }
    }
  } else if (saysInstalled && menu && (!keptConfig.exists || !keptAutoexec.exists)) {
    const std::string& missing = !keptConfig.exists ? n.keptConfig : n.keptAutoexec;
    mend("kept-file-missing",
         "the kept " + missing +
             " is missing, so Uninstall would leave the drive without a boot file",
         "put a copy of your own " + (!keptConfig.exists ? n.configSys : n.autoexecBat) +
             " there as " + drive + missing + " before Uninstall");
  } else if (!menu && (status.menuConfig || status.menuAutoexec)) {
    // Reached only when no branch above fits. The file that is the menu's is named, and its own
    // kept counterpart is offered as the source for putting it back.
    const std::string& half = status.menuConfig ? n.configSys : n.autoexecBat;
    mend("half-menu", half + " is the start-up menu's but the rest is not installed",
         "replace " + half + " with your own (kept as " +
             (status.menuConfig ? n.keptConfig : n.keptAutoexec) + " if it is there)");
  }
  const std::vector<std::string>& bootGui = status.msdosText.bootGui;
  // With the menu installed BootGUI=0 is as it should be, so only a drive without the menu is
  // judged. One line is enough, and the 0 may stand anywhere in its value, so blanks around it do
  // not hide it.
  if (status.msdos.exists && !menu &&
      std::any_of(bootGui.begin(), bootGui.end(),
                  [](const std::string& v) { return v.find('0') != std::string::npos; })) {
    mend("boot-gui-off",
         n.msdosSys + " says BootGUI=0 without the start-up menu, so Windows 95 starts at a prompt",
         "ATTRIB -R -H -S " + drive + n.msdosSys +
             ", change BootGUI=0 to BootGUI=1 in it, then ATTRIB +R +H +S " + drive + n.msdosSys);
  }
  // Uninstall moves the kept files back over the menu's, which it erases:
  // a read-only one ends the run there.
  if (saysInstalled && menu) {
    for (auto [bootName, bootFile, keptFile] :
         {std::tuple{&n.configSys, &status.config, &keptConfig},
          std::tuple{&n.autoexecBat, &status.autoexec, &keptAutoexec}}) {
      // Only a file with a kept copy is looked at, as only that one would be moved over. This
      // stands outside the chain above, so it can add to a mend from there.
      if (keptFile->exists && (bootFile->attributes & kAttrReadOnly)) {
        mend("read-only-boot-file",
             *bootName + " is read-only, so Uninstall would stop with DOS error 5",
             "ATTRIB -R " + drive + *bootName);
      }
    }
  }
}

/// A drive that nothing can change: Install and Uninstall cannot even start.
void JudgeMedium(DriveStatus& status) {
  // The final `true` marks the mend as host text, so that MendsText escapes the path by the host's
  // rules and not as DOS text.
  if (status.readOnlyMedium) {
    // The step names the PATH, so it is host text.
    status.mends.push_back(
        {"read-only-medium",
         "the drive is read-only (a write-protected disk, or an image or folder this user may "
         "not write), so Install and Uninstall could change nothing",
         "make " + (status.path.empty() ? std::string("it") : status.path) +
             " writable for this user (or the floppy's write-protect tab open)",
         true});
  }
}

/// The DOS programs that Install and Uninstall start, and without which
/// neither gets past its first step.
void JudgePrograms(DriveStatus& status) {
  for (const Program& program : status.programs) {
    if (program.found == DosError::kNone) continue;
    // LookAtDrive's list holds just two kinds of failure, so this one question also settles the
    // DOS error: 3 for a missing path, 2 for a missing file.
    const bool folderMissing = program.found == DosError::kPathNotFound;
    // The step splits the path at its last backslash: "C:\WINDOWS\COMMAND\MOVE.EXE" becomes "copy
    // MOVE.EXE ... into C:\WINDOWS\COMMAND". When no WinDir= named the folder, it may be the
    // default that is wrong, so the step offers that way out too.
    status.mends.push_back(
        {"program-missing",
         program.path + " is missing" + (folderMissing ? " (and its folder)" : "") +
             ", so Install and Uninstall would stop at their first step with DOS error " +
             (folderMissing ? "3" : "2"),
         "copy " + program.path.substr(program.path.rfind('\\') + 1) +
             " from the Windows 95 disk into " + program.path.substr(0, program.path.rfind('\\')) +
             (status.windowsFolderNamed
                  ? ""
                  : ", or give " + Shown().msdosSys + " the WinDir= line of its Windows folder")});
  }
}

/// The room that Install (or, on an installed drive, Uninstall) makes sure of
/// before its first change, asked of the drive as the procedure asks it.
void JudgeRoom(Volume& volume, DriveStatus& status) {
  FreeSpace room;
  // A read-only drive already has its mend from JudgeMedium, and a drive that cannot tell its free
  // space is not judged on it.
  if (status.readOnlyMedium || volume.GetFreeSpace(room) != DosError::kNone) return;
  // Only the procedure that could come next is measured: with the marker saying "installed",
  // Install would refuse anyway.
  const bool uninstall = status.marker.exists && status.markerLine == kMarkerInstalled;
  // A missing file is passed as nullopt and not as size 0, so that the reckoning can tell it from
  // an empty file.
  const RoomNeeded needed =
      uninstall ? UninstallRoomNeeded(status.msdos.size)
                : InstallRoomNeeded(
                      status.msdos.size,
                      status.autoexec.exists ? std::optional(status.autoexec.size) : std::nullopt,
                      status.config.exists ? std::optional(status.config.size) : std::nullopt);
  const std::string procedure = uninstall ? "Uninstall" : "Install";
  const std::uint64_t bytes = BytesNeeded(room, needed);
  // The test also keeps the unsigned subtraction below from wrapping round: with 1000 bytes free
  // and 5000 needed, the step asks for 4000 more.
  if (room.bytes < bytes) {
    status.mends.push_back(
        {"no-room",
         "the drive has " + std::to_string(room.bytes) + " bytes free, and " + procedure +
             " needs " + std::to_string(bytes) + ", so it would stop before its first change",
         "make " + std::to_string(bytes - room.bytes) + " bytes more room on " + status.Drive()});
  }
  // A root folder without a fixed size reports kUnlimited and is passed over. Names are counted
  // apart from bytes, since a drive with plenty of free bytes can still have a full root folder;
  // both mends may appear together.
  if (room.rootEntries != FreeSpace::kUnlimited && room.rootEntries < needed.rootEntries) {
    status.mends.push_back(
        {"root-folder-full",
         "the root folder has room for " + std::to_string(room.rootEntries) + " more names, and " +
             procedure + " needs " + std::to_string(needed.rootEntries),
         "move or erase files in " + status.Drive() + " to make room in the root folder"});
  }
}

/// What the procedure would do, in words: Install refuses an installed
/// menu, Uninstall one that is not installed.
std::string VerdictText(Verdict verdict, bool install) {
  // Only the refusal depends on which procedure is asked about. kNone gives an empty text.
  switch (verdict) {
    case Verdict::kWorks:
      return "would work";
    case Verdict::kWorksAfterFirstUse:
      return "would work once the first-use question (answer 1) has made the marker";
    case Verdict::kRefuses:
      return install ? "would refuse, the start-up menu is installed"
                     : "would refuse, the start-up menu is not installed";
    case Verdict::kBlocked:
      return "not until the drive is mended";
    case Verdict::kNone:
      break;
  }
  return "";
}

// Must run after all the other Judge functions: a single mend blocks both procedures, whatever the
// marker says.
void JudgeProcedures(DriveStatus& status) {
  const bool saysNotInstalled = status.marker.exists && status.markerLine == kMarkerNotInstalled;
  const bool saysInstalled = status.marker.exists && status.markerLine == kMarkerInstalled;
  if (!status.mends.empty()) {
    status.installVerdict = status.uninstallVerdict = Verdict::kBlocked;
  } else {
    // The missing marker is asked about first, as it has a verdict of its own. On a sound drive a
    // marker that says "installed" makes Install refuse and Uninstall work, and one that says "not
    // installed" the reverse.
    status.installVerdict = !status.marker.exists ? Verdict::kWorksAfterFirstUse
                            : saysInstalled       ? Verdict::kRefuses
                                                  : Verdict::kWorks;
    status.uninstallVerdict =
        saysNotInstalled || !status.marker.exists ? Verdict::kRefuses : Verdict::kWorks;
  }
  status.install = VerdictText(status.installVerdict, true);
  status.uninstall = VerdictText(status.uninstallVerdict, false);
}

std::string MenuText(const DriveStatus& status) {
  if (status.Menu()) {
    // Either writer's output says Windows 3.1 is on the menu; the AUTOEXEC.BAT
    // says where from.
    const bool win31 = status.win31Dir || status.configOffersWin31;
    // With both Windows versions this reads "installed, Windows 95, Windows 3.1 from C:\WIN31 and
    // DOS". The "from" part is left out when only CONFIG.SYS tells of Windows 3.1.
    return std::string("installed, Windows 95") +
           (win31 ? ", Windows 3.1" + (status.win31Dir ? " from " + *status.win31Dir : "") : "") +
           " and DOS";
  }
  if (status.menuConfig || status.menuAutoexec) {
    const ShownNames& n = Shown();
    return "half there (" + (status.menuConfig ? n.configSys : n.autoexecBat) + " is the menu's, " +
           (status.menuConfig ? n.autoexecBat : n.configSys) + " is not)";
  }
  return "not installed";
}

std::string BootFileText(const FileLook& file, bool menuFile) {
  if (!file.exists) return "missing";
  return std::string(menuFile ? "the start-up menu's" : "the user's own") + ", " +
         std::to_string(file.size) + " bytes";
}

/// The report's lines of what needs mending, escaped as their text is.
std::string MendsText(const std::vector<Mend>& mends) {
  std::string text = "  needs attention:\n";
  for (const Mend& mend : mends) {
    // The mend itself says which escaping fits. A host text may have line breaks, which are split
    // off first so that each line gets its own indent; a DOS text is written as one line.
    if (mend.hostText) {
      // A checker's words may take several lines.
      for (const std::string& line : Lines(mend.wrong)) {
        text += "    " + PrintableHostText(line) + "\n";
      }
      text += "      mend: " + PrintableHostText(mend.step) + "\n";
    } else {
      text += "    " + PrintableDosText(mend.wrong) +
              "\n      mend: " + PrintableDosText(mend.step) + "\n";
    }
  }
  return text;
}

std::string Text(const DriveStatus& status) {
  const ShownNames& n = Shown();
  std::vector<std::string> lines;
  auto line = [&](const std::string& text) { lines.push_back(text); };
  line("start-up menu: " + MenuText(status));
  if (status.msdos.exists) {
    const std::string bootGui = Joined(status.msdosText.bootGui, "(no such line)");
    line(n.msdosSys + ": BootGUI=" + bootGui + ", " +
         Joined(AttributeWords(status.msdos.attributes), "no attributes"));
  } else {
    line(n.msdosSys + ": missing");
  }
  // The rewrite is mentioned only when it exists, unlike the other boot files, for which "missing"
  // is news.
  if (status.newSys.exists) {
    line(n.newSys + ": there, " +
         Joined(AttributeWords(status.newSys.attributes), "no attributes"));
  }
  line(status.marker.exists ? "marker " + n.marker + ": \"" + status.markerLine + "\", " +
                                  Joined(AttributeWords(status.marker.attributes), "no attributes")
                            : "marker " + n.marker + ": missing");
  line(n.configSys + ": " + BootFileText(status.config, status.menuConfig));
  line(n.autoexecBat + ": " + BootFileText(status.autoexec, status.menuAutoexec));
  std::string kept;
  if (status.keptConfig.exists) kept += n.keptConfig + " (the previous " + n.configSys + ")";
  if (status.keptAutoexec.exists) {
    kept += (kept.empty() ? "" : ", ") + n.keptAutoexec + " (the previous " + n.autoexecBat + ")";
  }
  line("kept files: " + (kept.empty() ? std::string("none") : kept));
  line("Windows folder: " + status.windowsFolder +
       (status.windowsFolderNamed ? " (WinDir= of " + n.msdosSys + ")"
                                  : " (" + n.msdosSys + " names none)"));
  if (status.readOnlyMedium) line("medium: read-only");
  if (!status.mediumNote.empty()) line("medium: " + status.mediumNote);
  // Any mend gives both procedures the same verdict, so one line speaks for the two.
  if (!status.mends.empty()) {
    line("Install and Uninstall: " + status.install);
  } else {
    line("Install: " + status.install);
    line("Uninstall: " + status.uninstall);
  }

  // Each line holds what the drive's files say, and so goes out escaped.
  std::string text = std::string(1, status.letter) + ": " + PrintableHostText(status.path) + "\n";
  // The mends are added after this loop and not through `lines`, because MendsText has escaped
  // them already and a second pass could change them.
  for (const std::string& each : lines) text += "  " + PrintableDosText(each) + "\n";
  if (status.mends.empty()) return text + "  sound\n";
  return text + MendsText(status.mends);
}

// A drive is worth a report with MSDOS.SYS, with its rewrite alone, or with just a journal. The
// last two matter after a procedure was stopped halfway, when MSDOS.SYS itself may be gone.
bool HasSomethingToReport(Volume& volume) {
  std::uint8_t ignored = 0;
  return volume.GetAttributes(InRoot(kMsdosSysFile), ignored) == DosError::kNone ||
         volume.GetAttributes(InRoot(kNewSysFile), ignored) == DosError::kNone ||
         InspectJournal(volume, ProcedureFiles()).kind != JournalFinding::Kind::kNone;
}

/// A drive whose file system is damaged, `damage` says how: nothing more is
/// read from it, since what mtools reads may be wrong; no run will change it.
DriveStatus DamagedDrive(char letter, const std::string& path, const std::string& damage) {
  DriveStatus status;
  status.letter = letter;
  status.path = path;
  status.looked = Looked::kDamaged;
  // The checker's words name what it found on the disk.
  status.mends.push_back({"damaged-file-system", damage,
                          "repair it (ScanDisk on the PC, or fsck.fat -a on a copy of it); until "
                          "then kestrobel refuses it",
                          true});
  // JudgeProcedures is not run for such a drive, so the verdicts are set here, to match the one
  // mend above.
  status.installVerdict = status.uninstallVerdict = Verdict::kBlocked;
  status.install = VerdictText(status.installVerdict, true);
  status.uninstall = VerdictText(status.uninstallVerdict, false);
  return status;
}

/// Everything there is to say about the drive `letter`, seen as a procedure
/// sees it: through the journal, which keeps room for itself.
DriveStatus LookAtDrive(char letter, const std::string& path, JournalVolume& journaled) {
  // The facts and the journal are read from the volume underneath; only JudgeRoom asks through the
  // journal, whose own room then counts as taken.
  Volume& volume = journaled.inner();
  DriveStatus status;
  status.letter = letter;
  status.path = path;
  // All the judging below works on what this stores in `status`, so it has to come first.
  LookAtFiles(volume, status);
  const JournalFinding journal = InspectJournal(volume, ProcedureFiles());
  JudgeJournal(journal, status);
  // Any journal, even an untrusted one, leaves its own mend as the only one: the files may be
  // halfway through a change, and advice drawn from them could mislead.
  if (journal.kind == JournalFinding::Kind::kNone) {
    JudgeMedium(status);
    JudgeBootFiles(status);
    JudgePrograms(status);
    JudgeRoom(journaled, status);
  }
  JudgeProcedures(status);
  return status;
}

}  // namespace

// Takes the volumes over and goes through them in the order of their letters. Every drive ends up
// in `drives` and so in the JSON, while the text leaves out those with nothing to report.
StatusReport ReportStatus(std::map<char, std::unique_ptr<Volume>> volumes,
                          const std::map<char, std::filesystem::path>& paths,
                          const std::map<char, std::string>& damaged) {
  StatusReport report;
  std::vector<DriveStatus> drives;
  for (auto& [letter, held] : volumes) {
    auto named = paths.find(letter);
    const std::string path = named == paths.end() ? std::string() : named->second.string();
    // Damage is asked about before anything is read, so that neither the journal nor a boot file
    // of such a drive is touched.
    if (auto damage = damaged.find(letter); damage != damaged.end()) {
      drives.push_back(DamagedDrive(letter, path, damage->second));
      report.text += std::string(1, letter) + ": " + PrintableHostText(path) + "\n" +
                     MendsText(drives.back().mends);
      report.needsAttention = true;
      continue;
    }
    // The volume moves into the journal's wrapper, which lives for this one turn of the loop;
    // `held` is empty from here on.
    JournalVolume journaled(std::move(held));
    if (!HasSomethingToReport(journaled.inner())) {
      // Only the JSON names it, so that a script learns of every drive it gave.
      DriveStatus none;
      none.letter = letter;
      none.path = path;
      none.looked = Looked::kNoMsdosSys;
      drives.push_back(none);
      continue;
    }
    drives.push_back(LookAtDrive(letter, path, journaled));
    report.text += Text(drives.back());
    if (!drives.back().mends.empty()) report.needsAttention = true;
  }
  // Each damaged or examined drive has added text, so an empty text means that none was found.
  // That counts as needing attention, where a sound drive would not.
  if (report.text.empty()) {
    report.text = "no drive with an " + Shown().msdosSys + "\n";
    report.needsAttention = true;
  }
  report.json = StatusJson(drives);
  return report;
}

// The JSON is made from an empty list of drives by the same function as a real report, and the
// last value sets needsAttention.
StatusReport NoDemoMachineStatus(const std::filesystem::path& dir) {
  return {"no demonstration machine in " + PrintableHostText(dir.string()) + "\n", StatusJson({}),
          true};
}

}  // namespace kestrobel
