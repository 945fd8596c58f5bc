// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "console/console.h"
#include "dos/disk.h"

namespace kestrobel {

/// The stand-in for the intro picture: shows its picture until a key is
/// pressed, then puts the screen back into the 80 x 25 text mode, as the
/// picture viewer does on its way out.
void IntroProgram(Disk& disk, Console& console, std::string_view tail);

}  // namespace kestrobel
