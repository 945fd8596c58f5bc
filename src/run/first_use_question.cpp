// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "run/first_use_question.h"

#include <cstdint>
#include <string>

#include "base/short_string.h"
#include "bootcfg/install_marker.h"
#include "bootcfg/marker_name.h"
#include "bootcfg/run_tool.h"
#include "bootcfg/start_failure_report.h"
#include "run/journaled.h"
#include "run/procedure_files.h"

namespace kestrobel {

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
      bool reported = false;
      const bool started = Journaled(session, kFirstUseProcedure, [&] {
        WriteNotInstalledMarker(session, bootDrive);
        OutcomeStands(session);

        // Two blanks after +h: the tail is handed over as it stands.
        RunTool(session, CutString(commandDir + "\\Attrib.exe "),
                CutString(" +r +h  " + MarkerName(bootDrive)));
        if (session.state.StartError != 0) {
          StartFailureReport(session, bootDrive, MarkerAfterFailure::kErase);
          reported = true;
        }
      });
      if (!started || reported) return;
    }
  }
}

}  // namespace kestrobel
