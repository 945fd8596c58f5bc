#include "dos/mtools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/fat_image.h"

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

TEST(Mtools, IgnoresTheUsersSettingsAndCleansUpAfterItself) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mdir");
  FatImages images;
  auto plain = images.Floppy("plain.img");
  images.Put(FatImages::At(plain), "UPPER.TXT", "x");
  auto image = images.Base() / "odd@@name.img";  // "@@" would split mtools' image option
  std::filesystem::rename(plain, image);
  std::filesystem::path folder;
  {
    // A user setting that would show short names in lower case.
    std::string home = images.Base().string();
    std::ofstream(images.Base() / ".mtoolsrc") << "MTOOLS_LOWER_CASE=1\n";
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    std::string error;
    auto mtools = Mtools::Open(DiskImage{image, 0}, error);
    setenv("HOME", savedHome.c_str(), 1);
    ASSERT_TRUE(mtools) << error;
    ProgramResult listed = mtools->Run("mdir", {"-a", "::/"});
    EXPECT_EQ(listed.status, 0) << listed.errors;
    EXPECT_NE(listed.output.find("UPPER    TXT"), std::string::npos) << listed.output;
    EXPECT_EQ(mtools->Calls(), 1);

    int fd = mtools->TempFile();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
      if (entry.path().filename().string().rfind("kestrobel-mtools-", 0) == 0 &&
          std::filesystem::exists(entry.path() / "image") &&
          std::filesystem::equivalent(entry.path() / "image", image)) {
        folder = entry.path();
      }
    }
    ASSERT_FALSE(folder.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace kestrobel::test
