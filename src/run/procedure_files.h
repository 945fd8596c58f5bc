// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "dos/journal_format.h"

namespace kestrobel {

/// The names the procedures' journals go by.
inline constexpr std::string_view kInstallProcedure = "Install";
inline constexpr std::string_view kUninstallProcedure = "Uninstall";
inline constexpr std::string_view kUpgradeProcedure = "Upgrade";
inline constexpr std::string_view kHelpProcedure = "Help";
inline constexpr std::string_view kFirstUseProcedure = "FirstUse";
inline constexpr std::string_view kQuitProcedure = "Quit";

/// What the journals of the procedures may hold: the root files they touch
/// (the boot files and the names they are kept and written under, the
/// install marker, UP.DAT, README.TXT and the names a user's file of the last
/// three is kept under meanwhile) and, for each procedure, the changes it
/// makes. A journal that names anything else is no journal of theirs.
const JournalNames& ProcedureFiles();

}  // namespace kestrobel
