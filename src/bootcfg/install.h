#pragma once

#include <string>

#include "bootcfg/session.h"

namespace kestrobel {

/// Main-menu choice 1: installs the start-up menu on the boot drive.
void Install(Session& session, std::string commandDir, char bootDrive, char floppyDrive,
             std::string win31Dir);

}  // namespace kestrobel
