#pragma once

#include <string>
#include <string_view>

#include "bootcfg/session.h"

namespace kestrobel {

/// The install marker's text: the start-up menu is installed, or is not.
inline constexpr std::string_view kMarkerInstalled = "Installed";
inline constexpr std::string_view kMarkerNotInstalled = "Not Installed";

/// The first-use question; answer "1" creates and protects the install marker.
void FirstUseQuestion(Session& session, std::string commandDir, char bootDrive, char floppyDrive);

}  // namespace kestrobel
