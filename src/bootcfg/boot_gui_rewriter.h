// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bootcfg/files.h"
#include "bootcfg/session.h"

namespace kestrobel {

/// Rewrites drive:\MSDOS.sys through drive:\NEW.sys with every "BootGUI=" +
/// oldDigit turned into "BootGUI=" + newDigit. The file is copied whole, byte
/// for byte (a Ctrl+Z is a byte like any other); only those digits change.
///
/// A complete MSDOS.SYS is on the drive at every instant. NEW.sys is written
/// and made durable first; then it takes MSDOS.SYS's place in one step where
/// the drive can (a host folder), else in three: MSDOS.SYS is renamed to
/// MSDOS.$$1, NEW.sys to MSDOS.SYS, and MSDOS.$$1 is erased. A run stopped in
/// between is the journal's to undo.
///
/// A file of the user's named NEW.SYS is kept as NEW.$$n meanwhile and gets
/// its name back afterwards.
void BootGuiRewriter(Session& session, char drive, char oldDigit, char newDigit);

}  // namespace kestrobel
