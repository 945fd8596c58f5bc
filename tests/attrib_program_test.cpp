// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/attrib_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/stand_in_screen.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

// Runs AttribProgram with command tails as typed after a program's name and compares the attribute
// bits, file text and screen text it leaves behind. Each test, and in the table tests each row,
// builds a SystemFixture of its own, so no file or screen carries over to the next. The tests that
// look for a message call PrepareToolScreen before the program, because the text has to land on
// cells whose colour is already set.
constexpr std::uint8_t R = kAttrReadOnly;
constexpr std::uint8_t H = kAttrHidden;
constexpr std::uint8_t S = kAttrSystem;
constexpr std::uint8_t A = kAttrArchive;

TEST(AttribProgramTest, SwitchesSetAndClearTheirBits) {
  struct Case {
    const char* tail;
    std::uint8_t before;
    std::uint8_t after;
  };
  // Switches may stand before or after the file name, and the last one given for a bit wins. Two
  // rows together show this: +r -r ends at 0, which rules out clearing before setting, and -h with
  // a later +h ends at H, which rules out setting before clearing.
  const Case cases[] = {
      {" +r +h  C:\\CheckUp.$$1", 0, R | H},
      {" -r -h C:\\CheckUp.$$1", R | H | S, S},
      {" -r -h -s C:\\CheckUp.$$1", R | H | S, 0},
      {"+r +h +s C:\\checkup.$$1", 0, R | H | S},
      {"+R +H +S C:\\CHECKUP.$$1", 0, R | H | S},
      {"C:\\CheckUp.$$1 +s -r", R, S},
      {"+r -r C:\\CheckUp.$$1", 0, 0},
      {"-h C:\\CheckUp.$$1 +h", 0, H},
      {"+h C:\\CheckUp.$$1", A | R, A | R | H},
      {"\t-r\tC:\\CheckUp.$$1 ", R, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    SystemFixture f;
    f.drives.WriteFile('C', "CHECKUP.$$1", "Installed", c.before);
    AttribProgram(f.disk, f.console, c.tail);
    EXPECT_EQ(f.drives.Attributes('C', "CHECKUP.$$1"), c.after);
    EXPECT_EQ(f.drives.ReadFile('C', "CHECKUP.$$1"), "Installed");
  }
}

// Its complaints land on the black cells of a tool screen and stay unseen;
// it reads no key and never beeps.
TEST(AttribProgramTest, AWrongCallIsComplainedAboutUnseenAndChangesNothing) {
  struct Case {
    const char* tail;
    const char* complaint;
  };
  // /s is no switch here: it is taken as the file name, so the real name after it becomes the one
  // too many. In the last row \a and \b are the bell and backspace characters, and each shows as a
  // question mark.
  const Case cases[] = {
      {" +r +h  C:\\NOTHERE.$$1", "File not found - C:\\NOTHERE.$$1"},
      {" +r C:\\NOFOLDER\\F.TXT", "Path not found - C:\\NOFOLDER\\F.TXT"},
      {" +r Q:\\F.TXT", "Path not found - Q:\\F.TXT"},
      {" +r +x C:\\F.TXT", "Invalid switch - +x"},
      {" +rh C:\\F.TXT", "Invalid switch - +rh"},
      {" /s C:\\F.TXT", "Too many parameters - C:\\F.TXT"},
      {" +r C:\\F.TXT C:\\G.TXT", "Too many parameters - C:\\G.TXT"},
      {" +r +h ", "Required parameter missing"},
      {" +r C:\\\a\b.TXT", "File not found - C:\\??.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    SystemFixture f;
    f.drives.WriteFile('C', "F.TXT", "text", H);
    f.drives.WriteFile('C', "G.TXT", "text");
    f.keyboard.Type("k");
    PrepareToolScreen(f.console);
    AttribProgram(f.disk, f.console, c.tail);
    EXPECT_NE(ScreenText(f.screen()).find(c.complaint), std::string::npos)
        << ScreenText(f.screen());
    EXPECT_TRUE(OnlyNoticeVisible(f.screen()));
    // In the +x row the valid +r comes first, so an unchanged H shows that no bit is set before
    // the whole tail is accepted.
    EXPECT_EQ(f.drives.Attributes('C', "F.TXT"), H);
    EXPECT_EQ(f.drives.Attributes('C', "G.TXT"), 0);
    EXPECT_FALSE(f.drives.Exists('C', "NOTHERE.$$1"));
    EXPECT_EQ(f.screen().beeps, 0);
    EXPECT_EQ(f.keyboard.Left(), 1u);
  }
}

// Console output of a program takes the colour of the cells, not the colour
// last set: still unseen after something set colour 15.
TEST(AttribProgramTest, ItsTextKeepsTheColourOfTheCellsItLandsOn) {
  SystemFixture f;
  PrepareToolScreen(f.console);
  f.console.SetColour(15);
  AttribProgram(f.disk, f.console, " +r C:\\NOTHERE.TXT");
  EXPECT_NE(ScreenText(f.screen()).find("File not found - C:\\NOTHERE.TXT"), std::string::npos);
  EXPECT_TRUE(OnlyNoticeVisible(f.screen()));
}

TEST(AttribProgramTest, WithoutSwitchesItShowsTheAttributes) {
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", "[Options]\r\n", A | R | H | S);
  PrepareToolScreen(f.console);
  AttribProgram(f.disk, f.console, " C:\\MSDOS.SYS");
  EXPECT_NE(ScreenText(f.screen()).find("A SHR     C:\\MSDOS.SYS"), std::string::npos);
  EXPECT_EQ(f.drives.Attributes('C', "MSDOS.SYS"), A | R | H | S);
}

TEST(AttribProgramTest, AFailedChangeIsReportedAndTheRunGoesOn) {
  SystemFixture f;
  f.drives.WriteFile('C', "F.TXT", "text");
  f.disk.FailOn(FaultyDisk::Op::kSetAttributes, "F.TXT", 0, DosError::kAccessDenied);
  PrepareToolScreen(f.console);
  // Run gives a value when the run was ended from inside, so an empty result means AttribProgram
  // returned normally after the refused change.
  EXPECT_FALSE(f.Run([&] { AttribProgram(f.disk, f.console, " +r C:\\F.TXT"); }).has_value());
  EXPECT_NE(ScreenText(f.screen()).find("Access denied - C:\\F.TXT"), std::string::npos);
  EXPECT_EQ(f.drives.Attributes('C', "F.TXT"), 0);
}

}  // namespace
}  // namespace kestrobel::test
