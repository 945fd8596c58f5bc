// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "bootcfg/session.h"

namespace kestrobel {

/// The file in the root of the boot drive that hands the answers over.
inline constexpr std::string_view kUpDatFile = "UP.DAT";

/// Main-menu choice 3: hands the setup answers to the upgrade disk via UP.DAT.
void Upgrade(Session& session, char floppyDrive);

}  // namespace kestrobel
