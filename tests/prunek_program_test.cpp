/*
 * Hands PrunekProgram and the text PRUNEK to the shared ExpectClosingPicture, which does the
 * checking.
 */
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
