// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <vector>

#include "bootcfg/session.h"

namespace kestrobel {

/// Takes the protection off the boot drive's MSDOS.SYS with `attrib`, turns
/// its "BootGUI=" digit `from` into `to`, and protects it again. Returns false
/// when it stopped: an ATTRIB start failed (its report has been shown, and
/// what was done stays), or ATTRIB started but did not do its job (the
/// procedure gave up, and a report says so). The caller stops where it is.
/// A replace of MSDOS.SYS that a stopped run left halfway is finished first.
bool SwitchBootGui(Session& session, const std::string& attrib, char bootDrive, char from, char to);

/// The changes SwitchBootGui makes, in their order, for the journal.
std::vector<ProcedureJournal::Change> BootGuiChanges(char bootDrive);

}  // namespace kestrobel
