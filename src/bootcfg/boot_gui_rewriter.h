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
/// between leaves one of the states that FinishMsdosSysReplace knows.
///
/// A file of the user's named NEW.SYS is kept as NEW.$$n meanwhile and gets
/// its name back afterwards.
void BootGuiRewriter(Session& session, char drive, char oldDigit, char newDigit);

/// Ends a three-step replace that a run stopped halfway:
/// - MSDOS.$$1 and NEW.sys, no MSDOS.SYS: NEW.sys was complete before
///   MSDOS.SYS was renamed, so it becomes MSDOS.SYS and MSDOS.$$1 goes;
/// - MSDOS.$$1 and MSDOS.SYS, no NEW.sys: the new one is in place, MSDOS.$$1 goes;
/// - MSDOS.$$1 alone: it is MSDOS.SYS again;
/// - NEW.sys alone, holding a "BootGUI=" line: it becomes MSDOS.SYS (what a
///   replace that erases MSDOS.SYS before it renames NEW.sys leaves when it
///   stops between, as on a drive left by an earlier build).
/// Nothing else is touched. True when there was something to finish.
bool FinishMsdosSysReplace(FilesStoppingOnError& files, char drive);

}  // namespace kestrobel
