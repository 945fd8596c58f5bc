#pragma once

#include "bootcfg/session.h"

namespace kestrobel {

/// Main-menu choice 3: hands the setup answers to the upgrade disk via UP.DAT.
void Upgrade(Session& session, char floppyDrive);

}  // namespace kestrobel
