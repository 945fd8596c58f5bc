// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/glavo_program.h"

#include "programs/picture_display.h"

namespace kestrobel {

void GlavoProgram(Disk&, Console& console, std::string_view) {
  // White on green.
  ShowPicture(console, 0x2F, {"GLAVO", "", "The start-up menu is installed."});
}

}  // namespace kestrobel
