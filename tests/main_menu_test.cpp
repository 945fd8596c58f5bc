// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "run/main_menu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/boot_drive.h"
#include "support/recording_starter.h"
#include "support/screen_check.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

constexpr char kThanks[] = "Thank you for using Pelmaro's software.";
constexpr char kReboot[] = "Please reboot the computer to take the effect.";
constexpr char kInvalid[] = "Invalid entry.  Please try again.";
constexpr char kAttrib[] = "C:\\W95\\COMMAND\\Attrib.exe ";
constexpr char kQuitTail[] = " +r +h +s C:\\CheckUp.$$1";

// The menu from column 27 to 53, rows 7 to 18: '#' full block, '_' lower
// half block, '^' upper half block, '~' house; the colour of each cell as a
// hex digit, '.' for a cell that only the clearing touched.
const std::vector<std::string> kMenuPicture = {
    "_________________________  ",  // 7
    "#                       # #",  // 8
    "#    ~~~ Main Menu ~~~  # #",  // 9
    "#                       # #",  // 10
    "#     1) Install It     # #",  // 11
    "#     2) Uninstall It   # #",  // 12
    "#     3) Upgrade It     # #",  // 13
    "#     4) Help           # #",  // 14
    "#     5) Quit           # #",  // 15
    "#                       # #",  // 16
    "^^^^^^^^^^^^^^^^^^^^^^^^^ #",  // 17
    " ^^^^^^^^^^^^^^^^^^^^^^^^^^",  // 18
};
const std::vector<std::string> kMenuColours = {
    "EEEEEEEEEEEEEEEEEEEEEEEEE..",  // 7
    "EEEEEEEEEEEEEEEEEEEEEEEEE.7",  // 8
    "EEEEEEEEECCCCCCCCCEEEEEEE.7",  // 9
    "EEEEEEEEEEEEEEEEEEEEEEEEE.7",  // 10
    "EEEEEED9EEEEEEEEEEEEEEEEE.7",  // 11
    "EEEEEED9EEEEEEEEEEEEEEEEE.7",  // 12
    "EEEEEED9EEEEEEEEEEEEEEEEE.7",  // 13
    "EEEEEED9EEEEEEEEEEEEEEEEE.7",  // 14
    "EEEEEED9EEEEEEEEEEEEEEEEE.7",  // 15
    "EEEEEEEEEEEEEEEEEEEEEEEEE.7",  // 16
    "EEEEEEEEEEEEEEEEEEEEEEEEE.7",  // 17
    ".77777777777777777777777777",  // 18
};

std::uint8_t Glyph(char c) {
  switch (c) {
    case '#':
      return 219;
    case '_':
      return 220;
    case '^':
      return 223;
    case '~':
      return 127;
    default:
      return static_cast<std::uint8_t>(c);
  }
}

// The menu screen as it must look, on a screen cleared in `cleared`.
Screen ExpectedMenu(std::uint8_t cleared) {
  Screen s;
  for (Cell& cell : s.cells) cell = Cell{' ', cleared};
  for (int row = 0; row < static_cast<int>(kMenuPicture.size()); ++row) {
    for (int i = 0; i < 27; ++i) {
      const char colour = kMenuColours[row][i];
      if (colour == '.') continue;
      s.At(27 + i, 7 + row) =
          Cell{Glyph(kMenuPicture[row][i]),
               static_cast<std::uint8_t>(std::stoi(std::string(1, colour), nullptr, 16))};
    }
  }
  const std::string prompt = "Choice #: ";
  for (int i = 0; i < static_cast<int>(prompt.size()); ++i) {
    s.At(34 + i, 21) = Cell{static_cast<std::uint8_t>(prompt[i]), 5};
  }
  return s;
}

// Every cell alike; the first few differences are reported by position.
void ExpectSameCells(const Screen& actual, const Screen& expected) {
  ASSERT_EQ(actual.columns, expected.columns);
  int reported = 0;
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= actual.columns; ++x) {
      const Cell& a = actual.At(x, y);
      const Cell& e = expected.At(x, y);
      if (a == e) continue;
      ADD_FAILURE() << "cell " << x << "," << y << ": char " << int{a.ch} << " attr " << int{a.attr}
                    << ", expected char " << int{e.ch} << " attr " << int{e.attr};
      if (++reported == 5) return;
    }
  }
}

// The whole system, with a starter that only records the starts (and fails
// chosen ones) so that the menu's own behaviour is seen on its own.
struct MenuRig {
  MenuRig() {
    f.state.Answers.CommandDir = "C:\\W95\\COMMAND";
    f.state.Answers.FloppyDrive = 'a';  // passed on as typed
    f.drives.WriteFile('C', "CHECKUP.$$1", "Not Installed");
    // Of ATTRIB, which this starter does not run, the one effect that the
    // menu itself looks at: Quit's protection of the marker.
    starter.afterEach = [this](const RecordingStarter::Record& start, int result) {
      if (result == 0 && start.tail == kQuitTail && f.drives.Exists('C', "CHECKUP.$$1")) {
        f.drives.SetAttributes('C', "CHECKUP.$$1", kAttrReadOnly | kAttrHidden | kAttrSystem);
      }
    };
    // The driver leaves white as the colour before the menu.
    f.console.SetColour(15);
  }

  std::optional<RunEnd> RunMenu(std::string_view keys) {
    f.keyboard.Type(keys);
    return f.Run([&] { MainMenu(session); });
  }

  SystemFixture f;
  RecordingStarter starter;
  Session session{f.console, f.disk, starter, f.state};
};

class MainMenuTest : public ::testing::Test, public MenuRig {};

TEST_F(MainMenuTest, MenuScreenCellByCell) {
  ASSERT_EQ(RunMenu("5\n\n"), std::nullopt);
  const auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), 2u);  // the menu, the thank-you line
  const Screen& menu = waits[0];
  ExpectSameCells(menu, ExpectedMenu(0x0F));
  EXPECT_EQ(menu.cursorX, 44);
  EXPECT_EQ(menu.cursorY, 21);
  EXPECT_EQ(menu.colour, 15);
}

TEST_F(MainMenuTest, EachPassClearsInTheColourLeftBehind) {
  f.console.SetColour(3);
  f.console.MoveTo(1, 1);
  f.console.WriteText("left over");
  ASSERT_EQ(RunMenu("5\n\n"), std::nullopt);
  ExpectSameCells(f.display.KeyWaits()[0], ExpectedMenu(0x03));
}

struct Dispatch {
  const char* name;
  std::string line;
  std::string keysAfter;  // what the called procedure waits for after its failed start
  std::string path;
  std::string tail;
};

class MainMenuDispatch : public MainMenuTest, public ::testing::WithParamInterface<Dispatch> {};

TEST_P(MainMenuDispatch, ChoiceRunsItsProcedureThenTheMenuComesBack) {
  const Dispatch& c = GetParam();
  // The procedure's first start fails, so it ends at once with its own report.
  starter.FailStart(1, 2);
  ASSERT_EQ(RunMenu(c.line + c.keysAfter + "5\n\n"), std::nullopt);

  ASSERT_EQ(starter.starts.size(), 2u);
  EXPECT_EQ(starter.starts[0].path, c.path);
  EXPECT_EQ(starter.starts[0].tail, c.tail);
  EXPECT_EQ(starter.starts[1].path, kAttrib);
  EXPECT_EQ(starter.starts[1].tail, kQuitTail);

  // The menu read before Quit shows the menu again on a cleared screen.
  const auto waits = f.display.KeyWaits();
  ASSERT_GE(waits.size(), 3u);
  ExpectSameCells(waits[waits.size() - 2], ExpectedMenu(0x0F));
  EXPECT_EQ(f.keyboard.Left(), 0u);
  EXPECT_EQ(f.state.ChangeCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, MainMenuDispatch,
    ::testing::Values(
        Dispatch{"Install", "1\n", "\n", kAttrib, " -r -h C:\\CheckUp.$$1"},
        // Only the first character of the line counts.
        Dispatch{"InstallFromLine12", "12\n", "\n", kAttrib, " -r -h C:\\CheckUp.$$1"},
        Dispatch{"Uninstall", "2\n", "\n", kAttrib, " -r -h -s C:\\CheckUp.$$1"},
        Dispatch{"Upgrade", "3\n", "\n\n", "a:\\Upgrade.EXE", " "},
        Dispatch{"Help", "4\n", "\n", "C:\\W95\\COMMAND\\Xcopy.EXE ", "a:\\README.TXT C:"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Invalid {
  const char* name;
  std::string keys;  // the choice line, and any line its read drops
  std::string echo;  // what stands behind the prompt at (44, 21)
  std::size_t waits;
};

class MainMenuInvalid : public MainMenuTest, public ::testing::WithParamInterface<Invalid> {};

TEST_P(MainMenuInvalid, BeepsBlinksWaitsForEnterAndDrawsTheMenuAgain) {
  const Invalid& c = GetParam();
  ASSERT_EQ(RunMenu(c.keys + "typed\n5\n\n"), std::nullopt);
  EXPECT_EQ(starter.starts.size(), 1u);  // only Quit's
  const auto waits = f.display.KeyWaits();
  ASSERT_EQ(waits.size(), c.waits);

  // The invalid-entry wait: the message lies over the menu, which stays.
  const Screen& invalid = waits[c.waits - 3];
  EXPECT_EQ(invalid.beeps, 1);
  EXPECT_EQ(invalid.clockMs, 100);
  EXPECT_EQ(TextAt(invalid, 23, 22, 33), kInvalid);
  for (int x = 23; x < 23 + 33; ++x) {
    EXPECT_EQ(invalid.At(x, 22).attr, 0x8C) << x;  // blinking light red
  }
  EXPECT_EQ(TextAt(invalid, 36, 9, 9), "Main Menu");
  EXPECT_EQ(TextAt(invalid, 44, 21, static_cast<int>(c.echo.size()) + 1), c.echo + " ");
  for (int i = 0; i < static_cast<int>(c.echo.size()); ++i) {
    EXPECT_EQ(ColourAt(invalid, 44 + i, 21), 15);
  }
  EXPECT_EQ(invalid.cursorX, 56);
  EXPECT_EQ(invalid.cursorY, 22);
  EXPECT_EQ(invalid.colour, 15);

  ExpectSameCells(waits[c.waits - 2], ExpectedMenu(0x0F));
  EXPECT_EQ(f.keyboard.Left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, MainMenuInvalid,
    ::testing::Values(Invalid{"Six", "6\n", "6", 4}, Invalid{"Letter", "x\n", "x", 4},
                      // The digit is not the first character.
                      Invalid{"LeadingBlank", " 1\n", " 1", 4}, Invalid{"Zero", "0\n", "0", 4},
                      // The choice is CR: the menu's SkipLine drops one more line.
                      Invalid{"EmptyLine", "\ndropped\n", "", 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainMenuTest, InvalidEntryAlone) {
  f.console.MoveTo(1, 1);
  f.keyboard.Type("abc\nS\n");
  ASSERT_EQ(f.Run([&] { InvalidEntry(session); }), std::nullopt);
  const Screen wait = f.display.KeyWaits().at(0);
  EXPECT_EQ(TextAt(wait, 23, 22, 34), std::string(kInvalid) + " ");
  EXPECT_EQ(wait.cursorX, 56);
  // The typed line is echoed behind the message in white and dropped.
  const Screen& s = f.screen();
  EXPECT_EQ(TextAt(s, 56, 22, 3), "abc");
  EXPECT_EQ(ColourAt(s, 56, 22), 15);
  EXPECT_EQ(f.keyboard.Left(), 2u);
  EXPECT_EQ(s.beeps, 1);
}

TEST_F(MainMenuTest, QuitWithoutChangesThanksAndWaitsForEnter) {
  ASSERT_EQ(RunMenu("5\nbye\nS\n"), std::nullopt);
  ASSERT_EQ(starter.starts.size(), 1u);
  EXPECT_EQ(starter.starts[0].path, kAttrib);
  EXPECT_EQ(starter.starts[0].tail, kQuitTail);

  const Screen thanks = f.display.KeyWaits().back();
  ASSERT_EQ(thanks.columns, 40);
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= 40; ++x) {
      const bool text = y == 11 && x <= 39;
      const Cell expected =
          text ? Cell{static_cast<std::uint8_t>(kThanks[x - 1]), 0x06} : Cell{' ', 0x07};
      ASSERT_EQ(thanks.At(x, y), expected) << x << "," << y;
    }
  }
  EXPECT_EQ(thanks.cursorX, 40);
  EXPECT_EQ(thanks.cursorY, 11);
  EXPECT_EQ(thanks.colour, 7);
  EXPECT_EQ(thanks.beeps, 0);

  // After Enter: a blank 80-column screen, and the menu has returned.
  const Screen& s = f.screen();
  EXPECT_EQ(s.columns, 80);
  for (const Cell& cell : s.cells) ASSERT_EQ(cell, (Cell{' ', 0x07}));
  EXPECT_EQ(s.cursorX, 1);
  EXPECT_EQ(s.cursorY, 1);
  EXPECT_EQ(s.clockMs, 0);
  EXPECT_EQ(f.keyboard.Left(), 2u);
}

TEST(MainMenuQuit, AfterChangesAsksForARebootAndEndsAtOnce) {
  for (std::int16_t count : {1, -1, 2}) {
    SCOPED_TRACE(count);
    MenuRig rig;
    SystemFixture& g = rig.f;
    g.state.ChangeCount = count;
    auto end = rig.RunMenu("5\nS\n");
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exitCode, 0);
    EXPECT_EQ(end->standardOutput, "");
    EXPECT_EQ(g.keyboard.Left(), 2u);  // nothing waits after the choice
    EXPECT_EQ(g.display.KeyWaits().size(), 1u);
    EXPECT_EQ(rig.starter.starts.size(), 1u);

    // The thank-you line stands for the 2.3 seconds, after the beep's tone.
    std::optional<Screen> during;
    for (const auto& shown : g.display.shown) {
      if (shown.moment == ShowMoment::Delay && shown.screen.clockMs == 2400) during = shown.screen;
    }
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(during->columns, 40);
    EXPECT_EQ(during->beeps, 1);
    EXPECT_EQ(TextAt(*during, 1, 11, 39), kThanks);
    EXPECT_EQ(ColourAt(*during, 1, 11), 6);

    const auto& last = g.display.shown.back();
    EXPECT_EQ(last.moment, ShowMoment::End);
    const Screen& screen = last.screen;
    ASSERT_EQ(screen.columns, 80);
    for (int y = 1; y <= Screen::kRows; ++y) {
      for (int x = 1; x <= 80; ++x) {
        const bool text = y == 11 && x >= 22 && x < 22 + 46;
        const Cell expected =
            text ? Cell{static_cast<std::uint8_t>(kReboot[x - 22]), 0x07} : Cell{' ', 0x07};
        ASSERT_EQ(screen.At(x, y), expected) << x << "," << y;
      }
    }
    EXPECT_EQ(screen.cursorX, 68);
    EXPECT_EQ(screen.cursorY, 11);
    EXPECT_EQ(screen.beeps, 1);
    EXPECT_EQ(screen.clockMs, 2400);
  }
}

TEST(MainMenuQuit, AttribThatCannotStartTakesTheMarkerAway) {
  struct Case {
    const char* name;
    bool marker;
    std::uint8_t attributes;
    std::optional<int> exitCode;  // none: the menu returns to the driver
  };
  for (const Case& c :
       {Case{"PlainMarkerErased", true, 0, std::nullopt}, Case{"MissingMarker", false, 0, 2},
        Case{"ReadOnlyMarker", true, kAttrReadOnly | kAttrHidden, 5}}) {
    SCOPED_TRACE(c.name);
    // The real starter: no Attrib.exe lies in the command directory.
    SystemFixture g;
    if (c.marker) g.drives.WriteFile('C', "CHECKUP.$$1", "Installed", c.attributes);
    g.console.SetColour(15);
    g.keyboard.Type("5\nS\n");
    auto end = g.Run([&] { MainMenu(g.session); });

    ASSERT_EQ(g.starter.starts.size(), 1u);
    EXPECT_EQ(g.starter.starts[0].path, "C:\\WINDOWS\\COMMAND\\Attrib.exe ");
    ASSERT_EQ(end.has_value(), c.exitCode.has_value());
    if (c.exitCode) {
      EXPECT_EQ(end->exitCode, *c.exitCode);
      EXPECT_EQ(end->standardOutput.rfind(RuntimeErrorStart(*c.exitCode), 0), 0u)
          << end->standardOutput;
      EXPECT_EQ(g.drives.Exists('C', "CHECKUP.$$1"), c.marker);
    } else {
      EXPECT_FALSE(g.drives.Exists('C', "CHECKUP.$$1"));
    }
    // Nothing is shown: no error line, no thank-you line, no reboot notice.
    const Screen& s = g.screen();
    EXPECT_EQ(s.columns, 80);
    for (const Cell& cell : s.cells) ASSERT_EQ(cell, (Cell{' ', 0x0F}));
    EXPECT_EQ(s.beeps, 0);
    EXPECT_EQ(g.keyboard.Left(), 2u);
  }
}

}  // namespace
}  // namespace kestrobel::test
