/*
 * Builds the marker's path from the drive letter and kMarkerFile.
 */
#include "bootcfg/marker_name.h"

#include "bootcfg/boot_file_names.h"

namespace kestrobel {

std::string MarkerName(char bootDrive) {
  return InRootOf(bootDrive, kMarkerFile);
}

}  // namespace kestrobel
