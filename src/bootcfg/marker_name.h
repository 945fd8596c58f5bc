#pragma once

#include <string>

namespace kestrobel {

/// The install marker's path on the boot drive: bootDrive + ":\CheckUp.$$1".
std::string MarkerName(char bootDrive);

}  // namespace kestrobel
