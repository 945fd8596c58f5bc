// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>

namespace kestrobel {

/// The install marker's path on the boot drive: bootDrive + ":\CheckUp.$$1".
std::string MarkerName(char bootDrive);

}  // namespace kestrobel
