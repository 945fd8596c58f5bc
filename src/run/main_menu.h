// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include "bootcfg/session.h"

namespace kestrobel {

/// The main menu, until Quit. Returns to the driver after Quit, except on the
/// reboot path, which ends the run itself.
void MainMenu(Session& session);

/// The answer to a wrong menu choice.
void InvalidEntry(Session& session);

}  // namespace kestrobel
