// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bootcfg/session.h"
#include "console/console.h"
#include "console/run_end.h"
#include "dos/drive_journals.h"
#include "dos/host_disk.h"
#include "dos/journal_volume.h"
#include "drives/folder_volume.h"
#include "programs/dos_program_starter.h"
#include "run/journaled.h"
#include "support/faulty_disk.h"
#include "support/memory_display.h"
#include "support/recording_starter.h"
#include "support/scripted_keyboard.h"
#include "support/temp_drives.h"

namespace kestrobel::test {

/// Each drive behind its undo journal, as a run has them.
inline std::map<char, std::unique_ptr<Volume>> WithJournals(
    std::map<char, std::unique_ptr<Volume>> volumes, DriveJournals& journals) {
  for (auto& [letter, volume] : volumes) {
    auto journaled = std::make_unique<JournalVolume>(std::move(volume));
    journals.Add(letter, *journaled);
    volume = std::move(journaled);
  }
  return volumes;
}

/// The whole system on temporary drives (A: and C: unless the test names
/// others), with scripted keys, an
/// in-memory display, a disk that can fail chosen operations and a starter
/// that records every start (and can fail chosen ones) before it runs the
/// program's stand-in.
struct SystemFixture {
  TempDrives drives;
  DriveJournals journals;
  HostDisk hostDisk{WithJournals(FolderVolumes(drives.Map()), journals)};
  FaultyDisk disk{hostDisk};
  ScriptedKeyboard keyboard;
  MemoryDisplay display;
  Console console{display, keyboard};
  DosProgramStarter programs{disk, console};
  RecordingStarter starter{&programs};
  RunState state;
  Session session{console, disk, starter, state, &journals};

  explicit SystemFixture(const std::string& letters = "AC") : drives(letters) {
    state.Answers.BootDrive = 'C';
    state.Answers.FloppyDrive = 'A';
    state.Answers.CommandDir = "C:\\WINDOWS\\COMMAND";
  }

  /// Puts the stand-in tools into C:\WINDOWS\COMMAND.
  void InstallTools() const {
    for (const char* tool : {"ATTRIB.EXE", "MOVE.EXE", "XCOPY.EXE"}) {
      drives.WriteFile('C', std::string("WINDOWS/COMMAND/") + tool, "MZ");
    }
  }

  /// Runs the procedure `name` of the main menu as the menu does, behind the
  /// boot drive's journal; returns the RunEnd it ended with, or nothing.
  std::optional<RunEnd> RunJournaled(const char* name, const std::function<void()>& procedure) {
    return Run([&] { Journaled(session, name, procedure); });
  }

  /// Runs `procedure`; returns the RunEnd it ended with, or nothing when it returned.
  std::optional<RunEnd> Run(const std::function<void()>& procedure) {
    try {
      procedure();
    } catch (const RunEnd& end) {
      return end;
    }
    return std::nullopt;
  }

  /// The screen as it is now.
  const Screen& screen() const { return console.screen(); }
};

}  // namespace kestrobel::test
