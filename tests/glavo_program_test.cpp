/*
 * Hands GlavoProgram and the text "GLAVO" to the shared check for closing pictures.
 */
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
