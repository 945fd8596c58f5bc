// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include "bootcfg/session.h"

namespace kestrobel {

/// The whole run: setup questions, intro, first-use question, main menu, end.
/// Ends by throwing RunEnd (EndRun(0) at an orderly end).
[[noreturn]] void ProgramDriver(Session& session);

/// Starts the intro picture from the floppy.
void ShowIntro(Session& session, char floppyDrive);

}  // namespace kestrobel
