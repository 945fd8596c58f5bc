// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "base/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/child_leash.h"
#include "base/fd.h"

namespace kestrobel {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  bool Make() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
};

using Clock = std::chrono::steady_clock;

// How often the size of an output file is looked at: the program does not
// wake this one when it writes there.
constexpr int kFileLookMs = 20;
// How long what left a program's process group may hold its pipes after the
// program's end.
constexpr auto kLetGo = std::chrono::seconds(1);

int& StopFd() {
  static int fd = -1;
  return fd;
}

bool Readable(int fd) {
  pollfd watched = {fd, POLLIN, 0};
  return fd >= 0 && poll(&watched, 1, 0) > 0;
}

std::string Bytes(std::size_t size) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return size % kMiB == 0 ? std::to_string(size / kMiB) + " MiB" : std::to_string(size) + " bytes";
}

std::string Seconds(std::chrono::milliseconds time) {
  const auto ms = time.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

/// Kills the child `pid` and everything in its process group (its own).
std::string Kill(pid_t pid, std::string why) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  return why;
}

/// Watches the running child `pid`: reads both pipes until the child has
/// ended and they are at their ends, and kills the child's process group when
/// it goes past `limits`, when the run ends (`stop`), or when it ended but
/// left something that holds its pipes. Gives why it was killed; "" when it
/// ended by itself. The child is left to collect.
std::string Watch(pid_t pid, int pidfd, int stop, const std::string& name,
                  const ProgramLimits& limits, int output, Pipe& out, std::string& said, Pipe& err,
                  std::string& errors) {
  const Clock::time_point start = Clock::now();
  const std::chrono::milliseconds answer = helper_limits::Scaled(limits.answer);
  Clock::time_point deadline = answer.count() > 0 ? start + answer : Clock::time_point::max();
  const std::chrono::milliseconds grace = helper_limits::Scaled(limits.grace);
  LeashChild(pid, pidfd, deadline, grace);
  std::string why;
  bool ended = false;
  char buffer[8192];
  for (;;) {
    siginfo_t info{};
    if (!ended && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      ended = true;
      // What it started and left holding its pipes goes too, with what it
      // wrote so far kept; something that left its process group gets a
      // moment to let go of them.
      kill(-pid, SIGKILL);
      deadline = std::min(deadline, Clock::now() + kLetGo);
    }
    if (ended && ((out.read < 0 && err.read < 0) || Clock::now() >= deadline)) return "";
    struct stat st {};
    if (output >= 0 && fstat(output, &st) == 0 &&
        static_cast<std::size_t>(st.st_size) > limits.output) {
      why = name + " wrote more than " + Bytes(limits.output);
      break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      if (why.empty()) why = name + " did not finish within " + Seconds(answer);
      break;
    }
    pollfd fds[4] = {{out.read, POLLIN, 0},
                     {err.read, POLLIN, 0},
                     {stop, POLLIN, 0},
                     {ended ? -1 : pidfd, POLLIN, 0}};
    long long waitMs = deadline == Clock::time_point::max()
                           ? -1
                           : std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (output >= 0 || pidfd < 0) {
      waitMs = waitMs < 0 ? kFileLookMs : std::min<long long>(waitMs, kFileLookMs);
    }
    if (poll(fds, 4, static_cast<int>(std::min<long long>(waitMs, 60'000))) < 0) {
      if (errno == EINTR) continue;
      why = "cannot watch " + name + ": " + std::strerror(errno);
      break;
    }
    if (fds[2].revents != 0) {
      // The run is ending: the program may still finish what it writes.
      stop = -1;
      deadline = std::min(deadline, Clock::now() + grace);
      why = name + " had not finished when the run ended";
    }
    Pipe* pipes[2] = {&out, &err};
    std::string* texts[2] = {&said, &errors};
    for (int i = 0; i < 2; ++i) {
      if (pipes[i]->read < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(pipes[i]->read, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pipes[i]->CloseRead();
      } else if (texts[i]->size() + static_cast<std::size_t>(n) > limits.output) {
        return Kill(pid, name + " wrote more than " + Bytes(limits.output));
      } else {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  return Kill(pid, why);
}

/// Where `name` is found in the PATH of `environment` (the caller's PATH
/// when it has none); `name` itself when it holds a slash or is not found.
std::string Locate(const std::string& name, const std::vector<std::string>& environment) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = CallersPath();
  for (const std::string& entry : environment) {
    if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
  }
  std::string found = FindInPath(name, path);
  return found.empty() ? name : found;
}

/// Lets the status of a child be collected while it runs: with SIGCHLD
/// ignored (or SA_NOCLDWAIT) the kernel reaps children itself and waitpid
/// finds none. The caller's setting comes back at the end.
class ChildStatusKept {
 public:
  ChildStatusKept() {
    struct sigaction current {};
    if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
    if (current.sa_handler != SIG_IGN && !(current.sa_flags & SA_NOCLDWAIT)) return;
    saved_ = current;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    changed_ = sigaction(SIGCHLD, &plain, nullptr) == 0;
  }
  ~ChildStatusKept() {
    if (changed_) sigaction(SIGCHLD, &saved_, nullptr);
  }
  ChildStatusKept(const ChildStatusKept&) = delete;
  ChildStatusKept& operator=(const ChildStatusKept&) = delete;

 private:
  struct sigaction saved_ {};
  bool changed_ = false;
};

/// Copies of the descriptors to pass, numbered above every place they go to
/// in the child, so that putting one at 3 + i never overwrites another.
struct PassedCopies {
  std::vector<int> fds;
  ~PassedCopies() {
    for (int fd : fds) ::close(fd);
  }
  bool Make(const std::vector<int>& passed) {
    const int above = 3 + static_cast<int>(passed.size());
    for (int fd : passed) {
      int copy = fcntl(fd, F_DUPFD_CLOEXEC, above);
      if (copy < 0) return false;
      fds.push_back(copy);
    }
    return true;
  }
};

std::vector<int>& HeldInEveryChild() {
  static std::vector<int> held;
  return held;
}

}  // namespace

std::string CallersPath() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::string FindInPath(const std::string& name, const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

void HoldInEveryChild(int fd) {
  HeldInEveryChild().push_back(fd);
}

void ReleaseFromEveryChild(int fd) {
  std::vector<int>& held = HeldInEveryChild();
  if (fd < 0) {
    held.clear();
  } else {
    held.erase(std::remove(held.begin(), held.end(), fd), held.end());
  }
}

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, int input, int output,
                         const std::vector<int>& passed, ProgramLimits limits) {
  ProgramResult result;
  if (argv.empty()) return result;
  Pipe out, err;
  if ((output < 0 && !out.Make()) || !err.Make()) {
    result.errors = "cannot make a pipe: " + std::string(std::strerror(errno));
    return result;
  }
  PassedCopies copies;
  std::vector<int> given = passed;
  given.insert(given.end(), HeldInEveryChild().begin(), HeldInEveryChild().end());
  if (!copies.Make(given)) {
    result.errors = "cannot pass a file to " + argv[0] + ": " + std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, output >= 0 ? output : out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  for (std::size_t i = 0; i < copies.fds.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, copies.fds[i], 3 + static_cast<int>(i));
  }
  // Whatever the rest of the program left open (without close-on-exec too)
  // stays out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3 + static_cast<int>(copies.fds.size()));

  // A session of its own: no controlling terminal, so nothing the child does
  // can read a key or write a question on the user's terminal.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  // Looked at before the start, so that an end of the run that comes while
  // the program starts is seen.
  const int stop = Readable(StopFd()) ? -1 : StopFd();
  ChildStatusKept kept;
  pid_t pid = 0;
  std::string program = Locate(argv[0], environment);
  int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  out.CloseWrite();
  err.CloseWrite();
  if (spawned != 0) {
    result.errors = "cannot run " + argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  const Fd ending(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  const std::string killed = Watch(pid, ending.get(), stop, argv[0], limits, output, out,
                                   result.output, err, result.errors);
  out.CloseRead();
  err.CloseRead();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (!killed.empty()) {
    if (!result.errors.empty() && result.errors.back() != '\n') result.errors += '\n';
    result.errors += killed + "; it was killed\n";
    return result;
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

void StopProgramsWhenReadable(int fd) {
  StopFd() = fd;
}

}  // namespace kestrobel
