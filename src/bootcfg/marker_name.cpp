// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/marker_name.h"

#include "bootcfg/boot_file_names.h"

namespace kestrobel {

std::string MarkerName(char bootDrive) {
  return InRootOf(bootDrive, kMarkerFile);
}

}  // namespace kestrobel
