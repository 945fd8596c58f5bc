// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/prunek_program.h"

#include "programs/picture_display.h"

namespace kestrobel {

void PrunekProgram(Disk&, Console& console, std::string_view) {
  // White on red.
  ShowPicture(console, 0x4F, {"PRUNEK", "", "The start-up menu is removed."});
}

}  // namespace kestrobel
