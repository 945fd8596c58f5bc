// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

// A tmux server of a test's own, with one pane running a program: sized by
// the test whatever terminal the tests run in, typed at, read back with
// capture-pane, and killed by a watchdog when the test ends in any way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrobel::test {

using namespace std::chrono_literals;

/// Runs a program (no shell) and gives its standard output; `status` is its
/// exit status, -1 when it could not be started. Without `capture` its output
/// goes to /dev/null: a tmux server started by the command keeps whatever it
/// was given open, and a pipe would then never end.
inline std::string ProgramOutput(const std::vector<std::string>& args, int& status,
                                 bool capture = true) {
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

inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Stops a tmux server and the program of its pane once the process that
/// made it ends, however it ends (a test killed at its time limit runs no
/// destructor). It is a process of its own outside the test's tree, so that
/// killing the test's processes does not take it too, and it learns of the
/// test's end when the test's end of a pipe closes.
class Watchdog {
 public:
  explicit Watchdog(std::string socket) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_t first = fork();
    if (first == 0) {
      close(fds[1]);
      if (fork() != 0) _exit(0);  // the grandchild watches, adopted by init
      setsid();
      pid_t program = 0, message = 0;
      while (read(fds[0], &message, sizeof message) == sizeof message) program = message;
      if (program < 0) _exit(0);  // the test cleaned up itself
      const char* kill_server[] = {"tmux", "-S", socket.c_str(), "kill-server", nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t tmux;
      if (posix_spawnp(&tmux, "tmux", &actions, nullptr, const_cast<char**>(kill_server),
                       environ) == 0) {
        waitpid(tmux, nullptr, 0);
      }
      // The program had its hang-up; one that outlives it is killed.
      for (int i = 0; program > 0 && i < 100 && kill(program, 0) == 0; ++i) usleep(20000);
      if (program > 0) kill(program, SIGKILL);
      _exit(0);
    }
    close(fds[0]);
    if (first > 0) waitpid(first, nullptr, 0);
    fd_ = first > 0 ? fds[1] : (close(fds[1]), -1);
  }
  ~Watchdog() { Tell(-1); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  /// The program to stop as well; -1: nothing is left to stop.
  void Tell(pid_t program) {
    if (fd_ < 0) return;
    if (write(fd_, &program, sizeof program) != sizeof program) ADD_FAILURE() << "watchdog gone";
    if (program < 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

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
/// stops the server and the program when the test ends in any way, a
/// timeout included.
class TmuxPane {
 public:
  TmuxPane(const std::filesystem::path& dir, const std::vector<std::string>& command,
           const PaneOptions& options = {})
      : socket_((dir / "tmux.sock").string()), watchdog_(socket_) {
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
    ProgramOutput(args, status, false);
    started_ = status == 0;
    if (started_) watchdog_.Tell(ProgramPid());
  }
  ~TmuxPane() {
    int ignored;
    ProgramOutput({"tmux", "-S", socket_, "kill-server"}, ignored);
    watchdog_.Tell(-1);
  }
  bool started() const { return started_; }
  const std::string& socket() const { return socket_; }

  /// The process id of the pane's program, 0 when tmux does not say.
  pid_t ProgramPid() {
    int status;
    const std::string pid = ProgramOutput(
        {"tmux", "-S", socket_, "display-message", "-p", "-t", "k", "#{pane_pid}"}, status);
    return status == 0 ? static_cast<pid_t>(std::atoi(pid.c_str())) : 0;
  }
  /// Closes the window, as a user closes a terminal: its program gets SIGHUP.
  void CloseWindow() {
    int status;
    ProgramOutput({"tmux", "-S", socket_, "kill-window", "-t", "k"}, status);
  }

  /// Runs a tmux command on the server; gives its output.
  std::string Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-u", "-S", socket_});
    int status;
    return ProgramOutput(args, status);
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
  /// Waits until the program `pid` in the pane has read every key typed and
  /// sits in its wait for the next one: the moment to look at what the keys
  /// did, or did not do. False when that does not come within `limit`.
  bool WaitUntilKeysTaken(pid_t pid, std::chrono::milliseconds limit = 10s) {
    const std::string tty = Format("#{pane_tty}");
    // Two looks in a row, so that a wait between two keys is not taken for it.
    int quiet = 0;
    return WaitUntil(
        [&] {
          quiet = UnreadInput(tty) == 0 && WaitsForInput(pid) ? quiet + 1 : 0;
          return quiet >= 2;
        },
        limit);
  }
  /// How many bytes typed into the terminal `tty` no program has read; -1
  /// when that cannot be told.
  static int UnreadInput(const std::string& tty) {
    const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int unread = -1;
    if (fd >= 0 && ioctl(fd, FIONREAD, &unread) != 0) unread = -1;
    if (fd >= 0) ::close(fd);
    return unread;
  }
  /// Whether the process `pid` is blocked in poll, as a program is while it
  /// waits for a key.
  static bool WaitsForInput(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
  }
  /// Whether this machine lets the test see which system call the process
  /// `pid` of its user is in (ptrace restrictions may hide it).
  static bool CanSeeSystemCall(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return static_cast<bool>(in >> number);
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
  Watchdog watchdog_;
};

/// The terminal mode of `tty` as `stty -g` gives it.
inline std::string TerminalMode(const std::string& tty) {
  int status;
  return ProgramOutput({"stty", "-F", tty, "-g"}, status);
}

/// The lines of a captured pane.
inline std::vector<std::string> PaneLines(const std::string& screen) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(screen.substr(start, end - start));
  }
  return lines;
}

}  // namespace kestrobel::test
