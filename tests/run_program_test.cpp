#include "base/run_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

}  // namespace
}  // namespace kestrobel::test
