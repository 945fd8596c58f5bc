// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

namespace kestrobel {

/// Makes sure that descriptors 0, 1 and 2 are open, each one that is closed
/// opened on /dev/null. Until then a file the program opens (a disk image,
/// say) could get one of them, and a message meant for standard error would
/// be written into it. Called first thing in main, before anything is opened.
/// False, when /dev/null cannot be opened: the program must then end at once.
bool OpenClosedStandardStreams();

}  // namespace kestrobel
