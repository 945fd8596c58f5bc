// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>

#include "bootcfg/session.h"

namespace kestrobel {

/// Main-menu choice 2: puts the previous boot files back.
void Uninstall(Session& session, std::string commandDir, char bootDrive, char floppyDrive);

}  // namespace kestrobel
