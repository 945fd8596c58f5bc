// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>

#include "console/console.h"

namespace kestrobel {

/// A frame of full blocks across the whole width, in the current colour,
/// from row `top` to row `bottom`: those rows whole, and two columns at each
/// side between them. The last cell written is (80, `bottom`).
void DrawBlockFrame(Console& console, std::uint8_t top, std::uint8_t bottom);

}  // namespace kestrobel
