#include "dos/glavo_program.h"

#include <gtest/gtest.h>

#include <string>

#include "support/stand_in_screen.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

TEST(GlavoProgramTest, ShowsItsOwnDisplayUntilOneKeyAndLeavesItThere) {
  SystemFixture f;
  PrepareToolScreen(f.console);
  f.keyboard.Type("\n2\n");
  GlavoProgram(f.disk, f.console, " ");
  const auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), 1u);
  const std::string text = ScreenText(waits[0]);
  EXPECT_NE(text.find("GLAVO"), std::string::npos);
  EXPECT_NE(text.find("Press any key"), std::string::npos);
  EXPECT_EQ(text.find("Please Wait"), std::string::npos);
  for (const Cell& cell : waits[0].cells) ASSERT_NE(cell.attr & 0x70, 0) << "a cell left black";
  EXPECT_EQ(f.screen().cells, waits[0].cells);
  EXPECT_EQ(f.screen().beeps, 0);
  EXPECT_EQ(f.screen().clockMs, 0);
  EXPECT_EQ(f.console.ReadKeyChar(), '2');
}

}  // namespace
}  // namespace kestrobel::test
