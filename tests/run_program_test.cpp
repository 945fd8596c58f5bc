#include "base/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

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

}  // namespace
}  // namespace kestrobel::test
