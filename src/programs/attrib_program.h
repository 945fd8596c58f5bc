// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "console/console.h"
#include "dos/disk.h"

namespace kestrobel {

/// The stand-in for ATTRIB: the switches +r -r +h -h +s -s (either case, in
/// any order, the later one winning) and one file name. Without switches it
/// shows the file's attributes. A missing file, a wrong switch or a wrong
/// number of names is complained about in console text and changes nothing.
void AttribProgram(Disk& disk, Console& console, std::string_view tail);

}  // namespace kestrobel
