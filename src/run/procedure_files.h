#pragma once

#include "dos/journal_format.h"

namespace kestrobel {

/// The root files that the procedures of the main menu touch: the boot files
/// and the names they are kept and written under, the install marker, UP.DAT,
/// README.TXT and the names a user's file of the last three is kept under
/// meanwhile. A journal that names any other file is no journal of theirs.
const JournalNames& ProcedureFiles();

}  // namespace kestrobel
