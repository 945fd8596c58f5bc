#pragma once

#include "bootcfg/session.h"

namespace kestrobel {

/// Writes the menu CONFIG.SYS of `drive` around the text of drive:\CONF.$$1.
void ConfigSysWriter(Session& session, char drive, char systemsAnswer);

}  // namespace kestrobel
