#pragma once

#include <string>

#include "bootcfg/session.h"

namespace kestrobel {

/// Takes the protection off the boot drive's MSDOS.SYS with `attrib`, turns
/// its "BootGUI=" digit `from` into `to`, and protects it again. Returns false
/// when an ATTRIB start failed: its report has been shown, and the caller
/// stops where it is.
bool SwitchBootGui(Session& session, const std::string& attrib, char bootDrive, char from, char to);

}  // namespace kestrobel
