// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <optional>

#include "bootcfg/boot_drive_checks.h"

namespace kestrobel {

/// The room Install needs on a boot drive whose MSDOS.SYS, AUTOEXEC.BAT and
/// CONFIG.SYS have these sizes (nothing for a boot file the drive lacks):
/// NEW.sys beside MSDOS.SYS first; then the two new boot files and the
/// made-up kept files together.
RoomNeeded InstallRoomNeeded(std::uint64_t msdosSys, std::optional<std::uint64_t> autoexecBat,
                             std::optional<std::uint64_t> configSys);

/// The room Uninstall needs: NEW.sys beside MSDOS.SYS.
RoomNeeded UninstallRoomNeeded(std::uint64_t msdosSys);

}  // namespace kestrobel
