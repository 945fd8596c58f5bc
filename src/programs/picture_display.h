// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"

namespace kestrobel {

/// The display of a picture program's stand-in: the whole screen in
/// `attribute` (background included) and `lines` centred in a double frame
/// with a last line asking for a key; it returns after that one key.
void ShowPicture(Console& console, std::uint8_t attribute, const std::vector<std::string>& lines);

}  // namespace kestrobel
