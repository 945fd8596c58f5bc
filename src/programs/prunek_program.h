// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "console/console.h"
#include "dos/disk.h"

namespace kestrobel {

/// The stand-in for the closing display of an uninstall: a display of its
/// own that stays until a key is pressed. The screen is left as it drew it.
void PrunekProgram(Disk& disk, Console& console, std::string_view tail);

}  // namespace kestrobel
