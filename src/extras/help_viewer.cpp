// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "extras/help_viewer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/short_string.h"
#include "bootcfg/boot_file_names.h"
#include "bootcfg/file_compare.h"
#include "bootcfg/files.h"
#include "bootcfg/run_tool.h"
#include "bootcfg/users_file.h"
#include "console/block_frame.h"

namespace kestrobel {

namespace {

constexpr std::uint8_t kFrameColour = 6;
constexpr std::uint8_t kTextColour = 15;
constexpr int kPages = 2;
constexpr int kPageLines = 20;
constexpr std::size_t kLineWidth = 73;

struct Highlight {
  int page;
  int line;
  std::uint8_t colour;
};

// Three lines of the text are picked out; the line counts within its page.
constexpr Highlight kHighlights[] = {{1, 1, 10}, {1, 9, 11}, {2, 13, 14}};

/// The highlight colour of line `line` of page `page`, or 0 for a plain line.
std::uint8_t HighlightColour(int page, int line) {
  for (const Highlight& h : kHighlights) {
    if (h.page == page && h.line == line) return h.colour;
  }
  return 0;
}

// The last cell written, (80, 24), wraps the cursor to (1, 25): no scrolling.
void DrawFrame(Console& console) {
  console.SetColour(kFrameColour);
  DrawBlockFrame(console, 1, 24);
}

void ShowPage(Console& console, FilesStoppingOnError& files, FileHandle file, int page) {
  for (int n = 1; n <= kPageLines; ++n) {
    const std::string line = files.ReadLine(file, kLineWidth);
    const auto row = static_cast<std::uint8_t>(n + 2);
    console.MoveTo(5, row);
    console.WriteText(line);
    if (std::uint8_t colour = HighlightColour(page, n); colour != 0) {
      console.SetColour(colour);
      console.MoveTo(5, row);
      console.WriteText(line);
      console.SetColour(kTextColour);
    }
  }
  console.MoveTo(80, 24);
  console.Delay(1000);
  console.PauseLine(52, 25, 80, 24);
}

void ClearTextArea(Console& console) {
  const std::string blanks(kLineWidth, ' ');
  for (int n = 1; n <= kPageLines; ++n) {
    console.MoveTo(5, static_cast<std::uint8_t>(n + 2));
    console.WriteText(blanks);
  }
}

}  // namespace

void HelpViewer(Session& session, char bootDrive, char floppyDrive) {
  Console& console = session.console;
  FilesStoppingOnError files(session.disk, console);
  // The copy lands on the name README.TXT in the root of the boot drive and is
  // erased at the end, so a README.TXT of the user's own there is kept aside
  // meanwhile.
  const std::string setupReadme = InRootOf(floppyDrive, kReadmeFile);
  UsersFile readme(files, InRootOf(bootDrive, kReadmeFile));

  RunTool(session, CutString(session.state.Answers.CommandDir + "\\Xcopy.EXE "),
          setupReadme + " " + bootDrive + ":");

  if (session.state.StartError != 0) {
    readme.PutBack(files);
    // The notice of the start is still on the screen; the line covers it.
    console.SetColour(kTextColour);
    console.MoveTo(16, 11);
    console.WriteText("Sorry, no help menu. README.TXT file is missing.");
    console.WriteLineEnd();
    console.SkipLine();
    return;
  }

  console.ClearScreen();
  FileHandle file = files.OpenRead(readme.name());

  DrawFrame(console);
  console.SetColour(kTextColour);
  for (int page = 1; page <= kPages; ++page) {
    ShowPage(console, files, file, page);
    if (page == 1) ClearTextArea(console);
  }

  files.Close(file);
  files.Erase(readme.name());
  readme.PutBack(files);
}

}  // namespace kestrobel
