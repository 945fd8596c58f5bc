#pragma once

#include "bootcfg/session.h"

namespace kestrobel {

/// Main-menu choice 4: shows the first 40 lines of the setup disk's README.TXT.
void HelpViewer(Session& session, char bootDrive, char floppyDrive);

}  // namespace kestrobel
