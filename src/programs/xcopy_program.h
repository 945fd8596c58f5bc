// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "console/console.h"
#include "dos/disk.h"

namespace kestrobel {

/// The stand-in for XCOPY: a source file and a target drive ("B:") or
/// folder; the file is copied under its own name into the target (a drive's
/// current directory being its root), replacing a file of that name there.
/// The copy gets no attributes. Whatever fails is complained about in
/// console text, a copy onto the source itself included.
void XcopyProgram(Disk& disk, Console& console, std::string_view tail);

}  // namespace kestrobel
