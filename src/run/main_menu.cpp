// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "run/main_menu.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/short_string.h"
#include "bootcfg/files.h"
#include "bootcfg/install.h"
#include "bootcfg/marker_name.h"
#include "bootcfg/run_tool.h"
#include "bootcfg/uninstall.h"
#include "console/run_end.h"
#include "extras/help_viewer.h"
#include "extras/upgrade.h"
#include "run/journaled.h"
#include "run/procedure_files.h"

namespace kestrobel {
namespace {

constexpr char kFull = '\xDB';   // full block
constexpr char kLower = '\xDC';  // lower half block
constexpr char kUpper = '\xDF';  // upper half block
constexpr char kHouse = '\x7F';

std::string Blanks(int n) {
  return std::string(n, ' ');
}

// One row of the menu box: a block at each end around `inside`, 25 wide.
std::string BoxRow(const std::string& inside) {
  return kFull + inside + kFull;
}

std::string ItemRow(const std::string& item) {
  return BoxRow(Blanks(8) + item + Blanks(15 - static_cast<int>(item.size())));
}

void DrawMenu(Console& console) {
  console.ClearScreen();
  console.SetColour(14);
  auto row = [&](std::uint8_t y, const std::string& text) {
    console.MoveTo(27, y);
    console.WriteText(text);
  };
  row(7, std::string(25, kLower));
  row(8, BoxRow(Blanks(23)));
  row(9,
      BoxRow(Blanks(4) + std::string(3, kHouse) + Blanks(11) + std::string(3, kHouse) + Blanks(2)));
  console.MoveTo(36, 9);
  console.SetColour(12);
  console.WriteText("Main Menu");
  console.SetColour(14);
  row(10, BoxRow(Blanks(23)));
  row(11, ItemRow("Install It"));
  row(12, ItemRow("Uninstall It"));
  row(13, ItemRow("Upgrade It"));
  row(14, ItemRow("Help"));
  row(15, ItemRow("Quit"));
  row(16, BoxRow(Blanks(23)));
  row(17, std::string(25, kUpper));

  console.SetColour(13);
  for (std::uint8_t i = 0; i < 5; ++i) {
    console.MoveTo(33, 11 + i);
    console.WriteChar(static_cast<std::uint8_t>('1' + i));
  }
  console.SetColour(9);
  for (std::uint8_t y = 11; y <= 15; ++y) {
    console.MoveTo(34, y);
    console.WriteText(")");
  }

  // The shadow, one column clear of the box.
  console.SetColour(7);
  for (std::uint8_t y = 8; y <= 18; ++y) {
    console.MoveTo(53, y);
    console.WriteChar(static_cast<std::uint8_t>(kFull));
  }
  for (std::uint8_t x = 28; x <= 53; ++x) {
    console.MoveTo(x, 18);
    console.WriteChar(static_cast<std::uint8_t>(kUpper));
  }

  console.MoveTo(34, 21);
  console.SetColour(5);
  console.WriteText("Choice #: ");
  console.SetColour(15);
}

// Protects the install marker once more, thanks the user and asks for a
// reboot when the run changed the boot files. The reboot path ends the run.
void Quit(Session& session) {
  Console& console = session.console;
  const SetupAnswers& answers = session.state.Answers;
  // The marker's protection is journaled as well: a change of attributes
  // takes more than one step on a host folder.
  Journaled(
      session, kQuitProcedure,
      [&] {
        RunTool(session, CutString(answers.CommandDir + "\\Attrib.exe "),
                CutString(" +r +h +s " + MarkerName(answers.BootDrive)));
        if (session.state.StartError != 0) return;
        // ATTRIB that started but could not change the attributes only says so
        // on its line: the marker goes back as Quit found it, and the run ends
        // as the failed file operation it is, not as an orderly end.
        FilesStoppingOnError files(session.disk, console);
        constexpr std::uint8_t kProtected = kAttrReadOnly | kAttrHidden | kAttrSystem;
        if (const std::optional<std::uint8_t> now = files.Attributes(MarkerName(answers.BootDrive));
            now && (*now & kProtected) != kProtected) {
          GiveUp(session);
          console.StopOnIoError(ErrorNumber(DosError::kAccessDenied), 0);
        }
      },
      WithoutJournal::kRunAnyway);
  if (session.state.StartError != 0) {
    // A marker that cannot be protected is taken away instead, silently.
    console.ClearScreen();
    FilesStoppingOnError(session.disk, console).Erase(MarkerName(answers.BootDrive));
    return;
  }

  console.SetTextMode(40);
  console.SetColour(6);
  console.MoveTo(1, 11);
  console.WriteText("Thank you for using Pelmaro's software.");
  console.SetColour(7);

  if (session.state.ChangeCount != 0) {
    console.Beep();
    console.Delay(2300);
    console.SetTextMode(80);
    console.ClearScreen();
    console.MoveTo(22, 11);
    console.WriteText("Please reboot the computer to take the effect.");
    console.EndRun(0);
  }
  console.SkipLine();
  console.ClearScreen();
  console.SetTextMode(80);
}

}  // namespace

void MainMenu(Session& session) {
  Console& console = session.console;
  const SetupAnswers& answers = session.state.Answers;
  std::uint8_t choice = '1';
  while (choice != '5') {
    DrawMenu(console);
    // Only the first character of the line counts, as typed.
    choice = console.ReadKeyChar();
    console.SkipLine();
    switch (choice) {
      case '1':
        Journaled(session, kInstallProcedure, [&] {
          Install(session, answers.CommandDir, answers.BootDrive, answers.FloppyDrive,
                  session.state.Win31Dir);
        });
        break;
      case '2':
        Journaled(session, kUninstallProcedure, [&] {
          Uninstall(session, answers.CommandDir, answers.BootDrive, answers.FloppyDrive);
        });
        break;
      case '3':
        Journaled(session, kUpgradeProcedure, [&] { Upgrade(session, answers.FloppyDrive); });
        break;
      case '4':
        Journaled(session, kHelpProcedure,
                  [&] { HelpViewer(session, answers.BootDrive, answers.FloppyDrive); });
        break;
      case '5':
        console.ClearScreen();
        break;
      default:
        InvalidEntry(session);
        break;
    }
  }
  Quit(session);
}

void InvalidEntry(Session& session) {
  Console& console = session.console;
  console.Beep();
  console.MoveTo(23, 22);
  console.SetColour(140);
  console.WriteText("Invalid entry.  Please try again.");
  console.SetColour(15);
  // Whatever is typed behind the message is echoed and dropped.
  console.SkipLine();
}

}  // namespace kestrobel
