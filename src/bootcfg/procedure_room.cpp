// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/procedure_room.h"

#include <vector>

namespace kestrobel {

namespace {

// The writers' own lines around the kept text, at most: the menu lines of
// CONFIG.SYS; the lines of AUTOEXEC.BAT with the path line and the Windows
// 3.x line at their longest.
constexpr std::uint64_t kConfigLines = 1024;
constexpr std::uint64_t kAutoexecLines = 2048;

}  // namespace

RoomNeeded InstallRoomNeeded(std::uint64_t msdosSys, std::optional<std::uint64_t> autoexecBat,
                             std::optional<std::uint64_t> configSys) {
  const std::uint64_t autoexec = autoexecBat.value_or(kReadyAutoexec.size());
  const std::uint64_t config = configSys.value_or(kReadyConfig.size());
  RoomNeeded needed;
  needed.phases.push_back({msdosSys});
  std::vector<std::uint64_t> written = {config + 2 + kConfigLines,
                                        3 * (autoexec + 2) + kAutoexecLines};
  if (!autoexecBat) written.push_back(kReadyAutoexec.size());
  if (!configSys) written.push_back(kReadyConfig.size());
  needed.phases.push_back(written);
  needed.rootEntries = 2 + (autoexecBat ? 0 : 1) + (configSys ? 0 : 1);
  return needed;
}

RoomNeeded UninstallRoomNeeded(std::uint64_t msdosSys) {
  RoomNeeded needed;
  needed.phases.push_back({msdosSys});
  needed.rootEntries = 1;
  return needed;
}

}  // namespace kestrobel
