// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/glavo_program.h"

#include <gtest/gtest.h>

#include "support/stand_in_screen.h"

namespace kestrobel::test {
namespace {

TEST(GlavoProgramTest, ShowsItsOwnDisplayUntilOneKeyAndLeavesItThere) {
  ExpectClosingPicture(GlavoProgram, "GLAVO");
}

}  // namespace
}  // namespace kestrobel::test
