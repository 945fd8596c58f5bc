// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>

#include "bootcfg/session.h"

namespace kestrobel {

/// Main-menu choice 1: installs the start-up menu on the boot drive.
void Install(Session& session, std::string commandDir, char bootDrive, char floppyDrive,
             std::string win31Dir);

}  // namespace kestrobel
