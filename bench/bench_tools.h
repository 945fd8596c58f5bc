// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

// What the benchmarks share: the tools they run, and the Install they time.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/run_program.h"
#include "bootcfg/install.h"
#include "bootcfg/session.h"
#include "console/console.h"
#include "console/null_display.h"
#include "console/run_end.h"
#include "dos/disk.h"
#include "dos/drive_journals.h"
#include "dos/journal_volume.h"
#include "dos/procedure_journal.h"
#include "drives/folder_volume.h"
#include "host/key_script.h"
#include "programs/dos_program_starter.h"
#include "run/journaled.h"

namespace kestrobel::bench {

/// The environment of the tools a benchmark runs: the PATH, nothing more.
inline std::vector<std::string> Environment() {
  return {"PATH=" + CallersPath()};
}

/// Runs a tool; false, with what it said on standard error, when it fails.
inline bool Must(const std::vector<std::string>& argv) {
  ProgramResult result = RunProgram(argv, Environment());
  if (result.status != 0) {
    std::fprintf(stderr, "%s failed (%d): %s", argv[0].c_str(), result.status,
                 result.errors.c_str());
  }
  return result.status == 0;
}

inline void WriteHostFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

/// Writes a file's data out to the disk that holds it, so that a timed run
/// after it pays for its own writes only.
inline bool MakeDurable(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  bool done = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!done) std::fprintf(stderr, "cannot write %s out to its disk\n", file.c_str());
  return done;
}

/// The root files of a Windows 95 boot drive in use, at their real sizes:
/// MSDOS.SYS with its padding comments, short CONFIG.SYS and AUTOEXEC.BAT,
/// and the marker of a drive without the menu.
inline std::map<std::string, std::string> RealBootFiles() {
  std::string msdos =
      "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\nHostWinBootDrv=C"
      "\r\n\r\n[Options]\r\nBootMulti=1\r\nBootGUI=1\r\nNetwork=0\r\n";
  for (int i = 0; i < 18; ++i) msdos += ";" + std::string(68, 'x') + "\r\n";
  return {{"MSDOS.SYS", msdos},
          {"CONFIG.SYS", "DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\nDOS=HIGH,UMB\r\nFILES=40\r\n"},
          {"AUTOEXEC.BAT", "@ECHO OFF\r\nPROMPT $p$g\r\nSET TEMP=C:\\WINDOWS\\TEMP\r\n"},
          {"CHECKUP.$$1", "Not Installed"}};
}

/// The tools Install starts from C:\WINDOWS\COMMAND, and the programs of
/// the setup floppy.
inline const char* const kCommandTools[] = {"ATTRIB.EXE", "MOVE.EXE", "XCOPY.EXE"};
inline const char* const kFloppyPrograms[] = {"INTRO.EXE", "GLAVO.EXE", "PRUNEK.EXE",
                                              "UPGRADE.EXE"};

/// The keys of whole runs of the program on a boot drive C: with Windows 3.x
/// in C:\WIN31: up to the main menu (continue, the pause, boot drive C,
/// floppy A, Windows 95 in C:\WINDOWS, confirmed, a key for the intro, not
/// the first use), then Install (or Uninstall) and Quit.
inline constexpr const char* kInstallRunKeys = "c\n\n1\n1\n1\ny\nx2\n1\n1\nC:\\WIN31\ng5\n";
inline constexpr const char* kUninstallRunKeys = "c\n\n1\n1\n1\ny\nx2\n2\np5\n";

/// The time of a whole run of `argv` in ms; -1, with what it said on
/// standard error, when it ends with a status above `worstStatus`.
inline double TimedRunMs(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, int worstStatus = 0) {
  const auto start = std::chrono::steady_clock::now();
  ProgramResult result = RunProgram(argv, environment);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (result.status < 0 || result.status > worstStatus) {
    std::fprintf(stderr, "%s ended with %d: %s%s", argv[0].c_str(), result.status,
                 result.errors.c_str(), result.output.c_str());
    return -1;
  }
  return ms;
}

/// The median of `values`; 0 for none.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// The drives Install runs on: C: is `boot`, behind its undo journal (held
/// in `journals`) when `journaled`; A: is the setup floppy, a host folder.
inline std::map<char, std::unique_ptr<Volume>> InstallDrives(std::unique_ptr<Volume> boot,
                                                             const std::filesystem::path& floppy,
                                                             bool journaled,
                                                             DriveJournals& journals) {
  std::map<char, std::unique_ptr<Volume>> volumes;
  if (journaled) {
    auto withJournal = std::make_unique<JournalVolume>(std::move(boot));
    journals.Add('C', *withJournal);
    boot = std::move(withJournal);
  }
  volumes['C'] = std::move(boot);
  volumes['A'] = std::make_unique<FolderVolume>(floppy);
  return volumes;
}

/// Install from its first step to its last on `disk` (boot drive C:, setup
/// floppy A:), with Windows 3.x in C:\WIN31 and a key for GLAVO. With a
/// `journal`, Install is begun and kept in it as the main menu does (and
/// undone when it ends early). 0 when it installed; otherwise the exit code
/// it ended with, or 5 when the journal could not be kept, 3 when it changed
/// nothing; what went wrong on standard error.
inline int InstallWithWindows31(Disk& disk, ProcedureJournal* journal) {
  const std::string commandDir = "C:\\WINDOWS\\COMMAND";
  NullDisplay display;
  ScriptKeyboard keys(ParseKeyScript("1\nC:\\WIN31\n\n").keys);
  Console console(display, keys);
  DosProgramStarter starter(disk, console);
  RunState state;
  state.Answers = {'C', 'A', commandDir};
  Session session{console, disk, starter, state, journal};
  try {
    if (!Journaled(session, "Install",
                   [&] { Install(session, commandDir, 'C', 'A', state.Win31Dir); })) {
      std::fprintf(stderr, "Install could not keep its journal\n");
      return 5;
    }
  } catch (const RunEnd& end) {
    std::fprintf(stderr, "Install ended with %d: %s%s\n", end.exitCode, end.standardOutput.c_str(),
                 end.standardError.c_str());
    return end.exitCode;
  }
  if (journal) {
    if (std::string problem = journal->TakeMessages(); !problem.empty()) {
      std::fprintf(stderr, "keeping Install: %s", problem.c_str());
      return 5;
    }
  }
  return state.ChangeCount == 1 ? 0 : 3;
}

}  // namespace kestrobel::bench
