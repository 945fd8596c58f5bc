// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "console/console.h"
#include "dos/disk.h"

namespace kestrobel {

/// The stand-in for MOVE: a source and a target file name. On one drive the
/// file is renamed (a read-only file too, keeping its attributes); across
/// drives it is copied with its attributes and the source erased. An
/// existing target is never overwritten. Whatever fails is complained about
/// in console text, and the source is then where it was.
void MoveProgram(Disk& disk, Console& console, std::string_view tail);

}  // namespace kestrobel
