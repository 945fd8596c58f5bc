// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "base/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/process_groups.h"

namespace kestrobel::test {
namespace {

std::vector<std::string> PathOnly() {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

TEST(RunProgram, PassesArgumentsAsTheyAreAndCollectsWhatTheProgramSays) {
  // Blanks, quotes, ';' and '$' reach the program unchanged: no shell reads them.
  ProgramResult said = RunProgram({"printf", "[%s][%s]", "a b; echo $HOME", "'\"*"}, PathOnly());
  EXPECT_EQ(said.status, 0);
  EXPECT_EQ(said.output, "[a b; echo $HOME]['\"*]");

  ProgramResult failed = RunProgram({"ls", "/kestrobel-nonexistent"}, PathOnly());
  EXPECT_NE(failed.status, 0);
  EXPECT_NE(failed.status, -1);
  EXPECT_EQ(failed.output, "");
  EXPECT_NE(failed.errors.find("kestrobel-nonexistent"), std::string::npos);

  ProgramResult missing = RunProgram({"kestrobel-no-such-program"}, PathOnly());
  EXPECT_EQ(missing.status, -1);
  EXPECT_NE(missing.errors.find("cannot run kestrobel-no-such-program"), std::string::npos);
}

TEST(RunProgram, TakesItsEnvironmentAndFilesAsGiven) {
  ProgramResult env = RunProgram({"env"}, {"PATH=/usr/bin:/bin", "ONLY=this"});
  EXPECT_EQ(env.output, "PATH=/usr/bin:/bin\nONLY=this\n");

  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs("skipped|from the offset on", in);
  std::fflush(in);
  lseek(fileno(in), 8, SEEK_SET);
  ProgramResult copied = RunProgram({"cat"}, PathOnly(), fileno(in), fileno(out));
  EXPECT_EQ(copied.status, 0);
  EXPECT_EQ(copied.output, "");  // it went to the file
  std::rewind(out);
  char buffer[64] = {};
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
  EXPECT_EQ(std::string(buffer, n), "from the offset on");
  std::fclose(in);
  std::fclose(out);

  ProgramResult nothing = RunProgram({"cat"}, PathOnly());  // standard input is /dev/null
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.output, "");
}

/// The fields of /proc/self/stat after the command name.
std::vector<std::string> StatFields(const std::string& stat) {
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

TEST(RunProgram, TheChildHasASessionOfItsOwnAndNoTerminal) {
  // Fields 4 and 5 of /proc/self/stat: the session and the terminal.
  ProgramResult stat = RunProgram({"cat", "/proc/self/stat"}, PathOnly());
  ASSERT_EQ(stat.status, 0) << stat.errors;
  std::vector<std::string> fields = StatFields(stat.output);
  ASSERT_GE(fields.size(), 5u) << stat.output;
  std::string pid = stat.output.substr(0, stat.output.find(' '));
  EXPECT_EQ(fields[3], pid) << "the session of " << stat.output;
  EXPECT_EQ(fields[4], "0") << "the terminal of " << stat.output;

  ProgramResult tty = RunProgram({"sh", "-c", "exec 3</dev/tty"}, PathOnly());
  EXPECT_NE(tty.status, 0) << "the child could open /dev/tty";
}

TEST(RunProgram, TheChildGetsOnlyTheFilesItIsGiven) {
  // A file of the program's own, open without close-on-exec, as a file of
  // another part of the program may be.
  char probe[] = "/tmp/kestrobel-fd-probe-XXXXXX";
  int leaked = mkstemp(probe);
  ASSERT_GE(leaked, 0);
  int given = memfd_create("kestrobel-given", 0);
  ASSERT_GE(given, 0);
  ASSERT_EQ(write(given, "given", 5), 5);
  ProgramResult listed = RunProgram({"ls", "-l", "/proc/self/fd/"}, PathOnly(), -1, -1, {given});
  ProgramResult read = RunProgram({"cat", "/proc/self/fd/3"}, PathOnly(), -1, -1, {given});
  unlink(probe);
  close(leaked);
  close(given);
  ASSERT_EQ(listed.status, 0) << listed.errors;
  std::set<std::string> fds;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    std::string fd =
        line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
    std::string target = line.substr(arrow + 4);
    // ls's own handle on the folder it lists is the one more it shows.
    if (target.find("/fd") != std::string::npos && fd != "3") continue;
    fds.insert(fd);
    if (fd == "3") {
      EXPECT_NE(target.find("kestrobel-given"), std::string::npos) << target;
    }
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"})) << listed.output;
  EXPECT_EQ(listed.output.find("kestrobel-fd-probe"), std::string::npos) << listed.output;
  EXPECT_EQ(read.output, "given");
}

// A watcher on a pipe sees its end close only when every program that held
// it has ended; a released descriptor goes to no later program.
TEST(RunProgram, EveryChildHoldsWhatIsHeldForAllAfterWhatItIsGiven) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  int given = memfd_create("kestrobel-given", 0);
  ASSERT_GE(given, 0);
  HoldInEveryChild(ends[1]);
  ProgramResult held = RunProgram({"sh", "-c", "echo held >&4"}, PathOnly(), -1, -1, {given});
  ReleaseFromEveryChild(ends[1]);
  ProgramResult released = RunProgram({"sh", "-c", "echo again >&4"}, PathOnly(), -1, -1, {given});
  close(ends[1]);
  close(given);
  char buffer[64] = {};
  ssize_t n = read(ends[0], buffer, sizeof buffer - 1);
  close(ends[0]);
  EXPECT_EQ(held.status, 0) << held.errors;
  EXPECT_NE(released.status, 0);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "held\n");
}

TEST(RunProgram, WorksWhateverTheCallerDidWithSignals) {
  // SIGCHLD ignored would have the kernel reap the child before its status
  // is read; an ignored or blocked signal would be the child's too.
  struct sigaction ignore {
  }, oldChld{}, oldInt{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &oldChld);
  sigaction(SIGINT, &ignore, &oldInt);
  sigset_t term, oldMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &oldMask);
  ProgramResult exited = RunProgram({"sh", "-c", "exit 7"}, PathOnly());
  ProgramResult status =
      RunProgram({"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"}, PathOnly());
  struct sigaction chldAfter {};
  sigaction(SIGCHLD, nullptr, &chldAfter);
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGCHLD, &oldChld, nullptr);

  EXPECT_EQ(exited.status, 7) << exited.errors;
  EXPECT_EQ(status.status, 0) << status.errors;
  // The signals of the C library's own (32 and up) are not the caller's to set.
  std::istringstream fields(status.output);
  std::string name, blocked, ignored;
  fields >> name >> blocked >> name >> ignored;
  EXPECT_EQ(std::stoull(blocked, nullptr, 16) & 0x7FFFFFFF, 0u) << status.output;
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7FFFFFFF, 0u) << status.output;
  EXPECT_EQ(chldAfter.sa_handler, SIG_IGN);  // the caller's setting is back
}

using std::chrono::milliseconds;

/// Whether the process group led by `pid` is gone within `limit`.
bool GoneWithin(pid_t pid, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!GroupGone(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

/// The pid a shell of a case wrote to `file`; 0 when it wrote none.
pid_t PidIn(const std::filesystem::path& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// A program that writes without end, or does not end, is killed with what it
// started, and the result says why; the caller goes on at once.
TEST(RunProgram, KillsAProgramThatGoesPastItsLimits) {
  const std::filesystem::path pids =
      std::filesystem::temp_directory_path() / ("kestrobel-limits-" + std::to_string(getpid()));
  const std::string started = "echo $$ > " + pids.string() + "; ";
  struct Case {
    const char* what;
    std::string script;
    bool toFile;
    const char* why;
    milliseconds limit;  // long for the writers: a busy machine must not time them out
  } cases[] = {
      {"standard output without end", started + "exec yes", false, "wrote more than 1 MiB",
       milliseconds(2500)},
      {"standard error without end", started + "exec yes >&2", false, "wrote more than 1 MiB",
       milliseconds(2500)},
      {"its output file without end", started + "exec yes", true, "wrote more than 1 MiB",
       milliseconds(2500)},
      {"no end", started + "exec sleep 100", false, "did not finish within 300 ms",
       milliseconds(300)},
      {"no end, with something it started", started + "sleep 100; sleep 100", false,
       "did not finish within 300 ms", milliseconds(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int file = c.toFile ? memfd_create("kestrobel-out", MFD_CLOEXEC) : -1;
    const auto before = std::chrono::steady_clock::now();
    ProgramResult result = RunProgram({"sh", "-c", c.script}, PathOnly(), -1, file, {},
                                      {c.limit, 1 << 20, milliseconds(100)});
    const auto took = std::chrono::steady_clock::now() - before;
    if (file >= 0) close(file);
    EXPECT_EQ(result.status, -1);
    EXPECT_NE(result.errors.find(std::string("sh ") + c.why), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("it was killed"), std::string::npos) << result.errors;
    EXPECT_LE(result.output.size(), std::size_t{1} << 20);
    EXPECT_LT(took, std::chrono::seconds(3));
    const pid_t shell = PidIn(pids);
    ASSERT_GT(shell, 0);
    EXPECT_TRUE(GroupGone(shell));
  }
  std::filesystem::remove(pids);
}

// A program that ends but leaves something of its own behind that holds its
// output: what it said is kept, and it does not keep the caller waiting.
TEST(RunProgram, APipeHeldByWhatTheProgramLeftDoesNotKeepTheCallerWaiting) {
  const auto before = std::chrono::steady_clock::now();
  ProgramResult result = RunProgram({"sh", "-c", "sleep 100 & echo said; exit 3"}, PathOnly());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_EQ(result.status, 3) << result.errors;
  EXPECT_EQ(result.output, "said\n");
}

// When the run ends (the descriptor becomes readable), a program has its
// grace to finish, then is killed; one started after that is left alone.
TEST(RunProgram, TheRunsEndGivesTheProgramItsGraceThenKillsIt) {
  int ending[2];
  ASSERT_EQ(pipe2(ending, O_CLOEXEC), 0);
  StopProgramsWhenReadable(ending[0]);
  const ProgramLimits limits = {milliseconds(0), 1 << 20, milliseconds(300)};
  // The program itself makes the run end, by writing to the descriptor.
  const auto before = std::chrono::steady_clock::now();
  ProgramResult stuck =
      RunProgram({"sh", "-c", "echo >&3; exec sleep 100"}, PathOnly(), -1, -1, {ending[1]}, limits);
  const auto took = std::chrono::steady_clock::now() - before;
  ProgramResult finished = RunProgram({"sh", "-c", "echo >&3; sleep 0.1; exit 4"}, PathOnly(), -1,
                                      -1, {ending[1]}, limits);
  ProgramResult afterwards =
      RunProgram({"sh", "-c", "sleep 0.5; exit 5"}, PathOnly(), -1, -1, {}, limits);
  StopProgramsWhenReadable(-1);
  close(ending[0]);
  close(ending[1]);
  EXPECT_EQ(stuck.status, -1);
  EXPECT_NE(stuck.errors.find("sh had not finished when the run ended; it was killed"),
            std::string::npos)
      << stuck.errors;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(afterwards.status, 5) << afterwards.errors;
  // The descriptor was readable from its start: this one was not watched.
  EXPECT_EQ(finished.status, 4) << finished.errors;
}

// A caller killed while its program runs: the program has its grace, then
// goes with everything in its process group.
TEST(RunProgram, NoProgramOutlivesItsCallerByMoreThanItsGrace) {
  const std::filesystem::path pids =
      std::filesystem::temp_directory_path() / ("kestrobel-leash-" + std::to_string(getpid()));
  for (const char* script : {"exec sleep 100", "sleep 100; sleep 100"}) {
    SCOPED_TRACE(script);
    std::filesystem::remove(pids);
    const pid_t caller = fork();
    if (caller == 0) {
      RunProgram({"sh", "-c",
                  "echo $$ > " + pids.string() + ".new && mv " + pids.string() + ".new " +
                      pids.string() + "; " + script},
                 PathOnly(), -1, -1, {}, {milliseconds(0), 1 << 20, milliseconds(400)});
      _exit(0);
    }
    ASSERT_GT(caller, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (PidIn(pids) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    const pid_t program = PidIn(pids);
    ASSERT_GT(program, 0);
    // The program may run before its caller has handed it to the leash, a
    // few system calls after the start: the kill comes well after that.
    std::this_thread::sleep_for(milliseconds(200));
    kill(caller, SIGKILL);
    waitpid(caller, nullptr, 0);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_FALSE(GoneWithin(program, milliseconds(200))) << "the grace was not kept";
    EXPECT_TRUE(GoneWithin(program, milliseconds(3000)));
    EXPECT_GE(std::chrono::steady_clock::now() - killed, milliseconds(350));
  }
  std::filesystem::remove(pids);
}

}  // namespace
}  // namespace kestrobel::test
