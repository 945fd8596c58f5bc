#pragma once

#include <string>

#include "bootcfg/session.h"

namespace kestrobel {

/// Main-menu choice 2: puts the previous boot files back.
void Uninstall(Session& session, std::string commandDir, char bootDrive, char floppyDrive);

}  // namespace kestrobel
