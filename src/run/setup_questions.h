// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>

#include "bootcfg/session.h"

namespace kestrobel {

/// The warning screens and the three setup questions. Sets all three outputs,
/// or ends the run (EndRun(0)) when the user quits at the opening screen.
void SetupQuestions(Session& session, std::string& commandDir, char& bootDrive,
                    char& floppyDrive);

}  // namespace kestrobel
