// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/prunek_program.h"

#include <gtest/gtest.h>

#include "support/stand_in_screen.h"

namespace kestrobel::test {
namespace {

TEST(PrunekProgramTest, ShowsItsOwnDisplayUntilOneKeyAndLeavesItThere) {
  ExpectClosingPicture(PrunekProgram, "PRUNEK");
}

}  // namespace
}  // namespace kestrobel::test
