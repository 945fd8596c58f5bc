#include "bootcfg/marker_name.h"

namespace kestrobel {

std::string MarkerName(char bootDrive) {
  return std::string(1, bootDrive) + ":\\CheckUp.$$1";
}

}  // namespace kestrobel
