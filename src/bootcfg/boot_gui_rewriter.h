#pragma once

#include "bootcfg/session.h"

namespace kestrobel {

/// Rewrites drive:\MSDOS.sys through drive:\NEW.sys with every "BootGUI=" +
/// oldDigit turned into "BootGUI=" + newDigit.
void BootGuiRewriter(Session& session, char drive, char oldDigit, char newDigit);

}  // namespace kestrobel
