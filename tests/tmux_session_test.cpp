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

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_drives.h"
#include "support/tree_snapshot.h"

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

/// A tmux server of the test's own, with one pane running the program.
class TmuxPane {
 public:
  TmuxPane(const std::filesystem::path& dir, const std::vector<std::string>& command)
      : socket_((dir / "tmux.sock").string()) {
    // No status line, so the pane is the whole 80 x 25 window; a pane whose
    // program has ended stays, so its last screen and exit status can be read.
    const std::string config = (dir / "tmux.conf").string();
    std::ofstream(config) << "set -g status off\nset -g remain-on-exit on\n";
    std::vector<std::string> args = {"tmux", "-S", socket_, "-f", config, "new-session", "-d",
                                     "-x",   "80", "-y",    "25", "-s",   "k",           "--"};
    args.insert(args.end(), command.begin(), command.end());
    int status;
    RunProgram(args, status, false);
    started_ = status == 0;
  }
  ~TmuxPane() {
    int ignored;
    RunProgram({"tmux", "-S", socket_, "kill-server"}, ignored);
  }
  bool started() const { return started_; }

  /// The pane's text as shown, one line per row.
  std::string Capture() {
    int status;
    return RunProgram({"tmux", "-S", socket_, "capture-pane", "-p", "-t", "k"}, status);
  }
  /// Types `text` literally, then presses Enter unless told not to.
  void Type(const std::string& text, bool enter = true) {
    int status;
    if (!text.empty())
      RunProgram({"tmux", "-S", socket_, "send-keys", "-t", "k", "-l", text}, status);
    if (enter) RunProgram({"tmux", "-S", socket_, "send-keys", "-t", "k", "Enter"}, status);
  }
  /// Waits until the pane shows `text`; gives the screen it was found on, or
  /// fails the test with the last screen seen.
  std::string WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string screen;
    do {
      screen = Capture();
      if (screen.find(text) != std::string::npos) return screen;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    ADD_FAILURE() << "the terminal never showed \"" << text << "\"; last screen:\n" << screen;
    return "";
  }
  /// The process id of the pane's program, 0 when there is none.
  int Pid() {
    int status;
    const std::string pid = RunProgram(
        {"tmux", "-S", socket_, "display-message", "-p", "-t", "k", "#{pane_pid}"}, status);
    return status == 0 ? std::atoi(pid.c_str()) : 0;
  }
  /// Closes the window, as a user closes a terminal: its program gets SIGHUP.
  void CloseWindow() {
    int status;
    RunProgram({"tmux", "-S", socket_, "kill-window", "-t", "k"}, status);
  }
  /// How the pane's program ended: "exit N" or "signal N", or "" while it
  /// runs.
  std::string Ending() {
    int status;
    const std::string fields =
        RunProgram({"tmux", "-S", socket_, "display-message", "-p", "-t", "k",
                    "#{pane_dead} #{pane_pid} #{pane_dead_status} #{pane_dead_signal}"},
                   status);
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

 private:
  std::string socket_;
  bool started_ = false;
};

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
  std::string ending;
  for (int tries = 0; tries < 250 && (ending = pane.Ending()).empty(); ++tries) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(ending, "exit 0") << pane.Capture();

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

/// A demo machine in `demo` whose first use has been answered.
void FirstUsedDemo(const std::filesystem::path& demo) {
  const std::filesystem::path keys = demo.parent_path() / "first-use-keys";
  std::ofstream(keys) << "c\n\n1\n1\n1\ny\nx1\n5\n\n";
  int status;
  RunProgram({KESTROBEL_BINARY, "--demo", demo.string(), "--keys", keys.string(), "--screens",
              "/dev/null"},
             status, false);
  ASSERT_EQ(status, 0);
}

/// Up to Install's first question in `pane`, on a demo machine used before.
void ToInstallQuestion(TmuxPane& pane) {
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
  pane.WaitFor("Correct or Not? (Y/N)");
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
  const int pid = pane.Pid();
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
    const int pid = pane.Pid();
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

}  // namespace
}  // namespace kestrobel::test
