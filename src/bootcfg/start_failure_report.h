#pragma once

#include "bootcfg/session.h"

namespace kestrobel {

/// Whether the report erases the install marker first: after a failed ATTRIB
/// start on the marker it does.
enum class MarkerAfterFailure { kKeep, kErase };

/// Whether the report beeps: every failed start but the intro's does.
enum class BeepOnFailure { kNo, kYes };

/// The report after a failed start (StartError not 0): clear the screen; erase
/// the install marker of `bootDrive` when asked (a file operation, so a
/// read-only or missing marker ends the run there); Beep when asked;
/// ReportStartError; SkipLine, so the user has to press Enter. The caller
/// returns afterwards.
void StartFailureReport(Session& session, char bootDrive, MarkerAfterFailure marker,
                        BeepOnFailure beep = BeepOnFailure::kYes);

}  // namespace kestrobel
