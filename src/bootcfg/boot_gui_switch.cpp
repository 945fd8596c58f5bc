// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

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

// Changes the digit in MSDOS.SYS between two ATTRIB runs, one that clears these three attributes
// and one that sets them again. After each run a failed start is handled first, then the file's
// attributes are read back to see whether ATTRIB did its work. Every failure seen here returns
// false at once, without undoing the earlier steps itself.
constexpr std::uint8_t kProtection = kAttrReadOnly | kAttrHidden | kAttrSystem;

/// The boot drive's MSDOS.SYS as the reports name it.
std::string MsdosSysShown(char bootDrive) {
  return UpperDosName(InRootOf(bootDrive, kMsdosSysFile));
}

}  // namespace

std::vector<ProcedureJournal::Change> BootGuiChanges(char bootDrive) {
  using Change = ProcedureJournal::Change;
  const BootFileNames names(bootDrive);
  // Listed in the order the steps happen: ATTRIB comes before NEW.sys is created, and the old file
  // gives up its name before the new one takes it.
  return {{Change::Kind::kAttributes, names.msdosSys},
          {Change::Kind::kNew, names.newSys},
          {Change::Kind::kErase, names.msdosSys},
          {Change::Kind::kRename, names.newSys, names.msdosSys}};
}

bool SwitchBootGui(Session& session, const std::string& attrib, char bootDrive, char from,
                   char to) {
  FilesStoppingOnError files(session.disk, session.console);
  const BootFileNames names(bootDrive);
  const std::string& msdosSys = names.msdosSys;
  // A missing MSDOS.SYS is left to the rewriter, which stops at it.
  const std::optional<std::uint8_t> before = files.Attributes(msdosSys);

  // Has to precede the first ATTRIB run, which already changes the drive.
  ExpectChanges(session, BootGuiChanges(bootDrive));
  RunTool(session, attrib, CutString("-r -h -s " + msdosSys));
  if (session.state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kKeep);
    return false;
  }
  // The rewrite needs MSDOS.SYS unprotected: a read-only one cannot be replaced.
  if (const std::optional<std::uint8_t> now = files.Attributes(msdosSys);
      before && now && (*now & kProtection) != 0) {
    // One attribute left of the three is enough to stop here, before NEW.sys is created.
    ProcedureFaultReport(session, {MsdosSysShown(bootDrive) + " is still protected:",
                                   "ATTRIB did not take its protection off."});
    return false;
  }

  BootGuiRewriter(session, bootDrive, from, to);

  RunTool(session, attrib, CutString("+r +h +s " + msdosSys));
  if (session.state.StartError != 0) {
    // The new digit is already in place at this point, and this return does not turn it back.
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kKeep);
    return false;
  }
  // Stricter than the first test: all three attributes must be set, and a missing file counts as a
  // failure, since the rewrite should have left one.
  if (const std::optional<std::uint8_t> now = files.Attributes(msdosSys);
      !now || (*now & kProtection) != kProtection) {
    ProcedureFaultReport(session, {MsdosSysShown(bootDrive) + " could not be protected again:",
                                   "ATTRIB did not make it read-only, hidden and system."});
    return false;
  }
  return true;
}

}  // namespace kestrobel
