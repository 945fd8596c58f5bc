// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/uninstall.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/short_string.h"
#include "bootcfg/boot_drive_checks.h"
#include "bootcfg/boot_file_names.h"
#include "bootcfg/boot_gui_switch.h"
#include "bootcfg/files.h"
#include "bootcfg/install_marker.h"
#include "bootcfg/marker_name.h"
#include "bootcfg/procedure_room.h"
#include "bootcfg/procedure_screens.h"
#include "bootcfg/run_tool.h"
#include "bootcfg/start_failure_report.h"

namespace kestrobel {

namespace {

// The menu boot files make room for the kept ones before either move. A menu
// file goes only when its kept file is there to take its place: without the
// kept file the menu file holds the last copy of the user's own lines. An
// absent boot file needs no room made; a read-only one ends the run (5).
void MakeRoom(FilesStoppingOnError& files, const std::string& bootFile,
              const std::string& keptFile) {
  if (files.Exists(keptFile) && files.Exists(bootFile)) files.Erase(bootFile);
}

using Change = ProcedureJournal::Change;

/// The kept files back in the boot files' places.
std::vector<Change> GivingBackChanges(const BootFileNames& names) {
  return {{Change::Kind::kErase, names.autoexecBat},
          {Change::Kind::kErase, names.configSys},
          {Change::Kind::kRename, names.keptAutoexec, names.autoexecBat},
          {Change::Kind::kRename, names.keptConfig, names.configSys}};
}

/// Every change Uninstall makes, in its order, the marker written anew last.
std::vector<Change> UninstallChanges(const BootFileNames& names, const std::string& marker,
                                     char bootDrive) {
  std::vector<Change> all = {{Change::Kind::kAttributes, marker}};
  for (const auto& part : {BootGuiChanges(bootDrive), GivingBackChanges(names)}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  all.push_back({Change::Kind::kErase, marker});
  return all;
}

}  // namespace

void Uninstall(Session& session, std::string commandDir, char bootDrive, char floppyDrive) {
  Console& console = session.console;
  RunState& state = session.state;
  FilesStoppingOnError files(session.disk, console);
  const std::string attrib = CutString(commandDir + "\\Attrib.exe ");
  const std::string move = CutString(commandDir + "\\Move.EXE ");
  const std::string marker = MarkerName(bootDrive);
  const BootFileNames names(bootDrive);

  // The journal takes all of Uninstall's changes ahead in one go; each step
  // expects its own again, which writes nothing when they are as foreseen.
  ExpectChanges(session, UninstallChanges(names, marker, bootDrive));

  // Unprotect the marker.
  if (!UnprotectMarker(session, attrib, " -r -h -s ", bootDrive)) return;

  // Read the marker; refuse when nothing is installed.
  FileHandle markerFile = files.OpenRead(marker);
  const std::string markerLine = files.ReadLine(markerFile, kMaxString);
  files.Close(markerFile);
  if (markerLine == kMarkerNotInstalled) {
    // No clear: the message line covers the notice of the marker's ATTRIB.
    ShowRefusal(
        session, false, 1,
        "You did not install this software in the past, \"Uninstall\" cannot be completed.");
    return;
  }

  // Before the first change: which kept files there are, and room for NEW.sys.
  const bool keptAutoexec = files.Exists(names.keptAutoexec);
  const bool keptConfig = files.Exists(names.keptConfig);
  const RoomNeeded needed = UninstallRoomNeeded(files.Size(names.msdosSys).value_or(0));
  if (!EnoughRoom(session, files, bootDrive, needed)) return;

  // BootGUI back to 1, MSDOS.SYS unprotected around the rewrite.
  if (!SwitchBootGui(session, attrib, bootDrive, '0', '1')) return;

  if (keptAutoexec && keptConfig) ExpectChanges(session, GivingBackChanges(names));

  // Make room for the kept files: both menu files go before either move.
  MakeRoom(files, names.autoexecBat, names.keptAutoexec);
  MakeRoom(files, names.configSys, names.keptConfig);

  // The kept files become the boot files again.
  RunTool(session, move, CutString(names.keptAutoexec + " " + names.autoexecBat));
  if (state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kKeep);
    return;
  }
  if (keptAutoexec && !Moved(files, names.keptAutoexec, names.autoexecBat, true)) {
    ToolDidNotWork(session, names.keptAutoexec + " was not moved to " + names.autoexecBat + ".",
                   "MOVE");
    return;
  }
  RunTool(session, move, CutString(names.keptConfig + " " + names.configSys));
  if (state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kKeep);
    return;
  }
  if (keptConfig && !Moved(files, names.keptConfig, names.configSys, true)) {
    ToolDidNotWork(session, names.keptConfig + " was not moved to " + names.configSys + ".",
                   "MOVE");
    return;
  }
  // A kept file that Install made up for an absent boot file: the drive had
  // none, and has none again.
  if (keptAutoexec && IsAbsenceRecord(files, names.autoexecBat, kReadyAutoexec)) {
    files.Erase(names.autoexecBat);
  }
  if (keptConfig && IsAbsenceRecord(files, names.configSys, kReadyConfig)) {
    files.Erase(names.configSys);
  }

  // Record the uninstall.
  markerFile = files.Create(marker);
  files.Write(markerFile, kMarkerNotInstalled);
  files.Close(markerFile);
  OutcomeStands(session);
  state.ChangeCount = static_cast<std::int16_t>(state.ChangeCount - 1);

  // Closing program; without it, a completion screen and no protection.
  RunTool(session, CutString(std::string(1, floppyDrive) + ":\\PRUNEK.EXE "), " ");
  if (state.StartError != 0) {
    ShowCompleted(console, 25, "\"Uninstall\" has been completed.");
    return;
  }

  // Protect the marker.
  RunTool(session, attrib, CutString(" +r +h +s " + marker));
  if (state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kErase);
  }
}

}  // namespace kestrobel
