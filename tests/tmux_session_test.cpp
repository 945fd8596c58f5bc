// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Whole sessions in real terminals: the program runs in a tmux pane (80 x 25,
// 80 x 24, too small, larger, in a plain locale, on a dumb terminal, under a
// job-control shell, with 8, 256 or no colours) on a fresh demo machine and
// is driven by typed keys, as a person would drive it, and every screen is
// read back with capture-pane.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_drives.h"
#include "support/tmux_pane.h"
#include "support/tree_snapshot.h"

namespace kestrobel::test {
namespace {

/// The DOS attributes kept in a host file's user.DOSATTRIB, -1 without them.
int DosAttributes(const std::filesystem::path& path) {
  char value[16] = {};
  const ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  return n > 0 ? static_cast<int>(std::stoul(std::string(value, n), nullptr, 16)) : -1;
}

/// From the opening screen through the three setup questions, each answered
/// 1; gives the screen that asks whether the answers are correct.
std::string ToConfirmation(TmuxPane& pane) {
  pane.WaitFor("Press \"C\" to Continue, or \"Q\" to Quit");
  pane.Type("C");
  pane.WaitFor("From now on, please read the questions carefully.");
  pane.Type("");
  pane.WaitFor("Question 1: Where is your boot up hard drive?");
  pane.Type("1");
  pane.WaitFor("Question 2: Where is your floopy drive?");
  pane.Type("1");
  pane.WaitFor("Question 3: Where did your install Windows 95?");
  pane.Type("1");
  return pane.WaitFor("Correct or Not? (Y/N)");
}

TEST(TmuxSession, InstallWithWindows31HelpAndQuitInARealTerminal) {
  TempDrives base("");
  const std::filesystem::path demo = base.Base() / "demo";
  TmuxPane pane(base.Base(), {KESTROBEL_BINARY, "--demo", demo.string()});
  ASSERT_TRUE(pane.started()) << "tmux could not start (scripts/install-deps installs it)";

  const std::string confirm = ToConfirmation(pane);
  EXPECT_NE(confirm.find("1) C:\\Windows"), std::string::npos) << confirm;
  pane.Type("Y");

  // The intro picture ends at one key, read directly: no Enter behind it.
  pane.WaitFor("INTRO");
  pane.Type("x", false);
  pane.WaitFor("Is this the first time using this software for this particular computer?");
  pane.Type("1");

  pane.WaitFor("Main Menu");
  pane.Type("1");
  pane.WaitFor("What do your hard drive have?");
  pane.Type("1");
  pane.WaitFor("Where is the Windows 3.x directory?");
  pane.Type("C:\\WIN31");
  pane.WaitFor("The start-up menu is installed.");
  pane.Type(" ", false);

  pane.WaitFor("Main Menu");
  pane.Type("4");
  const std::string page1 = pane.WaitFor("press any key to continue...");
  pane.Type("");
  // The second page replaces the first.
  std::string page2;
  for (int tries = 0; tries < 500 && (page2 = pane.Capture()) == page1; ++tries) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(page2, page1) << "the help viewer never turned to its second page";
  EXPECT_NE(page2.find("press any key to continue..."), std::string::npos) << page2;
  pane.Type("");

  pane.WaitFor("Main Menu");
  pane.Type("5");
  // The thank-you line stands for 2.3 seconds, drawn double width on the
  // 40-column screen, then the reboot notice ends the run.
  pane.WaitFor("T h a n k   y o u   f o r   u s i n g   P e l m a r o ' s");
  pane.WaitFor("Please reboot the computer to take the effect.");
  EXPECT_EQ(pane.WaitForEnding(), "exit 0") << pane.Capture();

  // What the Install left on the demo boot drive.
  const std::filesystem::path c = demo / "C";
  const std::string config = FileText(c / "CONFIG.SYS");
  EXPECT_EQ(config.rfind("[menu]\r\nmenuitem=Win95, Start Windows 95\r\n"
                         "menuitem=Win31, Start Windows 3.1\r\n",
                         0),
            0u)
      << config;
  EXPECT_NE(config.find("[common]\r\n" + FileText(c / "CONF.$$1")), std::string::npos) << config;
  const std::string autoexec = FileText(c / "AUTOEXEC.BAT");
  EXPECT_NE(autoexec.find(":Win31\r\n" + FileText(c / "AUTO.$$1") + "C:\\WIN31\\win\r\n"),
            std::string::npos)
      << autoexec;
  const std::string msdos = FileText(c / "MSDOS.SYS");
  EXPECT_NE(msdos.find("BootGUI=0"), std::string::npos);
  EXPECT_EQ(msdos.find("BootGUI=1"), std::string::npos);
  EXPECT_EQ(FileText(c / "CHECKUP.$$1"), "Installed");
  // MSDOS.SYS and the marker are protected again: read-only, hidden, system.
  EXPECT_EQ(DosAttributes(c / "MSDOS.SYS"), 0x07);
  EXPECT_EQ(DosAttributes(c / "CHECKUP.$$1"), 0x07);
  EXPECT_FALSE(std::filesystem::exists(c / "NEW.SYS"));
}

/// The row of the pane the cursor is on, and its column (from 0).
struct CursorPlace {
  int row = -1, column = -1;
  bool shown = false;
};
CursorPlace Cursor(TmuxPane& pane) {
  CursorPlace place;
  int flag = 0;
  std::sscanf(pane.Format("#{cursor_y} #{cursor_x} #{cursor_flag}").c_str(), "%d %d %d", &place.row,
              &place.column, &flag);
  place.shown = flag != 0;
  return place;
}

TEST(TmuxSession, At80x24EveryScreenOfAnInstallShowsTheCursorsRow) {
  TempDrives base("");
  const std::filesystem::path demo = base.Base() / "demo";
  PaneOptions options;
  options.rows = 24;
  TmuxPane pane(base.Base(), {KESTROBEL_BINARY, "--demo", demo.string()}, options);
  ASSERT_TRUE(pane.started()) << "tmux could not start (scripts/install-deps --test installs it)";

  struct Step {
    const char* shows;  // the screen waited for
    const char* answer;
    bool line;  // a typed line, whose echo must stand at the cursor
  };
  const Step steps[] = {
      {"Press \"C\" to Continue, or \"Q\" to Quit", "C", true},
      {"From now on, please read the questions carefully.", "", true},
      {"Question 1: Where is your boot up hard drive?", "1", true},
      {"Question 2: Where is your floopy drive?", "1", true},
      {"Question 3: Where did your install Windows 95?", "1", true},
      {"Correct or Not? (Y/N)", "Y", true},
      {"Press any key", "x", false},
      {"Is this the first time using this software", "1", true},
      {"Main Menu", "1", true},
      {"What do your hard drive have?", "2", true},
      {"The start-up menu is installed.", " ", false},
      {"Main Menu", "4", true},
      // The prompt of the help pages is on the last row, under the frame.
      {"press any key to continue...", "", true},
      {"UNDOING THE INSTALL BY HAND", "", true},
      {"Main Menu", "5", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.shows);
    const std::string screen = pane.WaitFor(step.shows);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(PaneLines(screen).size(), 24u) << screen;
    if (!step.line) {
      pane.Type(step.answer, false);
      continue;
    }
    if (*step.answer != '\0') {
      // The echo of what is typed appears left of the cursor, on its row.
      pane.Type(step.answer, false);
      std::string row;
      const bool echoed = TmuxPane::WaitUntil([&] {
        const CursorPlace cursor = Cursor(pane);
        const std::vector<std::string> lines = PaneLines(pane.Capture());
        if (cursor.row < 0 || cursor.row >= static_cast<int>(lines.size())) return false;
        row = lines[cursor.row];
        const std::string answer = step.answer;
        // Columns are characters; the frame's blocks take three bytes each.
        std::size_t byte = 0;
        for (int column = 0; column < cursor.column - static_cast<int>(answer.size()); ++column) {
          do ++byte;
          while (byte < row.size() && (static_cast<unsigned char>(row[byte]) & 0xC0) == 0x80);
        }
        return cursor.shown && byte < row.size() && row.compare(byte, answer.size(), answer) == 0;
      });
      EXPECT_TRUE(echoed) << "the cursor's row: \"" << row << "\"\n" << pane.Capture();
    }
    pane.Type("");
  }
  pane.WaitFor("Please reboot the computer to take the effect.");
  EXPECT_EQ(pane.WaitForEnding(), "exit 0") << pane.Capture();
  EXPECT_EQ(FileText(demo / "C" / "CHECKUP.$$1"), "Installed");
}

/// The program that the shell of the pane runs: its one child.
pid_t ProgramOf(TmuxPane& pane) {
  pid_t program = 0;
  TmuxPane::WaitUntil([&] {
    const std::string shell = std::to_string(pane.ProgramPid());
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    return static_cast<bool>(children >> program);
  });
  return program;
}

TEST(TmuxSession, TooSmallAsksForRoomDropsTheKeysAndCtrlCEndsTheRun) {
  TempDrives base("");
  const std::filesystem::path demo = base.Base() / "demo";
  const std::filesystem::path dir = base.Base();
  // A shell around the program keeps the terminal's mode before and after it.
  const std::string script = "stty -g > '" + (dir / "before").string() + "'; '" + KESTROBEL_BINARY +
                             "' --demo '" + demo.string() + "'; echo $? > '" +
                             (dir / "status").string() + "'; stty -g > '" +
                             (dir / "after").string() + "'; exec sleep 600";
  PaneOptions options;
  options.columns = 60;
  options.rows = 20;
  TmuxPane pane(dir, {"sh", "-c", script}, options);
  ASSERT_TRUE(pane.started());

  const std::string request =
      "Please make the terminal at least 80 x 24 (it is 60 x 20 now). Ctrl-C ends the run.";
  std::string joined;
  EXPECT_TRUE(TmuxPane::WaitUntil([&] {
    joined.clear();
    for (const std::string& line : PaneLines(pane.Capture())) {
      if (line.find_first_not_of(' ') == std::string::npos) continue;
      joined += (joined.empty() ? "" : " ") + line.substr(0, line.find_last_not_of(' ') + 1);
    }
    return joined == request;
  })) << joined;

  // Keys typed at the hidden opening screen would continue and pass the
  // warning: they are dropped, and the screen that shows is still the first.
  pane.Type("C");
  pane.Type("");
  const pid_t program = ProgramOf(pane);
  ASSERT_GT(program, 0);
  if (!TmuxPane::CanSeeSystemCall(program)) {
    GTEST_SKIP() << "this machine hides which system call a process waits in (ptrace rules)";
  }
  ASSERT_TRUE(pane.WaitUntilKeysTaken(program)) << pane.Capture();
  pane.Resize(80, 25);
  pane.WaitFor("Press \"C\" to Continue, or \"Q\" to Quit");
  ASSERT_TRUE(pane.WaitUntilKeysTaken(program)) << pane.Capture();
  std::string shown = pane.Capture();
  EXPECT_NE(shown.find("Press \"C\" to Continue"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("From now on"), std::string::npos) << shown;

  pane.Resize(60, 20);
  pane.WaitFor("Ctrl-C ends the run.");
  pane.Press("C-c");
  EXPECT_TRUE(TmuxPane::WaitUntil([&] { return !FileText(dir / "after").empty(); }))
      << pane.Capture();
  EXPECT_EQ(FileText(dir / "status"), "255\n");
  EXPECT_EQ(FileText(dir / "after"), FileText(dir / "before"));
  EXPECT_FALSE(std::filesystem::exists(demo / "C" / "CHECKUP.$$1"));
}

TEST(TmuxSession, EnvironmentSizeIsIgnoredAndTheScreenCentred) {
  TempDrives base("");
  PaneOptions options;
  options.columns = 100;
  options.rows = 30;
  options.environment.push_back("LINES=20");
  options.environment.push_back("COLUMNS=70");
  TmuxPane pane(base.Base(), {KESTROBEL_BINARY, "--demo", (base.Base() / "demo").string()},
                options);
  ASSERT_TRUE(pane.started());
  const std::string screen = pane.WaitFor("Press \"C\" to Continue, or \"Q\" to Quit");
  const std::vector<std::string> lines = PaneLines(screen);
  ASSERT_EQ(lines.size(), 30u) << screen;
  // Row 14, column 22 of the screen, moved 2 rows down and 10 columns right.
  EXPECT_EQ(lines[15].find("Press \"C\""), 31u) << screen;
  const CursorPlace cursor = Cursor(pane);
  EXPECT_EQ(cursor.row, 15 + 2);
  EXPECT_EQ(cursor.column, 40 + 10);
  pane.Type("Q");
  EXPECT_EQ(pane.WaitForEnding(), "exit 0");
}

/// What a pane's shell writes after the program, through the same terminal:
/// once the recorded copy of the terminal holds it, it holds everything the
/// program wrote. A window title, so that the screen stays as it was left.
constexpr const char* kRecordEnd = "kestrobel-test-record-end";

/// A shell command that waits for a line (the record is set up meanwhile),
/// runs `command`, marks the end of the record and exits as `command` did.
std::string RecordedRun(const std::string& command) {
  return "read go; " + command + "; s=$?; printf '\\033]2;" + kRecordEnd + "\\007'; exit $s";
}

bool WaitUntilRecorded(const std::filesystem::path& raw) {
  return TmuxPane::WaitUntil([&] { return FileText(raw).find(kRecordEnd) != std::string::npos; });
}

TEST(TmuxSession, PlainLocaleGetsNotOneByteOfUtf8) {
  TempDrives base("");
  const std::filesystem::path dir = base.Base();
  const std::filesystem::path raw = dir / "raw";
  // The program starts only once every byte it writes is recorded.
  const std::string script = RecordedRun("'" + std::string(KESTROBEL_BINARY) + "' --demo '" +
                                         (dir / "demo").string() + "'");
  PaneOptions options;
  options.environment = {"LANG=C", "LC_ALL=C"};
  TmuxPane pane(dir, {"sh", "-c", script}, options);
  ASSERT_TRUE(pane.started());
  pane.Tmux({"pipe-pane", "-o", "-t", "k", "cat >> '" + raw.string() + "'"});
  pane.Type("");

  pane.WaitFor("Press \"C\" to Continue, or \"Q\" to Quit");
  pane.Type("C");
  pane.WaitFor("From now on, please read the questions carefully.");
  pane.Type("");
  pane.WaitFor("Question 1: Where is your boot up hard drive?");
  pane.Type("1");
  pane.WaitFor("Question 2");
  pane.Type("1");
  pane.WaitFor("Question 3");
  pane.Type("1");
  pane.WaitFor("Correct or Not? (Y/N)");
  pane.Type("Y");
  pane.WaitFor("INTRO.EXE");
  pane.Type("x", false);
  pane.WaitFor("Is this the first time");
  pane.Type("1");
  pane.WaitFor("Main Menu");
  pane.Type("4");
  pane.WaitFor("press any key to continue...");
  pane.Type("");
  pane.WaitFor("UNDOING THE INSTALL BY HAND");
  // Ctrl-Break leaves the help page standing in the terminal.
  pane.Press("C-c");
  EXPECT_EQ(pane.WaitForEnding(), "exit 255");
  ASSERT_TRUE(WaitUntilRecorded(raw)) << "the record of the terminal never ended";

  const std::string bytes = FileText(raw);
  ASSERT_GT(bytes.size(), 1000u);
  const auto wide = std::find_if(bytes.begin(), bytes.end(),
                                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  EXPECT_EQ(wide, bytes.end()) << "a byte above 127 at " << (wide - bytes.begin());
  // Frames and blocks in the terminal's line-drawing set (Shift Out on a
  // screen terminal), the last screen after the end included.
  EXPECT_NE(bytes.find('\x0e'), std::string::npos);
  EXPECT_NE(bytes.rfind('\x0e'), bytes.find('\x0e'));
  EXPECT_NE(pane.Capture().find("UNDOING THE INSTALL BY HAND"), std::string::npos);
}

TEST(TmuxSession, TerminalThatCannotPlaceTheCursorIsRefused) {
  TempDrives base("");
  PaneOptions options;
  options.environment.push_back("TERM=dumb");
  TmuxPane pane(base.Base(), {KESTROBEL_BINARY, "--demo", (base.Base() / "demo").string()},
                options);
  ASSERT_TRUE(pane.started());
  EXPECT_EQ(pane.WaitForEnding(), "exit 69");
  // With the history: a pane resized as it starts may have scrolled it.
  std::string message;
  for (const std::string& line :
       PaneLines(pane.Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "k"}))) {
    message += line;
  }
  EXPECT_NE(message.find("kestrobel: cannot draw on a terminal of type 'dumb'"), std::string::npos)
      << message;
}

TEST(TmuxSession, CtrlZAndAStopFromOutsideGiveTheTerminalBackAndFgTakesItAgain) {
  TempDrives base("");
  const std::filesystem::path demo = base.Base() / "demo";
  PaneOptions options;
  options.environment.push_back("PS1=$ ");
  TmuxPane pane(base.Base(), {"bash", "--norc", "--noprofile", "-i"}, options);
  ASSERT_TRUE(pane.started());
  pane.WaitFor("$");
  const std::string tty = pane.Format("#{pane_tty}");
  const std::string shellMode = TerminalMode(tty);
  ASSERT_FALSE(shellMode.empty()) << tty;

  pane.Type("'" + std::string(KESTROBEL_BINARY) + "' --demo '" + demo.string() + "'");
  pane.WaitFor("Press \"C\" to Continue, or \"Q\" to Quit");
  const std::string programMode = TerminalMode(tty);
  EXPECT_NE(programMode, shellMode);

  // The shell's foreground process group while the program runs: the
  // program's job.
  const std::string bashStat = FileText("/proc/" + pane.Format("#{pane_pid}") + "/stat");
  std::istringstream fields(bashStat.substr(bashStat.rfind(')') + 2));
  std::string state, parent, group, session, terminal, foreground;
  fields >> state >> parent >> group >> session >> terminal >> foreground;
  const pid_t job = static_cast<pid_t>(std::stol(foreground));

  for (const bool fromOutside : {false, true}) {
    SCOPED_TRACE(fromOutside ? "SIGTSTP from outside" : "Ctrl-Z");
    if (fromOutside) {
      ASSERT_EQ(kill(-job, SIGTSTP), 0);
    } else {
      pane.Press("C-z");
    }
    pane.WaitFor("Stopped");
    EXPECT_TRUE(TmuxPane::WaitUntil([&] { return TerminalMode(tty) == shellMode; }))
        << TerminalMode(tty);
    pane.Tmux({"send-keys", "-t", "k", "clear", "Enter"});
    pane.Type("fg");
    pane.WaitFor("Press \"C\" to Continue, or \"Q\" to Quit");
    EXPECT_TRUE(TmuxPane::WaitUntil([&] { return TerminalMode(tty) == programMode; }))
        << TerminalMode(tty);
  }
  // Still the program's keys: Q ends it at once.
  pane.Type("Q");
  pane.Type("echo status=$?");
  pane.WaitFor("status=0");
  EXPECT_EQ(TerminalMode(tty), shellMode);
}

TEST(TmuxSession, PcPaletteWhereTheTerminalCanChangeColours) {
  TempDrives base("");
  const std::filesystem::path dir = base.Base();
  const std::filesystem::path raw = dir / "raw";
  // xterm's description says it can change colours; tmux follows it.
  const std::string script = RecordedRun("'" + std::string(KESTROBEL_BINARY) + "' --demo '" +
                                         (dir / "demo").string() + "'");
  PaneOptions options;
  options.terminal = "tmux-256color";
  options.environment.push_back("TERM=xterm-256color");
  TmuxPane pane(dir, {"sh", "-c", script}, options);
  ASSERT_TRUE(pane.started());
  pane.Tmux({"pipe-pane", "-o", "-t", "k", "cat >> '" + raw.string() + "'"});
  pane.Type("");
  pane.WaitFor("Press \"C\" to Continue, or \"Q\" to Quit");
  const std::string opening = pane.Capture(true);
  pane.Type("Q");
  EXPECT_EQ(pane.WaitForEnding(), "exit 0");
  ASSERT_TRUE(WaitUntilRecorded(raw)) << "the record of the terminal never ended";
  const std::string bytes = FileText(raw);
  // The 16 colours set into entries 16 to 31, to the byte: brown #AA5500.
  for (const char* entry :
       {"\x1b]4;16;rgb:00/00/00", "\x1b]4;22;rgb:AA/55/00", "\x1b]4;23;rgb:AA/AA/AA",
        "\x1b]4;30;rgb:FF/FF/55", "\x1b]4;31;rgb:FF/FF/FF"}) {
    EXPECT_NE(bytes.find(entry), std::string::npos) << testing::PrintToString(entry);
  }
  // The screen drawn in them: yellow and white text.
  EXPECT_NE(opening.find("38;5;30"), std::string::npos) << opening;
  EXPECT_NE(opening.find("38;5;31"), std::string::npos) << opening;
  // The palette is given back at the end.
  EXPECT_NE(bytes.find("\x1b]104"), std::string::npos);
}

/// The parameters of every SGR sequence (ESC [ ... m) in `text`.
std::vector<int> SgrParameters(const std::string& text) {
  std::vector<int> parameters;
  for (std::size_t at = 0; (at = text.find("\x1b[", at)) != std::string::npos;) {
    at += 2;
    const std::size_t end = text.find_first_not_of("0123456789;", at);
    if (end == std::string::npos || text[end] != 'm') continue;
    std::istringstream fields(text.substr(at, end - at));
    for (std::string field; std::getline(fields, field, ';');) {
      parameters.push_back(field.empty() ? 0 : std::stoi(field));
    }
  }
  return parameters;
}

TEST(TmuxSession, ColoursOnEachKindOfTerminal) {
  struct Case {
    const char* name;
    const char* terminal;
    bool noColour;
  };
  for (const Case& c :
       {Case{"EightColours", "screen", false}, Case{"PcColoursOf256", "tmux-256color", false},
        Case{"NoColour", "tmux-256color", true}}) {
    SCOPED_TRACE(c.name);
    TempDrives base("");
    PaneOptions options;
    options.terminal = c.terminal;
    if (c.noColour) options.environment.push_back("NO_COLOR=1");
    TmuxPane pane(base.Base(), {KESTROBEL_BINARY, "--demo", (base.Base() / "demo").string()},
                  options);
    ASSERT_TRUE(pane.started());
    pane.WaitFor("Press \"C\" to Continue, or \"Q\" to Quit");
    const std::string opening = pane.Capture(true);
    EXPECT_TRUE(Cursor(pane).shown);
    // Each answer once its question shows: keys typed ahead of a screen
    // may be dropped by the one before it.
    for (const auto& [answer, next] : {std::pair{"C", "From now on"},
                                       {"", "Question 1"},
                                       {"1", "Question 2"},
                                       {"1", "Question 3"},
                                       {"1", "Correct or Not? (Y/N)"}}) {
      pane.Type(answer);
      pane.WaitFor(next);
    }
    pane.Type("Y");
    pane.WaitFor("INTRO.EXE");
    const std::string intro = pane.Capture(true);
    // The picture is shown without the cursor.
    EXPECT_FALSE(Cursor(pane).shown);
    // What stands on the label's line before it: its colours.
    const std::size_t label = intro.find("INTRO.EXE");
    ASSERT_NE(label, std::string::npos);
    const std::size_t line = intro.rfind('\n', label) + 1;
    const std::vector<int> labelColours = SgrParameters(intro.substr(line, label - line));
    if (std::string(c.name) == "EightColours") {
      // Bright green on green would vanish: bright white on green.
      auto has = [&](int p) {
        return std::find(labelColours.begin(), labelColours.end(), p) != labelColours.end();
      };
      EXPECT_TRUE(has(1) && has(37) && !has(32)) << testing::PrintToString(labelColours);
    } else if (std::string(c.name) == "PcColoursOf256") {
      // Yellow #FFFF55 and white, from the 256-colour palette.
      EXPECT_NE(opening.find("38;5;227"), std::string::npos) << opening;
      EXPECT_NE(opening.find("38;5;231"), std::string::npos) << opening;
      EXPECT_NE(intro.find("48;5;34"), std::string::npos);  // green #00AA00
    } else {
      for (const std::string& screen : {opening, intro}) {
        for (int p : SgrParameters(screen)) {
          const bool colour = (p >= 30 && p <= 38) || (p >= 40 && p <= 48) ||
                              (p >= 90 && p <= 97) || (p >= 100 && p <= 107);
          EXPECT_FALSE(colour) << p;
        }
      }
      // Bright text is bold; the picture's coloured ground is reverse video.
      EXPECT_NE(opening.find("\x1b[1m"), std::string::npos) << opening;
      EXPECT_NE(intro.find("7m"), std::string::npos) << intro;
    }
    pane.Press("C-c");
    EXPECT_EQ(pane.WaitForEnding(), "exit 255");
  }
}

TEST(TmuxSession, ATestKilledMidRunLeavesNoServerOrProgramBehind) {
  TempDrives base("");
  const std::filesystem::path demo = base.Base() / "demo";
  const std::string socket = (base.Base() / "tmux.sock").string();
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  // The child stands for a test that its time limit ends: killed outright
  // while its program waits for a key.
  pid_t test = fork();
  if (test == 0) {
    close(ready[0]);
    TmuxPane pane(base.Base(), {KESTROBEL_BINARY, "--demo", demo.string()});
    const pid_t program = pane.started() ? pane.ProgramPid() : 0;
    if (write(ready[1], &program, sizeof program) != sizeof program) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  pid_t program = 0;
  const bool told = read(ready[0], &program, sizeof program) == sizeof program;
  close(ready[0]);
  ASSERT_TRUE(told && program > 0) << "tmux could not start (scripts/install-deps installs it)";
  ASSERT_EQ(kill(test, SIGKILL), 0);
  waitpid(test, nullptr, 0);

  int status = 0;
  bool serverGone = false, programGone = false;
  for (int tries = 0; tries < 250 && !(serverGone && programGone); ++tries) {
    std::this_thread::sleep_for(20ms);
    ProgramOutput({"tmux", "-S", socket, "has-session"}, status);
    serverGone = status != 0;
    programGone = kill(program, 0) != 0;
  }
  EXPECT_TRUE(serverGone) << "the tmux server outlived the test";
  EXPECT_TRUE(programGone) << "the program outlived the test";
  if (!serverGone) ProgramOutput({"tmux", "-S", socket, "kill-server"}, status);
  if (!programGone) kill(program, SIGKILL);
}

/// A demo machine in `demo` whose first use has been answered.
void FirstUsedDemo(const std::filesystem::path& demo) {
  const std::filesystem::path keys = demo.parent_path() / "first-use-keys";
  std::ofstream(keys) << "c\n\n1\n1\n1\ny\nx1\n5\n\n";
  int status;
  ProgramOutput({KESTROBEL_BINARY, "--demo", demo.string(), "--keys", keys.string(), "--screens",
                 "/dev/null"},
                status, false);
  ASSERT_EQ(status, 0);
}

/// Up to Install's first question in `pane`, on a demo machine used before.
void ToInstallQuestion(TmuxPane& pane) {
  ToConfirmation(pane);
  pane.Type("Y");
  pane.WaitFor("INTRO");
  pane.Type("x", false);
  pane.WaitFor("Is this the first time using this software for this particular computer?");
  pane.Type("2");
  pane.WaitFor("Main Menu");
  pane.Type("1");
  pane.WaitFor("What do your hard drive have?");
}

bool Gone(int pid) {
  const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t state = stat.rfind(") ");
  return stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0);
}

TEST(TmuxSession, ClosingTheWindowDuringInstallLeavesTheDriveAsItWas) {
  TempDrives base("");
  const std::filesystem::path demo = base.Base() / "demo";
  FirstUsedDemo(demo);
  const auto before = TreeSnapshot(demo / "C");
  TmuxPane pane(base.Base(), {KESTROBEL_BINARY, "--demo", demo.string()});
  ASSERT_TRUE(pane.started()) << "tmux could not start (scripts/install-deps installs it)";
  ToInstallQuestion(pane);
  // By now MSDOS.SYS is rewritten and the boot files are moved aside.
  ASSERT_TRUE(std::filesystem::exists(demo / "C" / "AUTO.$$1"));
  const int pid = pane.ProgramPid();
  ASSERT_GT(pid, 0);
  pane.CloseWindow();
  for (int tries = 0; tries < 500 && !Gone(pid); ++tries) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(Gone(pid)) << "the program did not end when its window closed";
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(demo / "C")), "");
}

TEST(TmuxSession, ASignalAtTheWindows31QuestionUndoesInstallAndEndsByTheSignal) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDrives base("");
    const std::filesystem::path demo = base.Base() / "demo";
    FirstUsedDemo(demo);
    const auto before = TreeSnapshot(demo / "C");
    TmuxPane pane(base.Base(), {KESTROBEL_BINARY, "--demo", demo.string()});
    ASSERT_TRUE(pane.started()) << "tmux could not start (scripts/install-deps installs it)";
    ToInstallQuestion(pane);
    pane.Type("1");
    pane.WaitFor("Where is the Windows 3.x directory?");
    const int pid = pane.ProgramPid();
    ASSERT_GT(pid, 0);
    kill(pid, signal);
    std::string ending;
    for (int tries = 0; tries < 250 && (ending = pane.Ending()).empty(); ++tries) {
      std::this_thread::sleep_for(20ms);
    }
    // tmux shows how its program ended; its status field is not always told
    // apart from a signal.
    const std::string screen = pane.Capture();
    EXPECT_TRUE(ending == "signal " + std::to_string(signal) ||
                screen.find("Pane is dead (signal " + std::to_string(signal) + ",") !=
                    std::string::npos)
        << ending << "\n"
        << screen;
    EXPECT_EQ(TreeDifference(before, TreeSnapshot(demo / "C")), "");
  }
}

/// The pane's terminal state that a program may change and must give back:
/// the scroll region, the alternate screen, the cursor's visibility and the
/// modes of the keypad, insertion, origin and line wrapping.
std::string TerminalState(TmuxPane& pane) {
  return pane.Format(
      "region #{scroll_region_upper}-#{scroll_region_lower} alternate #{alternate_on} "
      "cursor #{cursor_flag} keypad #{keypad_cursor_flag}#{keypad_flag} insert #{insert_flag} "
      "origin #{origin_flag} wrap #{wrap_flag}");
}

TEST(TmuxSession, EveryEndOfARunLeavesTheShellScrollingTheWholeWindow) {
  enum class End { kQuit, kCtrlBreak, kTerm, kHangUp, kRunTimeError };
  struct Case {
    const char* name;
    End end;
    std::string status;  // as the shell tells it
  };
  const Case cases[] = {
      {"Quit", End::kQuit, "0"},
      {"CtrlBreakAtThePicture", End::kCtrlBreak, "255"},
      {"SigtermAtThePicture", End::kTerm, std::to_string(128 + SIGTERM)},
      {"SighupAtThePicture", End::kHangUp, std::to_string(128 + SIGHUP)},
      {"FailedFileOperation", End::kRunTimeError, "2"},
  };
  struct Size {
    int columns, rows;
    const char* terminal;
  };
  for (const Size& size : {Size{80, 25, "screen"}, Size{100, 40, "tmux-256color"}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.columns) + "x" +
                   std::to_string(size.rows) + " " + size.terminal);
      TempDrives base("");
      const std::filesystem::path demo = base.Base() / "demo";
      PaneOptions options;
      options.columns = size.columns;
      options.rows = size.rows;
      options.terminal = size.terminal;
      options.environment.push_back("PS1=$ ");
      TmuxPane pane(base.Base(), {"bash", "--norc", "--noprofile", "-i"}, options);
      ASSERT_TRUE(pane.started()) << "tmux could not start (scripts/install-deps installs it)";
      pane.WaitFor("$");
      const std::string shellState = TerminalState(pane);
      const std::string shellMode = TerminalMode(pane.Format("#{pane_tty}"));

      pane.Type("'" + std::string(KESTROBEL_BINARY) + "' --demo '" + demo.string() + "'");
      const pid_t program = ProgramOf(pane);
      ASSERT_GT(program, 0);
      if (c.end == End::kQuit) {
        pane.WaitFor("Press \"C\" to Continue, or \"Q\" to Quit");
        pane.Type("Q");
      } else {
        ToConfirmation(pane);
        pane.Type("Y");
        // The picture: colours on, the cursor hidden.
        pane.WaitFor("INTRO");
        if (c.end == End::kCtrlBreak) pane.Press("C-c");
        if (c.end == End::kTerm || c.end == End::kHangUp) {
          kill(program, c.end == End::kTerm ? SIGTERM : SIGHUP);
        }
        if (c.end == End::kRunTimeError) {
          pane.Type("x", false);
          pane.WaitFor("Is this the first time using this software for this particular computer?");
          pane.Type("1");
          pane.WaitFor("Main Menu");
          // Install's first file operation finds the boot drive gone.
          std::filesystem::remove_all(demo / "C");
          pane.Type("1");
          pane.WaitFor("Runtime error");
        }
      }
      // What is typed before the program has given the terminal back is its.
      ASSERT_TRUE(TmuxPane::WaitUntil([&] { return Gone(program); })) << pane.Capture();
      pane.Type("echo status=$?");
      pane.WaitFor("status=" + c.status);

      pane.Type("for i in $(seq 60); do echo line$i; done");
      ASSERT_TRUE(TmuxPane::WaitUntil([&] {
        const std::vector<std::string> lines = PaneLines(pane.Capture());
        return lines.size() == static_cast<std::size_t>(size.rows) &&
               lines[size.rows - 2] == "line60" &&
               lines[size.rows - 1].substr(0, lines[size.rows - 1].find_last_not_of(' ') + 1) ==
                   "$";
      })) << pane.Capture();
      // The last lines scrolled into view at the bottom, the prompt on the
      // last row, in plain colours.
      const std::vector<std::string> lines = PaneLines(pane.Capture(true));
      EXPECT_EQ(lines[size.rows - 3], "line59");
      EXPECT_EQ(lines[size.rows - 2], "line60");
      EXPECT_EQ(Cursor(pane).row, size.rows - 1);
      EXPECT_EQ(TerminalState(pane), shellState);
      EXPECT_EQ(TerminalMode(pane.Format("#{pane_tty}")), shellMode);
    }
  }
}

}  // namespace
}  // namespace kestrobel::test
