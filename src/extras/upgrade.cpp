// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "extras/upgrade.h"

#include <cstdint>
#include <string>

#include "bootcfg/boot_file_names.h"
#include "bootcfg/file_compare.h"
#include "bootcfg/files.h"
#include "bootcfg/run_tool.h"
#include "bootcfg/users_file.h"

namespace kestrobel {

namespace {

// The upgrade program finds the answers in one line: the length of the
// command directory, the two drive letters, the directory itself.
std::string UpDatLine(const SetupAnswers& answers, char floppyDrive) {
  std::string line = std::to_string(answers.CommandDir.size());
  line += answers.BootDrive;
  line += floppyDrive;
  line += answers.CommandDir;
  return line;
}

// UP.DAT must still be there after the upgrade program has run: opening it
// proves that, and the erase leaves nothing behind for the next run.
void EraseUpDat(FilesStoppingOnError& files, const std::string& upDat) {
  FileHandle file = files.OpenRead(upDat);
  files.Close(file);
  files.Erase(upDat);
}

}  // namespace

void Upgrade(Session& session, char floppyDrive) {
  Console& console = session.console;
  FilesStoppingOnError files(session.disk, console);
  RunState& state = session.state;
  const std::string upDat = InRootOf(state.Answers.BootDrive, kUpDatFile);

  const std::string line = UpDatLine(state.Answers, floppyDrive);

  console.ClearScreen();
  // A file of the user's named UP.DAT is kept aside meanwhile.
  UsersFile usersUpDat(files, upDat);
  // Written and closed before the user is asked for the upgrade disk, so the
  // whole file lies on the boot drive while the upgrade program runs.
  FileHandle file = files.Create(upDat);
  files.WriteLine(file, line);
  files.Close(file);

  console.Beep();
  console.MoveTo(5, 11);
  console.WriteText("Please insert the Upgrade Disk to your floopy drive, and press \"Enter\".");
  console.WriteLineEnd();
  console.SkipLine();

  RunTool(session, std::string(1, floppyDrive) + ":\\Upgrade.EXE", " ");

  if (state.StartError != 0) {
    EraseUpDat(files, upDat);
    usersUpDat.PutBack(files);
    console.Beep();
    // The notice of the start is still on the screen; these lines cover it.
    console.MoveTo(19, 11);
    console.WriteText("I am sorry, upgrading cannot be completed.");
    console.MoveTo(3, 13);
    console.WriteText(
        "This is either \"not a correct upgrade disk\" or \"the disk has been damaged\".");
    console.Delay(1000);
    console.PauseLine(52, 25);
    return;
  }

  console.ClearScreen();
  EraseUpDat(files, upDat);
  usersUpDat.PutBack(files);
  state.ChangeCount = static_cast<std::int16_t>(state.ChangeCount + 1);
  console.Beep();
  console.MoveTo(26, 11);
  console.WriteText("\"Upgrade\" has been completed.");
  console.MoveTo(11, 13);
  console.WriteText("Please insert the setup disk, and press any key to continue.");
  console.WriteLineEnd();
  console.SkipLine();
}

}  // namespace kestrobel
