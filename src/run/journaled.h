// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <functional>
#include <string_view>

#include "bootcfg/session.h"

namespace kestrobel {

/// Runs one procedure of the main menu with its changes to the boot drive
/// in the journal. They stay when it returns and when it says that its
/// outcome stands; they are undone when the run is ended before the outcome:
/// Ctrl-Break, a signal, a closed terminal, the keys running out, a failed
/// file operation.
/// A procedure whose journal cannot be kept does not start: a report says
/// why, and false is given. Quit's last protection of the marker, which
/// leaves nothing half done that matters, then runs without a journal.
enum class WithoutJournal { kDoNotStart, kRunAnyway };
bool Journaled(Session& session, std::string_view procedure, const std::function<void()>& run,
               WithoutJournal without = WithoutJournal::kDoNotStart);

}  // namespace kestrobel
