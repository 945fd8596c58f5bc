#include "bootcfg/boot_gui_switch.h"

#include <optional>

#include "base/short_string.h"
#include "bootcfg/boot_file_names.h"
#include "bootcfg/boot_gui_rewriter.h"
#include "bootcfg/files.h"
#include "bootcfg/run_tool.h"
#include "bootcfg/start_failure_report.h"
#include "dos/dos_name.h"

namespace kestrobel {

namespace {

constexpr std::uint8_t kProtection = kAttrReadOnly | kAttrHidden | kAttrSystem;

}  // namespace

std::string MsdosSysShown(char bootDrive) {
  return UpperDosName(InRootOf(bootDrive, kMsdosSysFile));
}

bool SwitchBootGui(Session& session, const std::string& attrib, char bootDrive, char from,
                   char to) {
  Files files(session.disk, session.console);
  const BootFileNames names(bootDrive);
  const std::string& msdosSys = names.msdosSys;
  FinishMsdosSysReplace(files, bootDrive);
  // A missing MSDOS.SYS is left to the rewriter, which stops at it.
  const std::optional<std::uint8_t> before = files.Attributes(msdosSys);

  using Change = ProcedureJournal::Change;
  ExpectChanges(session, {{Change::Kind::kAttributes, msdosSys},
                          {Change::Kind::kNew, names.newSys},
                          {Change::Kind::kErase, msdosSys},
                          {Change::Kind::kRename, names.newSys, msdosSys}});
  RunTool(session, attrib, CutString("-r -h -s " + msdosSys));
  if (session.state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kKeep);
    return false;
  }
  // The rewrite needs MSDOS.SYS unprotected: a read-only one cannot be replaced.
  if (const std::optional<std::uint8_t> now = files.Attributes(msdosSys);
      before && now && (*now & kProtection) != 0) {
    ProcedureFaultReport(session, {MsdosSysShown(bootDrive) + " is still protected:",
                                   "ATTRIB did not take its protection off."});
    return false;
  }

  BootGuiRewriter(session, bootDrive, from, to);

  RunTool(session, attrib, CutString("+r +h +s " + msdosSys));
  if (session.state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kKeep);
    return false;
  }
  if (const std::optional<std::uint8_t> now = files.Attributes(msdosSys);
      !now || (*now & kProtection) != kProtection) {
    ProcedureFaultReport(session, {MsdosSysShown(bootDrive) + " could not be protected again:",
                                   "ATTRIB did not make it read-only, hidden and system."});
    return false;
  }
  return true;
}

}  // namespace kestrobel
