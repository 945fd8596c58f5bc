// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "run/setup_questions.h"

#include <cstdint>
#include <string>

#include "base/short_string.h"
#include "console/block_frame.h"

namespace kestrobel {
namespace {

// The title stands on row 1, the top row of the first frame, so it has to be drawn again after
// each drawing of that frame. It leaves colour 9 set, and the callers set their own colour next.
void DrawTitle(Console& console) {
  console.SetColour(9);
  console.MoveTo(34, 1);
  console.WriteText(" Setup Menu ");
}

// Returns only after C. After Q, EndRun throws RunEnd and so leaves SetupQuestions with its
// outputs untouched.
void OpeningScreen(Console& console) {
  std::uint8_t key = '0';
  while (key != 'C' && key != 'Q') {
    console.ClearScreen();
    console.SetColour(7);
    console.MoveTo(26, 3);
    console.WriteText("Kestrobel");
    console.MoveTo(25, 4);
    console.WriteText(std::string(29, '-'));
    console.SetColour(14);
    console.MoveTo(5, 8);
    console.WriteText("Warning:");
    console.SetColour(15);
    console.MoveTo(11, 10);
    console.WriteText("This software is not going to work correctly if you do not");
    console.MoveTo(19, 11);
    console.WriteText("have Windows 95 installed in your computer.");

    console.MoveTo(22, 14);
    console.WriteText("Press \"");
    console.MoveTo(29, 14);
    console.SetColour(13);
    console.WriteText("C");
    console.MoveTo(30, 14);
    console.SetColour(15);
    console.WriteText("\" to Continue, or \"");
    console.MoveTo(49, 14);
    console.SetColour(13);
    console.WriteText("Q");
    console.MoveTo(50, 14);
    console.SetColour(15);
    console.WriteText("\" to Quit");

    console.MoveTo(37, 16);
    console.SetColour(12);
    console.WriteText("--> ");
    console.SetColour(15);
    console.MoveTo(41, 16);
    key = console.ReadKeyChar();
    console.SkipLine();
    // The loop compares with capitals only, so c and q have to be mapped here; another key draws
    // the whole screen again.
    key = Console::UpCaseChar(key);
  }
  if (key == 'Q') {
    console.SetColour(7);
    console.ClearScreen();
    console.EndRun(0);
  }
  console.ClearScreen();
  console.Beep();
}

void SecondWarning(Console& console) {
  console.SetColour(14);
  console.MoveTo(5, 8);
  console.WriteText("Warning:");
  console.SetColour(15);
  console.MoveTo(16, 10);
  console.WriteText("From now on, please read the questions carefully.");
  console.MoveTo(8, 12);
  console.WriteText("If you did anything wrong, you may use \"Uninstall\" to recover it.");
  console.MoveTo(19, 14);
  console.WriteText("Please read the README.TXT file for detail.");
  console.PauseLine(52, 24, 80, 24);
}

// What one question shows, and how it reads its answers.
struct Question {
  int number;
  std::uint8_t row;  // the text row; options two rows below, the choice four
  std::string text;
  std::string option1;
  std::string option2;
  std::string hint;  // shown for "3) Other"
  // Drops what is left of the line before, rather than take it as an answer.
  bool skipsLineFirst = false;
  // The Other answer is a whole line, not one character.
  bool otherIsLine = false;
};

// Asks `question` until it gets a choice 1, 2 or 3, and returns the choice.
// For choice 3, `typed` receives the Other answer: one character for the
// drive questions, the whole line for the path question.
std::uint8_t AskQuestion(Console& console, const Question& question, std::string& typed) {
  const std::uint8_t r = question.row;
  // The rows follow from the question's own: 2, 9 and 16 give options on 4, 11 and 18 and choices
  // on 6, 13 and 20, inside the frames that SetupQuestions draws.
  const std::uint8_t options = r + 2;
  const std::uint8_t choiceRow = r + 4;
  std::uint8_t choice = '0';
  while (choice != '1' && choice != '2' && choice != '3') {
    console.MoveTo(5, r);
    console.SetColour(10);
    console.WriteText("Question " + std::to_string(question.number) + ": ");
    console.SetColour(15);
    console.MoveTo(17, r);
    console.WriteText(question.text);

    console.MoveTo(12, options);
    console.SetColour(13);
    console.WriteText("1");
    console.SetColour(15);
    console.MoveTo(13, options);
    // Each caller pads option1 and option2 to 24 characters, such as 4 for ") C:" and 20 blanks.
    // Option 1 then fills columns 13 to 36, right up to the 2 at column 37, and option 2 fills 38
    // to 61, up to the 3 at 62.
    console.WriteText(question.option1);
    console.MoveTo(37, options);
    console.SetColour(13);
    console.WriteText("2");
    console.SetColour(15);
    console.MoveTo(38, options);
    console.WriteText(question.option2);
    console.MoveTo(62, options);
    console.SetColour(13);
    console.WriteText("3");
    console.SetColour(15);
    console.MoveTo(63, options);
    console.WriteText(") Other");

    console.MoveTo(18, choiceRow);
    console.WriteText("Choice # : ");
    if (question.skipsLineFirst) console.SkipLine();
    console.MoveTo(29, choiceRow);
    choice = console.ReadKeyChar();
  }

  static constexpr std::uint8_t kMarkerColumn[] = {10, 35, 60};
  console.SetColour(12);
  // The loop above lets only '1' to '3' through, which keeps the index within 0 to 2. The two mark
  // characters end right before the digit: for choice 3 they take columns 60 and 61, and the digit
  // is at 62.
  console.MoveTo(kMarkerColumn[choice - '1'], options);
  console.WriteChar(240);
  console.WriteChar(16);
  console.SetColour(15);

  if (choice == '3') {
    console.MoveTo(11, 23);
    console.SetColour(15);
    console.WriteText(question.hint);
    // The line that carried the 3 has to be finished first; otherwise its end would be read as the
    // typed answer.
    console.SkipLine();
    console.MoveTo(36, 24);
    console.SetColour(140);
    console.WriteText("--> ");
    console.SetColour(15);
    if (question.otherIsLine) {
      typed = console.ReadLineText(kMaxString);
    } else {
      typed = std::string(1, static_cast<char>(console.ReadKeyChar()));
    }
    // Hide the hint, the prompt and the start of the answer again.
    console.SetColour(0);
    console.MoveTo(11, 23);
    console.WriteText(std::string(65, ' '));
    console.MoveTo(20, 24);
    console.WriteText(std::string(49, ' '));
    console.SetColour(15);
  }
  return choice;
}

void AskBootDrive(Console& console, char& bootDrive) {
  const Question question{1,
                          2,
                          "Where is your boot up hard drive?  (eg: C, D, etc.)",
                          ") C:" + std::string(20, ' '),
                          ") D:" + std::string(20, ' '),
                          "Please type in the boot up hard drive's letter. (eg: C, D, etc.)"};
  std::string typed;
  switch (AskQuestion(console, question, typed)) {
    case '1':
      bootDrive = 'C';
      break;
    case '2':
      bootDrive = 'D';
      break;
    default:
      bootDrive = typed[0];
      break;
  }
}

// Skips input first because the boot drive question has read just one character of its last line,
// and the rest would count as a choice here.
void AskFloppyDrive(Console& console, char& floppyDrive) {
  const Question question{2,
                          9,
                          "Where is your floopy drive?  (eg: A, B, etc.)",
                          ") A:" + std::string(20, ' '),
                          ") B:" + std::string(20, ' '),
                          "Please type in the floopy drive's letter. (eg: A, B, etc.)",
                          /*skipsLineFirst=*/true};
  std::string typed;
  switch (AskQuestion(console, question, typed)) {
    case '1':
      floppyDrive = 'A';
      break;
    case '2':
      floppyDrive = 'B';
      break;
    default:
      floppyDrive = typed[0];  // letter case as typed
      break;
  }
}

// Needs bootDrive already set and in upper case, since it goes into the text and into the first
// two answers: with D, choice 2 gives D:\WIN95. A path typed for choice 3 keeps the drive that the
// user wrote in it.
void AskWindowsDir(Console& console, char bootDrive, std::string& commandDir) {
  const std::string drive(1, bootDrive);
  const Question question{3,
                          16,
                          "Where did your install Windows 95?  (eg: " + drive + ":\\WINDOWS, etc.)",
                          ") " + drive + ":\\Windows" + std::string(12, ' '),
                          ") " + drive + ":\\Win95" + std::string(14, ' '),
                          "Please type in the Windows 95's path. (eg: C:\\Win95, etc.)",
                          /*skipsLineFirst=*/false,
                          /*otherIsLine=*/true};
  std::string typed;
  switch (AskQuestion(console, question, typed)) {
    case '1':
      commandDir = CutString(drive + ":\\WINDOWS");
      break;
    case '2':
      commandDir = CutString(drive + ":\\WIN95");
      break;
    default:
      commandDir = CutString(typed);
      break;
  }
}

// Asks "Correct or Not?" until the answer is Y or N. Only the reads after the
// first map y and n to upper case.
std::uint8_t Confirmation(Console& console) {
  console.MoveTo(29, 23);
  console.WriteText("Correct or Not? (Y/N) ");
  console.MoveTo(51, 23);
  std::uint8_t answer = console.ReadKeyChar();
  while (answer != 'Y' && answer != 'N') {
    console.MoveTo(29, 23);
    console.WriteText("Correct or Not? (Y/N) ");
    console.MoveTo(51, 23);
    answer = console.ReadKeyChar();
    if (answer == 'y') answer = 'Y';
    if (answer == 'n') answer = 'N';
  }
  return answer;
}

}  // namespace

void SetupQuestions(Session& session, std::string& commandDir, char& bootDrive, char& floppyDrive) {
  Console& console = session.console;
  OpeningScreen(console);
  SecondWarning(console);

  std::uint8_t confirmation = 'N';
  while (confirmation != 'Y') {
    console.ClearScreen();
    console.SetColour(14);
    DrawBlockFrame(console, 1, 8);
    DrawTitle(console);
    console.SetColour(15);
    AskBootDrive(console, bootDrive);
    // Has to come before AskWindowsDir, which builds paths from the letter: a typed d becomes
    // D:\WINDOWS there.
    bootDrive = static_cast<char>(Console::UpCaseChar(static_cast<std::uint8_t>(bootDrive)));

    // The answered question's frame turns grey, the next one's yellow.
    console.SetColour(8);
    // The frames share rows 8 and 15, so the grey one is drawn first and the yellow one last; in
    // the other order the shared edge would turn grey.
    DrawBlockFrame(console, 1, 8);
    console.SetColour(14);
    DrawBlockFrame(console, 8, 15);
    DrawTitle(console);
    console.SetColour(15);
    AskFloppyDrive(console, floppyDrive);

    console.SetColour(8);
    DrawBlockFrame(console, 8, 15);
    console.SetColour(14);
    DrawBlockFrame(console, 15, 22);
    console.SetColour(15);
    AskWindowsDir(console, bootDrive, commandDir);
    // The path line of AUTOEXEC.BAT is made from this folder less its last 8 characters, the
    // length of \COMMAND, so the suffix belongs on each of the three answers: C:\WIN95 becomes
    // C:\WIN95\COMMAND.
    commandDir = CutString(commandDir + "\\COMMAND");

    console.SetColour(8);
    DrawBlockFrame(console, 15, 22);
    console.SetColour(15);
    confirmation = Confirmation(console);
  }
  // Only one character of the confirmation line was read; the rest must not reach the next read of
  // the run.
  console.SkipLine();
}

}  // namespace kestrobel
