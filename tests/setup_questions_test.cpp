// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "run/setup_questions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screen_check.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

// A line typed after the answers; it must still be waiting when the
// questions are done, so every case also checks how much input was taken.
constexpr std::string_view kUntouched = "S\n";

struct Answered {
  std::string name;
  std::string keys;
  char bootDrive;
  char floppyDrive;
  std::string commandDir;
};

class SetupQuestionsTest : public ::testing::Test {
 protected:
  // Runs the questions on `keys`; the outputs start as junk so every one
  // of them must be set.
  std::optional<RunEnd> Ask(std::string_view keys) {
    fx.keyboard.Type(keys);
    fx.keyboard.Type(kUntouched);
    return fx.Run([&] { SetupQuestions(fx.session, commandDir, bootDrive, floppyDrive); });
  }

  SystemFixture fx;
  std::string commandDir = "junk";
  char bootDrive = '?';
  char floppyDrive = '?';
};

class SetupQuestionsAnswers : public SetupQuestionsTest,
                              public ::testing::WithParamInterface<Answered> {};

// The opening key and the pause come first in every case: "c\n\n".
const std::vector<Answered> kAnswered = {
    {"FirstOptions", "c\n\n1\n1\n1\nY\n", 'C', 'A', "C:\\WINDOWS\\COMMAND"},
    {"SecondOptions", "C\n\n2\n2\n2\nY\n", 'D', 'B', "D:\\WIN95\\COMMAND"},
    // x redraws the opening screen and asks again.
    {"OpeningXRedraws", "x\nc\n\n1\n1\n1\nY\n", 'C', 'A', "C:\\WINDOWS\\COMMAND"},
    // An empty line gives CR; the line after it is dropped whole, q included.
    {"OpeningEmptyLineDropsNext", "\nq\nc\n\n1\n1\n1\nY\n", 'C', 'A', "C:\\WINDOWS\\COMMAND"},
    // Question 1 takes the 2 behind the invalid x at once.
    {"BootDriveX2", "c\n\nx2\n1\n1\nY\n", 'D', 'A', "D:\\WINDOWS\\COMMAND"},
    // Question 2 drops the rest of the line before each read, so the 2 is lost.
    {"FloppyX2", "c\n\n1\nx2\n1\n2\nY\n", 'C', 'A', "C:\\WIN95\\COMMAND"},
    // Question 3 takes the leftover 2 without waiting.
    {"Floppy12AnswersQuestion3", "c\n\n1\n12\nY\n", 'C', 'A', "C:\\WIN95\\COMMAND"},
    // The confirmation takes the Y behind the answer at once.
    {"Windows1Y", "c\n\n1\n1\n1Y\n", 'C', 'A', "C:\\WINDOWS\\COMMAND"},
    // The first confirmation read does not map y: it is invalid.
    {"Windows1LowerY", "c\n\n1\n1\n1y\nY\n", 'C', 'A', "C:\\WINDOWS\\COMMAND"},
    // Later confirmation reads do map y and n.
    {"LaterConfirmationMapsY", "c\n\n1\n1\n1\nx\ny\n", 'C', 'A', "C:\\WINDOWS\\COMMAND"},
    {"NAsksAllAgain", "c\n\n1\n1\n1\nN\n2\n2\n2\nY\n", 'D', 'B', "D:\\WIN95\\COMMAND"},
    {"LaterConfirmationMapsN", "c\n\n1\n1\n1\nx\nn\n2\n2\n2\nY\n", 'D', 'B', "D:\\WIN95\\COMMAND"},
    // Other answers: the boot letter is upper-cased, the floppy letter kept.
    {"OtherLetters", "c\n\n3\nd\n3\nb\n1\nY\n", 'D', 'b', "D:\\WINDOWS\\COMMAND"},
    // Only the first character of an Other letter line counts.
    {"OtherLetterFirstCharacter", "c\n\n3zz\nef\n3\nbq\n1\nY\n", 'E', 'b', "E:\\WINDOWS\\COMMAND"},
    {"OtherPath", "c\n\n1\n1\n3\nE:\\WIN95\nY\n", 'C', 'A', "E:\\WIN95\\COMMAND"},
    {"OtherPathTrailingBackslash", "c\n\n1\n1\n3\nE:\\WIN95\\\nY\n", 'C', 'A',
     "E:\\WIN95\\\\COMMAND"},
    {"OtherPathAsTyped", "c\n\n1\n1\n3\n  d:\\my win \nY\n", 'C', 'A', "  d:\\my win \\COMMAND"},
    // An empty Other line gives CR as the boot letter; Question 2's SkipLine
    // then finds only the LF and drops one more whole line.
    {"EmptyOtherLines", "c\n\n3\n\n2\n1\n3\n\nY\n", '\r', 'A', "\\COMMAND"},
};

TEST_P(SetupQuestionsAnswers, SetsAnswersAndTakesExactlyItsLines) {
  const Answered& c = GetParam();
  ASSERT_EQ(Ask(c.keys), std::nullopt);
  EXPECT_EQ(bootDrive, c.bootDrive);
  EXPECT_EQ(floppyDrive, c.floppyDrive);
  EXPECT_EQ(commandDir, c.commandDir);
  EXPECT_EQ(fx.keyboard.Left(), kUntouched.size());
  EXPECT_TRUE(fx.starter.starts.empty());
  // Nothing of the last line stays pending: the next read waits for a new one.
  EXPECT_EQ(fx.console.ReadKeyChar(), kUntouched[0]);
}

INSTANTIATE_TEST_SUITE_P(Lines, SetupQuestionsAnswers, ::testing::ValuesIn(kAnswered),
                         [](const auto& info) { return info.param.name; });

TEST_F(SetupQuestionsTest, QuitAtOpeningScreenEndsOnScreenClearedInGrey) {
  for (std::string_view keys : {"q\n", "Q\n", "Quit\n", "x\nq\n"}) {
    SCOPED_TRACE(keys);
    SystemFixture fresh;
    fresh.keyboard.Type(keys);
    fresh.keyboard.Type(kUntouched);
    std::string dir;
    char boot = '?', floppy = '?';
    auto end = fresh.Run([&] { SetupQuestions(fresh.session, dir, boot, floppy); });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exitCode, 0);
    EXPECT_EQ(fresh.keyboard.Left(), kUntouched.size());
    const Screen& s = fresh.screen();
    for (int y = 1; y <= Screen::kRows; ++y) {
      ASSERT_TRUE(RowBlank(s, y)) << "row " << y;
      for (int x = 1; x <= 80; ++x) ASSERT_EQ(s.At(x, y).attr, 0x07) << x << "," << y;
    }
    EXPECT_EQ(s.colour, 7);
    EXPECT_EQ(s.beeps, 0);
  }
}

// A stretch of text and the colour of every one of its cells.
struct Span {
  int x, y;
  std::string text;
  int colour;
};

void ExpectSpans(const Screen& s, const std::vector<Span>& spans) {
  for (const Span& span : spans) {
    EXPECT_EQ(TextAt(s, span.x, span.y, static_cast<int>(span.text.size())), span.text)
        << "at " << span.x << "," << span.y;
    for (int i = 0; i < static_cast<int>(span.text.size()); ++i) {
      EXPECT_EQ(ColourAt(s, span.x + i, span.y), span.colour)
          << "colour at " << span.x + i << "," << span.y;
    }
  }
}

TEST_F(SetupQuestionsTest, OpeningAndSecondWarningScreens) {
  ASSERT_EQ(Ask("c\n\n1\n1\n1\nY\n"), std::nullopt);
  auto waits = fx.display.KeyWaits();
  ASSERT_GE(waits.size(), 2u);

  const Screen& opening = waits[0];
  ExpectSpans(opening,
              {
                  {26, 3, "Kestrobel", 7},
                  {25, 4, std::string(29, '-'), 7},
                  {5, 8, "Warning:", 14},
                  {11, 10, "This software is not going to work correctly if you do not", 15},
                  {19, 11, "have Windows 95 installed in your computer.", 15},
                  {22, 14, "Press \"", 15},
                  {29, 14, "C", 13},
                  {30, 14, "\" to Continue, or \"", 15},
                  {49, 14, "Q", 13},
                  {50, 14, "\" to Quit", 15},
                  {37, 16, "--> ", 12},
              });
  EXPECT_TRUE(RowBlank(opening, 1));
  EXPECT_EQ(TextAt(opening, 59, 14, 22), std::string(22, ' '));
  EXPECT_EQ(opening.cursorX, 41);
  EXPECT_EQ(opening.cursorY, 16);
  EXPECT_EQ(opening.colour, 15);
  EXPECT_EQ(opening.beeps, 0);

  const Screen& warning = waits[1];
  ExpectSpans(
      warning,
      {
          {5, 8, "Warning:", 14},
          {16, 10, "From now on, please read the questions carefully.", 15},
          {8, 12, "If you did anything wrong, you may use \"Uninstall\" to recover it.", 15},
          {19, 14, "Please read the README.TXT file for detail.", 15},
          {52, 24, "press any key to continue...", 140},
      });
  // The opening screen is gone, and the continue key beeped once.
  EXPECT_TRUE(RowBlank(warning, 3));
  EXPECT_TRUE(RowBlank(warning, 16));
  EXPECT_EQ(warning.beeps, 1);
  EXPECT_EQ(warning.cursorX, 80);
  EXPECT_EQ(warning.cursorY, 24);
}

// Every cell of the band from row `top` to row `bottom` is a full block in
// `colour`, except where `skip` says another drawing lies on top.
template <typename Skip>
void ExpectFrame(const Screen& s, int top, int bottom, int colour, Skip skip) {
  auto check = [&](int x, int y) {
    if (skip(x, y)) return;
    EXPECT_EQ(s.At(x, y).ch, 219) << x << "," << y;
    EXPECT_EQ(ColourAt(s, x, y), colour) << x << "," << y;
  };
  for (int x = 1; x <= 80; ++x) {
    check(x, top);
    check(x, bottom);
  }
  for (int y = top; y <= bottom; ++y) {
    for (int x : {1, 2, 79, 80}) check(x, y);
  }
}

bool IsTitle(int x, int y) {
  return y == 1 && x >= 34 && x <= 45;
}

TEST_F(SetupQuestionsTest, FramesFollowTheQuestionBeingAnswered) {
  ASSERT_EQ(Ask("c\n\n2\n1\n1\nY\n"), std::nullopt);
  auto waits = fx.display.KeyWaits();
  ASSERT_EQ(waits.size(), 6u);  // opening, pause, three questions, confirmation

  const Screen& q1 = waits[2];
  ExpectFrame(q1, 1, 8, 14, IsTitle);
  ExpectSpans(q1, {
                      {34, 1, " Setup Menu ", 9},
                      {5, 2, "Question 1: ", 10},
                      {17, 2, "Where is your boot up hard drive?  (eg: C, D, etc.)", 15},
                      {12, 4, "1", 13},
                      {13, 4, ") C:" + std::string(20, ' '), 15},
                      {37, 4, "2", 13},
                      {38, 4, ") D:" + std::string(20, ' '), 15},
                      {62, 4, "3", 13},
                      {63, 4, ") Other", 15},
                      {18, 6, "Choice # : ", 15},
                  });
  EXPECT_NE(q1.At(1, 9).ch, 219);  // frame 2 not drawn yet
  EXPECT_EQ(q1.cursorX, 29);
  EXPECT_EQ(q1.cursorY, 6);

  const Screen& q2 = waits[3];
  // Frame 1 grey under its title, row 8 yellow again as the top of frame 2.
  ExpectFrame(q2, 1, 8, 8, [](int x, int y) { return IsTitle(x, y) || y == 8; });
  ExpectFrame(q2, 8, 15, 14, [](int, int) { return false; });
  ExpectSpans(q2, {
                      {34, 1, " Setup Menu ", 9},
                      {35, 4, "\xF0\x10", 12},  // the marker of option 2
                      {5, 9, "Question 2: ", 10},
                      {17, 9, "Where is your floopy drive?  (eg: A, B, etc.)", 15},
                      {13, 11, ") A:", 15},
                      {38, 11, ") B:", 15},
                      {18, 13, "Choice # : ", 15},
                  });
  EXPECT_EQ(TextAt(q2, 10, 4, 2), "  ");
  EXPECT_EQ(q2.cursorX, 29);
  EXPECT_EQ(q2.cursorY, 13);

  const Screen& q3 = waits[4];
  ExpectFrame(q3, 15, 22, 14, [](int, int) { return false; });
  for (int x : {1, 40, 80}) EXPECT_EQ(ColourAt(q3, x, 8), 8) << x;
  ExpectSpans(q3, {
                      {10, 11, "\xF0\x10", 12},
                      {5, 16, "Question 3: ", 10},
                      // The upper-cased boot letter stands in the texts.
                      {17, 16, "Where did your install Windows 95?  (eg: D:\\WINDOWS, etc.)", 15},
                      {13, 18, ") D:\\Windows" + std::string(12, ' '), 15},
                      {38, 18, ") D:\\Win95" + std::string(14, ' '), 15},
                      {63, 18, ") Other", 15},
                      {18, 20, "Choice # : ", 15},
                  });
  EXPECT_EQ(q3.cursorX, 29);
  EXPECT_EQ(q3.cursorY, 20);

  const Screen& confirm = waits[5];
  ExpectFrame(confirm, 15, 22, 8, [](int, int) { return false; });
  ExpectSpans(confirm, {
                           {10, 18, "\xF0\x10", 12},
                           {29, 23, "Correct or Not? (Y/N) ", 15},
                       });
  EXPECT_EQ(confirm.cursorX, 51);
  EXPECT_EQ(confirm.cursorY, 23);
}

struct OtherDialogue {
  const char* name;
  std::string keys;
  std::size_t wait;  // the wait at the Other prompt; the next one follows its blanking
  int markerRow;
  std::string hint;
};

class SetupQuestionsOther : public SetupQuestionsTest,
                            public ::testing::WithParamInterface<OtherDialogue> {};

TEST_P(SetupQuestionsOther, HintAndPromptShownThenBlankedInBlack) {
  const OtherDialogue& c = GetParam();
  ASSERT_EQ(Ask(c.keys), std::nullopt);
  auto waits = fx.display.KeyWaits();
  ASSERT_GT(waits.size(), c.wait + 1);

  const Screen& other = waits[c.wait];
  ExpectSpans(other, {
                         {60, c.markerRow, "\xF0\x10", 12},
                         {11, 23, c.hint, 15},
                         {36, 24, "--> ", 140},
                     });
  EXPECT_EQ(other.cursorX, 40);
  EXPECT_EQ(other.cursorY, 24);
  EXPECT_EQ(other.colour, 15);

  // The next wait: the stretches are blank in black (the typed answer
  // included), except where the confirmation prompt is written afterwards.
  const Screen& next = waits[c.wait + 1];
  const bool prompt = c.markerRow == 18;
  for (int x = 11; x <= 75; ++x) {
    if (prompt && x >= 29 && x <= 50) continue;
    EXPECT_EQ(next.At(x, 23), (Cell{' ', 0x00})) << x;
  }
  for (int x = 20; x <= 68; ++x) EXPECT_EQ(next.At(x, 24), (Cell{' ', 0x00})) << x;
  // Outside them the cleared screen's colour stays.
  EXPECT_EQ(next.At(10, 23), (Cell{' ', 0x0F}));
  EXPECT_EQ(next.At(76, 23), (Cell{' ', 0x0F}));
  EXPECT_EQ(next.At(19, 24), (Cell{' ', 0x0F}));
  EXPECT_EQ(next.At(69, 24), (Cell{' ', 0x0F}));
}

INSTANTIATE_TEST_SUITE_P(
    Questions, SetupQuestionsOther,
    ::testing::Values(
        OtherDialogue{"BootDrive", "c\n\n3\nd\n1\n1\nY\n", 3, 4,
                      "Please type in the boot up hard drive's letter. (eg: C, D, etc.)"},
        OtherDialogue{"FloppyDrive", "c\n\n1\n3\nb\n1\nY\n", 4, 11,
                      "Please type in the floopy drive's letter. (eg: A, B, etc.)"},
        OtherDialogue{"WindowsDir", "c\n\n1\n1\n3\nE:\\X\nY\n", 5, 18,
                      "Please type in the Windows 95's path. (eg: C:\\Win95, etc.)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupQuestionsTest, PathBeyondColumn68OutlastsTheBlanking) {
  const std::string path = "E:\\" + std::string(33, 'P');  // 36 characters, to column 75
  ASSERT_EQ(Ask("c\n\n1\n1\n3\n" + path + "\nY\n"), std::nullopt);
  EXPECT_EQ(commandDir, path + "\\COMMAND");
  auto waits = fx.display.KeyWaits();
  ASSERT_EQ(waits.size(), 7u);
  // The blanking stops at column 68; the end of the typed path stays.
  const Screen& confirm = waits.back();
  EXPECT_EQ(TextAt(confirm, 20, 24, 49), std::string(49, ' '));
  EXPECT_EQ(TextAt(confirm, 69, 24, 7), std::string(7, 'P'));
}

TEST_F(SetupQuestionsTest, PathReachingRow25ScrollsAndTheRestLandsOnTheShiftedScreen) {
  // 45 characters from (40, 24): 41 fill the row, 4 wrap onto row 25, and
  // the Enter behind them scrolls the whole screen up one row.
  const std::string path = "E:\\" + std::string(38, 'P') + "WXYZ";
  ASSERT_EQ(Ask("c\n\n1\n1\n3\n" + path + "\nY\n"), std::nullopt);
  EXPECT_EQ(commandDir, path + "\\COMMAND");
  auto waits = fx.display.KeyWaits();
  ASSERT_EQ(waits.size(), 7u);
  const Screen& confirm = waits.back();

  // The path's first row is now row 23: blanked up to column 75 only.
  EXPECT_EQ(TextAt(confirm, 11, 23, 18), std::string(18, ' '));
  EXPECT_EQ(TextAt(confirm, 76, 23, 5), "PPPPP");
  EXPECT_EQ(ColourAt(confirm, 76, 23), 15);
  // Its wrapped end is now row 24, left of the blanked stretch.
  EXPECT_EQ(TextAt(confirm, 1, 24, 5), "WXYZ ");
  // The question rows moved up one: Question 1's text row is row 1.
  EXPECT_EQ(TextAt(confirm, 5, 1, 12), "Question 1: ");
  // Frame 3 is redrawn grey at its fixed rows; its shifted yellow bottom row
  // stays yellow above the new grey one, and the shifted top row too.
  for (int x : {3, 40, 78}) {
    EXPECT_EQ(confirm.At(x, 14), (Cell{219, 0x0E})) << x;
    EXPECT_EQ(confirm.At(x, 15), (Cell{219, 0x08})) << x;
    EXPECT_EQ(confirm.At(x, 21), (Cell{219, 0x0E})) << x;
    EXPECT_EQ(confirm.At(x, 22), (Cell{219, 0x08})) << x;
  }
  ExpectSpans(confirm, {{29, 23, "Correct or Not? (Y/N) ", 15}});
  EXPECT_EQ(confirm.cursorX, 51);
  EXPECT_EQ(confirm.cursorY, 23);
}

TEST_F(SetupQuestionsTest, CarriageReturnAsBootLetterSendsTheTextsBackToColumn1) {
  ASSERT_EQ(Ask("c\n\n3\n\ndropped\n1\n3\n\nY\n"), std::nullopt);
  EXPECT_EQ(bootDrive, '\r');
  auto waits = fx.display.KeyWaits();
  ASSERT_EQ(waits.size(), 9u);

  // Question 2's SkipLine found only the LF and waited behind its prompt.
  EXPECT_EQ(waits[4].cursorX, 29);
  EXPECT_EQ(waits[4].cursorY, 13);

  // Each text of Question 3 goes on at column 1 after the letter, over the
  // frame, the question number and the first option.
  const Screen& q3 = waits[6];
  EXPECT_EQ(q3.RowText(16), ":\\WINDOWS, etc.)Where did your install Windows 95?  (eg: " +
                                std::string(21, ' ') + "\xDB\xDB");
  ExpectSpans(q3, {{1, 16, ":\\WINDOWS, etc.)", 15}});
  EXPECT_EQ(q3.RowText(18), ":\\Win95" + std::string(29, ' ') + "2) " + std::string(22, ' ') +
                                "3) Other" + std::string(9, ' ') + "\xDB\xDB");
  EXPECT_EQ(ColourAt(q3, 37, 18), 13);
}

TEST_F(SetupQuestionsTest, NewPassStartsOnClearedScreenWithoutMarkers) {
  ASSERT_EQ(Ask("c\n\n1\n1\n1\nN\n2\n2\n2\nY\n"), std::nullopt);
  auto waits = fx.display.KeyWaits();
  ASSERT_EQ(waits.size(), 10u);

  const Screen& before = waits[5];  // first confirmation
  for (int y : {4, 11, 18}) EXPECT_EQ(TextAt(before, 10, y, 2), "\xF0\x10") << y;

  const Screen& again = waits[6];  // Question 1 of the second pass
  for (int y : {4, 11, 18}) {
    for (int x : {10, 35, 60}) EXPECT_EQ(TextAt(again, x, y, 2), "  ") << x << "," << y;
  }
  ExpectFrame(again, 1, 8, 14, IsTitle);
  EXPECT_NE(again.At(1, 12).ch, 219);  // frame 2 is gone
  EXPECT_TRUE(RowBlank(again, 23));    // and so is the confirmation prompt
}

}  // namespace
}  // namespace kestrobel::test
