// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <vector>

#include "bootcfg/session.h"

namespace kestrobel {

/// Whether the report erases the install marker first: after a failed ATTRIB
/// start on the marker it does.
enum class MarkerAfterFailure { kKeep, kErase };

/// Whether the report beeps: every failed start but the intro's does.
enum class BeepOnFailure { kNo, kYes };

/// The report after a failed start (StartError not 0): clear the screen; erase
/// the install marker of `bootDrive` when asked (a file operation, so a
/// read-only or missing marker ends the run there); from here on what the
/// procedure did stands; Beep when asked; ReportStartError; SkipLine, so the
/// user has to press Enter. The caller returns afterwards.
void StartFailureReport(Session& session, char bootDrive, MarkerAfterFailure marker,
                        BeepOnFailure beep = BeepOnFailure::kYes);

/// The report when a check of the procedure failed: a started tool did not
/// do its job, or the drive has no room for what the procedure would write.
/// The procedure gives up first: its journal puts the drive back as the
/// procedure found it. Clear the screen; Beep; at (19, 11) "The process
/// cannot be completed."; the lines of `what`, each centred, from row 13 on
/// (the first names the file and what is wrong); "The boot files have been
/// left as they were." below them (or that they could not all be put back);
/// SkipLine.
void ProcedureFaultReport(Session& session, const std::vector<std::string>& what);

}  // namespace kestrobel
