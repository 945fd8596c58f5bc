#include "bootcfg/boot_gui_switch.h"

#include "base/short_string.h"
#include "bootcfg/boot_gui_rewriter.h"
#include "bootcfg/run_tool.h"
#include "bootcfg/start_failure_report.h"

namespace kestrobel {

bool SwitchBootGui(Session& session, const std::string& attrib, char bootDrive, char from,
                   char to) {
  const std::string msdosSys = std::string(1, bootDrive) + ":\\MSDOS.sys";
  RunTool(session, attrib, CutString("-r -h -s " + msdosSys));
  if (session.state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kKeep);
    return false;
  }
  BootGuiRewriter(session, bootDrive, from, to);
  RunTool(session, attrib, CutString("+r +h +s " + msdosSys));
  if (session.state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kKeep);
    return false;
  }
  return true;
}

}  // namespace kestrobel
