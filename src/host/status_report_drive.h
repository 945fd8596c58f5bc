// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_error.h"

namespace kestrobel::status_report {

struct FileLook {
  bool exists = false;
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
};

/// The root files' names as DOS shows them, for the report's words.
struct ShownNames {
  std::string msdosSys, newSys, marker, configSys, autoexecBat, keptConfig, keptAutoexec;
};
const ShownNames& Shown();

/// The words for DOS attributes: "read-only", "hidden", "system", "archive".
std::vector<std::string> AttributeWords(std::uint8_t attributes);

/// What MSDOS.SYS says: its BootGUI values, and the Windows folder it names.
struct MsdosSysText {
  std::vector<std::string> bootGui;
  std::optional<std::string> winDir;
  DosError read = DosError::kNone;  // what opening it met
};

/// A DOS program that Install and Uninstall start, and whether it is there.
struct Program {
  std::string path;                  // as DOS names it, "C:\WINDOWS\COMMAND\ATTRIB.EXE"
  DosError found = DosError::kNone;  // kFileNotFound, kPathNotFound, or none
};

/// One state that needs mending: `kind` names it for a script ("no-room"),
/// `wrong` and `step` say it in words. Their text is code page 437, as the
/// drive's files hold it, or host text (a PATH, what a checker said) when
/// `hostText`.
struct Mend {
  std::string kind;
  std::string wrong;
  std::string step;
  bool hostText = false;
};

/// How far --status got with a drive.
enum class Looked {
  kFully,       // it has an MSDOS.SYS (or a NEW.SYS or a journal)
  kNoMsdosSys,  // it has nothing of Windows 95 to report
  kDamaged,     // its file system is damaged: only that is said
};

/// What Install or Uninstall would do on the drive.
enum class Verdict { kNone, kWorks, kWorksAfterFirstUse, kRefuses, kBlocked };

/// Everything --status says about one drive.
struct DriveStatus {
  char letter = 0;
  std::string path;
  Looked looked = Looked::kFully;
  FileLook msdos, newSys, marker, config, autoexec, keptConfig, keptAutoexec;
  std::string markerLine;
  MsdosSysText msdosText;
  bool menuConfig = false;
  bool menuAutoexec = false;
  bool configOffersWin31 = false;
  std::optional<std::string> win31Dir;
  std::string windowsFolder;        // "C:\WINDOWS"
  bool windowsFolderNamed = false;  // by a WinDir= line
  std::vector<Program> programs;
  bool readOnlyMedium = false;
  std::string mediumNote;          // what the medium itself tells, as a dirty qcow2
  std::string install, uninstall;  // what each would do, in words
  Verdict installVerdict = Verdict::kNone, uninstallVerdict = Verdict::kNone;
  std::vector<Mend> mends;
  /// Boot files there that cannot be read, and what opening them met.
  std::vector<std::pair<std::string, DosError>> unreadable;

  bool Menu() const { return menuConfig && menuAutoexec; }
  std::string Drive() const { return std::string(1, letter) + ":\\"; }
};

}  // namespace kestrobel::status_report
