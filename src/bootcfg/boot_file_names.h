// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <string_view>

namespace kestrobel {

/// The files in the root of the boot drive that the procedures touch, spelled
/// as the procedures create and open them. DOS finds each in any letter case;
/// a report shows a name in upper case, as DOS does (UpperDosName).
inline constexpr std::string_view kMsdosSysFile = "MSDOS.sys";
inline constexpr std::string_view kNewSysFile = "NEW.sys";          // a boot file written whole
inline constexpr std::string_view kKeptMsdosSysFile = "MSDOS.$$1";  // MSDOS.SYS while NEW.sys moves
inline constexpr std::string_view kConfigSysFile = "CONFIG.SYS";
inline constexpr std::string_view kKeptConfigFile = "CONF.$$1";
inline constexpr std::string_view kAutoexecBatFile = "AUTOEXEC.BAT";
inline constexpr std::string_view kKeptAutoexecFile = "AUTO.$$1";
inline constexpr std::string_view kMarkerFile = "CheckUp.$$1";  // the install marker

/// `name` in the root of `drive`: "C:\NAME".
inline std::string InRootOf(char drive, std::string_view name) {
  return std::string(1, drive) + ":\\" + std::string(name);
}

/// The boot drive's boot files, and the names they are written and kept
/// under while the start-up menu is installed.
struct BootFileNames {
  explicit BootFileNames(char bootDrive)
      : msdosSys(InRootOf(bootDrive, kMsdosSysFile)),
        newSys(InRootOf(bootDrive, kNewSysFile)),
        keptMsdosSys(InRootOf(bootDrive, kKeptMsdosSysFile)),
        autoexecBat(InRootOf(bootDrive, kAutoexecBatFile)),
        keptAutoexec(InRootOf(bootDrive, kKeptAutoexecFile)),
        configSys(InRootOf(bootDrive, kConfigSysFile)),
        keptConfig(InRootOf(bootDrive, kKeptConfigFile)) {}

  std::string msdosSys;
  std::string newSys;
  std::string keptMsdosSys;
  std::string autoexecBat;
  std::string keptAutoexec;
  std::string configSys;
  std::string keptConfig;
};

}  // namespace kestrobel
