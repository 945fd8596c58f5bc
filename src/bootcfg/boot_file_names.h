#pragma once

#include <string>

namespace kestrobel {

/// The boot drive's AUTOEXEC.BAT and CONFIG.SYS and the names they are kept
/// under while the start-up menu is installed.
struct BootFileNames {
  explicit BootFileNames(char bootDrive)
      : autoexecBat(std::string(1, bootDrive) + ":\\AUTOEXEC.BAT"),
        keptAutoexec(std::string(1, bootDrive) + ":\\AUTO.$$1"),
        configSys(std::string(1, bootDrive) + ":\\CONFIG.SYS"),
        keptConfig(std::string(1, bootDrive) + ":\\CONF.$$1") {}

  std::string autoexecBat;
  std::string keptAutoexec;
  std::string configSys;
  std::string keptConfig;
};

}  // namespace kestrobel
