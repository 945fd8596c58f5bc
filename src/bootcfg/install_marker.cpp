#include "bootcfg/install_marker.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/short_string.h"
#include "bootcfg/boot_file_names.h"
#include "bootcfg/file_compare.h"
#include "bootcfg/files.h"
#include "bootcfg/marker_name.h"
#include "bootcfg/run_tool.h"
#include "bootcfg/start_failure_report.h"
#include "bootcfg/users_file.h"

namespace kestrobel {

namespace {

/// Writes "Not Installed" into the marker so that it is whole or absent at
/// every instant, whenever the run stops: the text goes into NEW.sys first,
/// which then takes the marker's place in one step.
void WriteMarker(Session& session, char bootDrive) {
  Files files(session.disk, session.console);
  const std::string marker = MarkerName(bootDrive);
  const std::string scratch = BootFileNames(bootDrive).newSys;
  // Beside a user's NEW.SYS kept aside by a run stopped here, a NEW.sys
  // that holds no more than the marker's text is that run's own.
  UsersFile usersNewSys(session.disk, files, scratch, [](Files& f, const std::string& name) {
    return FileHolds(f, name, "") || FileHolds(f, name, kMarkerNotInstalled);
  });
  // At an early end NEW.sys goes again (and the user's gets its name back).
  struct Scratch {
    Disk& disk;
    const std::string& name;
    FileHandle open = -1;
    bool done = false;
    ~Scratch() {
      if (done) return;
      if (open >= 0) disk.Close(open);
      std::string stored;
      if (disk.Find(name, stored) == DosError::kNone) disk.Erase(name);
    }
  } written{session.disk, scratch};
  written.open = files.Create(scratch);
  files.Write(written.open, kMarkerNotInstalled);
  files.Close(std::exchange(written.open, -1));
  if (!files.Exists(marker)) {
    files.Rename(scratch, marker);
  } else if (DosError e = session.disk.Replace(scratch, marker); e != DosError::kInvalidFunction) {
    files.Check(e);
  } else {
    // A drive that cannot replace in one step: the marker is absent for a
    // moment, never part-written.
    files.Erase(marker);
    files.Rename(scratch, marker);
  }
  written.done = true;
  usersNewSys.PutBack(files);
}

}  // namespace

void FirstUseQuestion(Session& session, std::string commandDir, char bootDrive,
                      char /*floppyDrive*/) {
  Console& console = session.console;
  std::uint8_t answer = '0';
  while (answer != '1' && answer != '2') {
    console.ClearScreen();
    console.MoveTo(5, 9);
    console.SetColour(14);
    console.WriteText("Is this the first time using this software for this particular computer?");
    console.MoveTo(9, 12);
    console.SetColour(12);
    console.WriteText("1");
    console.MoveTo(10, 12);
    console.SetColour(7);
    console.WriteText(") Yes, this is the first time for this particular computer.");
    console.MoveTo(9, 14);
    console.SetColour(12);
    console.WriteText("2");
    console.MoveTo(10, 14);
    console.SetColour(7);
    console.WriteText(") No, this is not the first time for this particular computer.");
    console.MoveTo(37, 16);
    console.SetColour(13);
    console.WriteText("--> ");
    console.SetColour(15);
    answer = Console::UpCaseChar(console.ReadKeyChar());
    console.SkipLine();

    if (answer == '1') {
      WriteMarker(session, bootDrive);

      // Two blanks after +h: the tail is handed over as it stands.
      RunTool(session, CutString(commandDir + "\\Attrib.exe "),
              CutString(" +r +h  " + MarkerName(bootDrive)));
      if (session.state.StartError != 0) {
        StartFailureReport(session, bootDrive, MarkerAfterFailure::kErase);
        return;
      }
    }
  }
}

}  // namespace kestrobel
