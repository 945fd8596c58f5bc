#include "bootcfg/start_failure_report.h"

#include "bootcfg/files.h"
#include "bootcfg/marker_name.h"
#include "bootcfg/run_tool.h"

namespace kestrobel {

void StartFailureReport(Session& session, char bootDrive, MarkerAfterFailure marker,
                        BeepOnFailure beep) {
  Console& console = session.console;
  console.ClearScreen();
  if (marker == MarkerAfterFailure::kErase) {
    Files(session.disk, console).Erase(MarkerName(bootDrive));
  }
  if (beep == BeepOnFailure::kYes) console.Beep();
  ReportStartError(session);
  console.SkipLine();
}

}  // namespace kestrobel
