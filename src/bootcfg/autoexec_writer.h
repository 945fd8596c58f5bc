#pragma once

#include <string>

#include "bootcfg/session.h"

namespace kestrobel {

/// Writes the label-dispatching AUTOEXEC.BAT of `drive` around the text of
/// drive:\AUTO.$$1.
void AutoexecWriter(Session& session, std::string commandDir, char drive, char systemsAnswer,
                    std::string win31Dir);

}  // namespace kestrobel
