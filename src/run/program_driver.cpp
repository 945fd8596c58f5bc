// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "run/program_driver.h"

#include <string>

#include "base/short_string.h"
#include "bootcfg/run_tool.h"
#include "bootcfg/start_failure_report.h"
#include "run/first_use_question.h"
#include "run/main_menu.h"
#include "run/setup_questions.h"

namespace kestrobel {

void ProgramDriver(Session& session) {
  Console& console = session.console;
  RunState& state = session.state;
  SetupAnswers& answers = state.Answers;

  state.ChangeCount = 0;
  state.Win31Dir.assign(1, ' ');  // one blank (assigning a literal trips a false GCC 12 -Wrestrict)
  console.ClearScreen();
  console.SetColour(15);

  SetupQuestions(session, answers.CommandDir, answers.BootDrive, answers.FloppyDrive);
  ShowIntro(session, answers.FloppyDrive);
  FirstUseQuestion(session, answers.CommandDir, answers.BootDrive, answers.FloppyDrive);
  MainMenu(session);

  console.SetColour(7);
  console.EndRun(0);
}

void ShowIntro(Session& session, char floppyDrive) {
  // The blank behind the name is part of the path handed to the start.
  RunTool(session, CutString(std::string(1, floppyDrive) + ":\\Intro.EXE "), " ");
  if (session.state.StartError != 0) {
    // A missing picture is no reason to stop: report it quietly, go on.
    StartFailureReport(session, session.state.Answers.BootDrive, MarkerAfterFailure::kKeep,
                       BeepOnFailure::kNo);
  } else {
    session.console.ClearScreen();
  }
}

}  // namespace kestrobel
