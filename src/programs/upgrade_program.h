// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "console/console.h"
#include "dos/disk.h"

namespace kestrobel {

/// The stand-in for the upgrade disk's program: reads UP.DAT from the root
/// of the first drive that holds one, checks its one line (length field,
/// boot drive, floppy drive, command directory of exactly that length, CR
/// LF, the boot drive being the drive it lies on) and shows what it read or
/// what is wrong with it, until a key is pressed. It changes nothing on the
/// disk, and leaves UP.DAT where it is.
void UpgradeProgram(Disk& disk, Console& console, std::string_view tail);

}  // namespace kestrobel
