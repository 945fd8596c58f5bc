// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/install.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/short_string.h"
#include "bootcfg/autoexec_writer.h"
#include "bootcfg/boot_drive_checks.h"
#include "bootcfg/boot_file_names.h"
#include "bootcfg/boot_gui_switch.h"
#include "bootcfg/config_sys_writer.h"
#include "bootcfg/files.h"
#include "bootcfg/install_marker.h"
#include "bootcfg/marker_name.h"
#include "bootcfg/procedure_room.h"
#include "bootcfg/procedure_screens.h"
#include "bootcfg/run_tool.h"
#include "bootcfg/start_failure_report.h"

namespace kestrobel {

namespace {

/// The room Install needs, for the boot files the drive has.
RoomNeeded InstallRoom(FilesStoppingOnError& files, const BootFileNames& names) {
  const std::uint64_t msdos = files.Size(names.msdosSys).value_or(0);
  return InstallRoomNeeded(msdos, files.Size(names.autoexecBat), files.Size(names.configSys));
}

char AskSystems(Console& console) {
  console.ClearScreen();
  char answer = '0';
  while (answer != '1' && answer != '2') {
    console.MoveTo(26, 9);
    console.SetColour(14);
    console.WriteText("What do your hard drive have?");
    console.MoveTo(27, 12);
    console.SetColour(12);
    console.WriteText("1");
    console.MoveTo(28, 12);
    console.SetColour(7);
    console.WriteText(") Windows 95 & Windows 3.x");
    console.MoveTo(27, 14);
    console.SetColour(12);
    console.WriteText("2");
    console.MoveTo(28, 14);
    console.SetColour(7);
    console.WriteText(") Only Windows 95");
    console.MoveTo(37, 16);
    console.SetColour(13);
    console.WriteText("--> ");
    console.SetColour(15);
    answer = static_cast<char>(console.ReadKeyChar());
    console.SkipLine();
  }
  return answer;
}

using Change = ProcedureJournal::Change;

/// The moves that keep the boot files.
std::vector<Change> KeepingChanges(const BootFileNames& names) {
  return {{Change::Kind::kRename, names.autoexecBat, names.keptAutoexec},
          {Change::Kind::kRename, names.configSys, names.keptConfig}};
}

/// The new boot files, and the marker written anew.
std::vector<Change> NewFileChanges(const BootFileNames& names, const std::string& marker) {
  return {{Change::Kind::kNew, names.configSys},
          {Change::Kind::kNew, names.autoexecBat},
          {Change::Kind::kErase, marker}};
}

/// Every change Install makes, in its order.
std::vector<Change> InstallChanges(const BootFileNames& names, const std::string& marker,
                                   char bootDrive) {
  std::vector<Change> all = {{Change::Kind::kAttributes, marker}};
  for (const auto& part :
       {BootGuiChanges(bootDrive), KeepingChanges(names), NewFileChanges(names, marker)}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

std::string AskWin31Dir(Console& console) {
  console.ClearScreen();
  console.MoveTo(13, 11);
  console.SetColour(14);
  console.WriteText("Where is the Windows 3.x directory? (eg: C:\\WIN31, etc.");
  console.MoveTo(37, 13);
  console.SetColour(13);
  console.WriteText("--> ");
  console.MoveTo(41, 13);
  console.SetColour(15);
  std::string dir = console.ReadLineText(kMaxString);
  console.SkipLine();
  return dir;
}

}  // namespace

void Install(Session& session, std::string commandDir, char bootDrive, char floppyDrive,
             std::string win31Dir) {
  Console& console = session.console;
  RunState& state = session.state;
  FilesStoppingOnError files(session.disk, console);
  const std::string attrib = CutString(commandDir + "\\Attrib.exe ");
  const std::string move = CutString(commandDir + "\\Move.EXE ");
  const std::string marker = MarkerName(bootDrive);
  // Install writes the marker's name with a small u; names ignore case.
  const std::string markerAsOpened = std::string(1, bootDrive) + ":\\Checkup.$$1";
  const BootFileNames names(bootDrive);

  // The journal takes all of Install's changes ahead in one go; each step
  // expects its own again, which writes nothing when they are as foreseen.
  ExpectChanges(session, InstallChanges(names, markerAsOpened, bootDrive));

  // Unprotect the marker.
  if (!UnprotectMarker(session, attrib, " -r -h ", bootDrive)) return;

  // Read the marker.
  FileHandle markerFile = files.OpenRead(markerAsOpened);
  const std::string markerLine = files.ReadLine(markerFile, kMaxString);
  files.Close(markerFile);

  // Refuse a second install.
  if (markerLine == kMarkerInstalled) {
    ShowRefusal(session, true, 5,
                "You did install this software in the past,  Please \"Uninstall\" it first.");
    return;
  }

  // Before the first change: which boot files there are, that their kept
  // names are free, and that the drive has room for what is written.
  const bool hadAutoexec = files.Exists(names.autoexecBat);
  const bool hadConfig = files.Exists(names.configSys);
  for (const auto& [kept, boot] : {std::pair{names.keptAutoexec, names.autoexecBat},
                                   std::pair{names.keptConfig, names.configSys}}) {
    if (files.Exists(kept)) {
      ProcedureFaultReport(session,
                           {kept + " is in the way:", boot + " cannot be kept under that name."});
      return;
    }
  }
  if (!EnoughRoom(session, files, bootDrive, InstallRoom(files, names))) {
    return;
  }

  // BootGUI to 0, MSDOS.SYS unprotected around the rewrite.
  if (!SwitchBootGui(session, attrib, bootDrive, '1', '0')) return;

  if (hadAutoexec && hadConfig) ExpectChanges(session, KeepingChanges(names));

  // Keep AUTOEXEC.BAT.
  RunTool(session, move, CutString(names.autoexecBat + " " + names.keptAutoexec));
  if (state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kKeep);
    return;
  }
  if (!Moved(files, names.autoexecBat, names.keptAutoexec, hadAutoexec)) {
    ToolDidNotWork(session, names.autoexecBat + " was not moved to " + names.keptAutoexec + ".",
                   "MOVE");
    return;
  }
  // The writers write around a kept file; for a boot file the drive did not
  // have it is made up, and marked so that Uninstall gives back the absence.
  if (!hadAutoexec) MakeAbsenceRecord(files, names.keptAutoexec, kReadyAutoexec);

  // Keep CONFIG.SYS.
  RunTool(session, move, CutString(names.configSys + " " + names.keptConfig));
  if (state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kKeep);
    return;
  }
  if (!Moved(files, names.configSys, names.keptConfig, hadConfig)) {
    ToolDidNotWork(session, names.configSys + " was not moved to " + names.keptConfig + ".",
                   "MOVE");
    return;
  }
  if (!hadConfig) MakeAbsenceRecord(files, names.keptConfig, kReadyConfig);

  // Which systems, and where Windows 3.x lives.
  const char systemsAnswer = AskSystems(console);
  if (systemsAnswer == '1') win31Dir = AskWin31Dir(console);

  ExpectChanges(session, NewFileChanges(names, markerAsOpened));

  // The new boot files.
  ConfigSysWriter(session, bootDrive, systemsAnswer);
  AutoexecWriter(session, commandDir, bootDrive, systemsAnswer, win31Dir);

  // Record the install.
  markerFile = files.Create(markerAsOpened);
  files.Write(markerFile, kMarkerInstalled);
  files.Close(markerFile);
  OutcomeStands(session);
  state.ChangeCount = static_cast<std::int16_t>(state.ChangeCount + 1);

  // Closing display.
  console.ClearScreen();
  RunTool(session, CutString(std::string(1, floppyDrive) + ":\\GLAVO.EXE "), " ");
  if (state.StartError != 0) ShowCompleted(console, 24, "Installation has been completed.");

  // Protect the marker.
  RunTool(session, attrib, CutString(" +r +h " + marker));
  if (state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kErase);
  }
}

}  // namespace kestrobel
