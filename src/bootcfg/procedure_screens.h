// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <string_view>

#include "bootcfg/session.h"

namespace kestrobel {

/// The refusal of Install or Uninstall, its outcome reached: Beep; at (1, 9)
/// "Error:" in colour 12; at (`x`, 11) `text` in colour 15; wait 1000 ms;
/// PauseLine(52, 25). The screen is cleared first when `clear` says so.
void ShowRefusal(Session& session, bool clear, std::uint8_t x, std::string_view text);

/// The completion screen of Install or Uninstall when its closing program
/// cannot be started: clear the screen; Beep; at (`x`, 11) `text` in colour
/// 15; wait 1000 ms; PauseLine(52, 25).
void ShowCompleted(Console& console, std::uint8_t x, std::string_view text);

}  // namespace kestrobel
