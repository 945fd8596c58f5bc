// A whole session in a real terminal: the program runs in a tmux pane of
// 80 x 25 on a fresh demo machine and is driven by typed keys, as a person
// would drive it, and every screen is read back with capture-pane.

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

extern char** environ;

namespace kestrobel::test {
namespace {

using namespace std::chrono_literals;

/// Runs a program (no shell) and gives its standard output; `status` is its
/// exit status, -1 when it could not be started. Without `capture` its output
/// goes to /dev/null: a tmux server started by the command keeps whatever it
/// was given open, and a pipe would then never end.
std::string RunProgram(const std::vector<std::string>& args, int& status, bool capture = true) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return status = -1, "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; capture && spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, n);
  }
  close(out[0]);
  status = -1;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    status = WEXITSTATUS(status);
  }
  return text;
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// How the pane is made.
struct PaneOptions {
  int columns = 80;
  int rows = 25;
  /// Set for the program, as NAME=VALUE. A UTF-8 locale unless told otherwise.
  std::vector<std::string> environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  /// The terminal type tmux gives the pane (8 colours).
  std::string terminal = "screen";
};

/// A tmux server of the test's own, with one pane running the program. Its
/// size is set here, whatever the terminal the tests run in. A watchdog
/// kills the server when the test ends in any way, a timeout included.
class TmuxPane {
 public:
  TmuxPane(const std::filesystem::path& dir, const std::vector<std::string>& command,
           const PaneOptions& options = {})
      : socket_((dir / "tmux.sock").string()) {
    // The watchdog waits for the end of the pipe, which comes when this
    // process closes it or dies.
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, pipe[0], 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      const std::string script = "read _; exec tmux -S '" + socket_ + "' kill-server 2>/dev/null";
      const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
      if (posix_spawnp(&watchdog_, "sh", &actions, nullptr, const_cast<char**>(argv), environ) !=
          0) {
        watchdog_ = -1;
      }
      posix_spawn_file_actions_destroy(&actions);
      close(pipe[0]);
      watchdogPipe_ = pipe[1];
    }
    // No status line, so the pane is the whole window; a pane whose
    // program has ended stays, so its last screen and exit status can be read.
    const std::string config = (dir / "tmux.conf").string();
    std::ofstream(config) << "set -g status off\nset -g remain-on-exit on\n"
                          << "set -g default-terminal " << options.terminal << "\n";
    std::vector<std::string> args = {"tmux",        "-u",
                                     "-S",          socket_,
                                     "-f",          config,
                                     "new-session", "-d",
                                     "-x",          std::to_string(options.columns),
                                     "-y",          std::to_string(options.rows),
                                     "-s",          "k",
                                     "--",          "env"};
    args.insert(args.end(), options.environment.begin(), options.environment.end());
    args.insert(args.end(), command.begin(), command.end());
    int status;
    RunProgram(args, status, false);
    started_ = status == 0;
  }
  ~TmuxPane() {
    int ignored;
    RunProgram({"tmux", "-S", socket_, "kill-server"}, ignored);
    if (watchdogPipe_ >= 0) close(watchdogPipe_);
    if (watchdog_ > 0) waitpid(watchdog_, &ignored, 0);
  }
  bool started() const { return started_; }

  /// Runs a tmux command on the server; gives its output.
  std::string Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-u", "-S", socket_});
    int status;
    return RunProgram(args, status);
  }
  /// The pane's text as shown, one line per row; with `escapes`, with its
  /// colours and attributes as escape sequences.
  std::string Capture(bool escapes = false) {
    return escapes ? Tmux({"capture-pane", "-p", "-e", "-t", "k"})
                   : Tmux({"capture-pane", "-p", "-t", "k"});
  }
  /// A format of the pane, without its line end.
  std::string Format(const std::string& format) {
    std::string value = Tmux({"display-message", "-p", "-t", "k", format});
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  /// Types `text` literally, then presses Enter unless told not to.
  void Type(const std::string& text, bool enter = true) {
    if (!text.empty()) Tmux({"send-keys", "-t", "k", "-l", text});
    if (enter) Tmux({"send-keys", "-t", "k", "Enter"});
  }
  /// Presses a key by its tmux name (C-c, C-z).
  void Press(const std::string& key) { Tmux({"send-keys", "-t", "k", key}); }
  void Resize(int columns, int rows) {
    Tmux({"resize-window", "-t", "k", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }
  /// Waits until the pane shows `text`; gives the screen it was found on, or
  /// fails the test with the last screen seen.
  std::string WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    std::string screen;
    if (WaitUntil([&] { return (screen = Capture()).find(text) != std::string::npos; }, limit)) {
      return screen;
    }
    ADD_FAILURE() << "the terminal never showed \"" << text << "\"; last screen:\n" << screen;
    return "";
  }
  template <typename Condition>
  static bool WaitUntil(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  /// How the pane's program ended: "exit N" or "signal N", or "" while it
  /// runs.
  std::string Ending() {
    const std::string fields =
        Format("#{pane_dead} #{pane_pid} #{pane_dead_status} #{pane_dead_signal}");
    int dead = 0, pid = 0, code = -1, signal = -1;
    std::sscanf(fields.c_str(), "%d %d %d %d", &dead, &pid, &code, &signal);
    if (code >= 0) return "exit " + std::to_string(code);
    if (signal >= 0) return "signal " + std::to_string(signal);
    // tmux at times leaves an ended program unreaped for a long while and
    // has no status to show; the kernel keeps a zombie's wait status as the
    // last field of its stat line.
    const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t state = stat.rfind(") ");
    if (pid <= 0 || state == std::string::npos || stat.compare(state + 2, 1, "Z") != 0) return "";
    const int wait = std::stoi(stat.substr(stat.find_last_of(' ', stat.size() - 2) + 1));
    return WIFEXITED(wait) ? "exit " + std::to_string(WEXITSTATUS(wait))
                           : "signal " + std::to_string(WTERMSIG(wait));
  }
  /// Waits for the pane's program to end; gives Ending().
  std::string WaitForEnding() {
    std::string ending;
    WaitUntil([&] { return !(ending = Ending()).empty(); });
    return ending;
  }

 private:
  std::string socket_;
  bool started_ = false;
  pid_t watchdog_ = -1;
  int watchdogPipe_ = -1;
};

/// The terminal mode of `tty` as `stty -g` gives it.
std::string TerminalMode(const std::string& tty) {
  int status;
  return RunProgram({"stty", "-F", tty, "-g"}, status);
}

/// The lines of a captured pane.
std::vector<std::string> PaneLines(const std::string& screen) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(screen.substr(start, end - start));
  }
  return lines;
}

/// The DOS attributes kept in a host file's user.DOSATTRIB, -1 without them.
int DosAttributes(const std::filesystem::path& path) {
  char value[16] = {};
  const ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  return n > 0 ? static_cast<int>(std::stoul(std::string(value, n), nullptr, 16)) : -1;
}

TEST(TmuxSession, InstallWithWindows31HelpAndQuitInARealTerminal) {
  TempDrives base("");
  const std::filesystem::path demo = base.Base() / "demo";
  TmuxPane pane(base.Base(), {KESTROBEL_BINARY, "--demo", demo.string()});
  ASSERT_TRUE(pane.started()) << "tmux could not start (scripts/install-deps installs it)";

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
  const std::string confirm = pane.WaitFor("Correct or Not? (Y/N)");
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
  EXPECT_EQ(DosAttributes(c / "MSDOS.SYS") & 0x07, 0x07);
  EXPECT_EQ(DosAttributes(c / "CHECKUP.$$1") & 0x07, 0x07);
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
  std::this_thread::sleep_for(300ms);
  pane.Resize(80, 25);
  pane.WaitFor("Press \"C\" to Continue, or \"Q\" to Quit");
  std::this_thread::sleep_for(300ms);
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

TEST(TmuxSession, PlainLocaleGetsNotOneByteOfUtf8) {
  TempDrives base("");
  const std::filesystem::path dir = base.Base();
  const std::filesystem::path raw = dir / "raw";
  // The program starts only once every byte it writes is recorded.
  const std::string script = "read go; exec '" + std::string(KESTROBEL_BINARY) + "' --demo '" +
                             (dir / "demo").string() + "'";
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
  std::this_thread::sleep_for(200ms);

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
  const std::string script = "read go; exec '" + std::string(KESTROBEL_BINARY) + "' --demo '" +
                             (dir / "demo").string() + "'";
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
  std::this_thread::sleep_for(200ms);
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
    for (const char* answer : {"C", "", "1", "1", "1", "Y"}) {
      std::this_thread::sleep_for(100ms);
      pane.Type(answer);
    }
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

}  // namespace
}  // namespace kestrobel::test
