#pragma once

#include "bootcfg/session.h"

namespace kestrobel {

/// The whole run: setup questions, intro, first-use question, main menu, end.
/// Ends by throwing RunEnd (EndRun(0) at an orderly end).
[[noreturn]] void ProgramDriver(Session& session);

/// Starts the intro picture from the floppy.
void ShowIntro(Session& session, char floppyDrive);

/// The main menu, until Quit. Returns to the driver after Quit, except on the
/// reboot path, which ends the run itself.
void MainMenu(Session& session);

/// The answer to a wrong menu choice.
void InvalidEntry(Session& session);

}  // namespace kestrobel
