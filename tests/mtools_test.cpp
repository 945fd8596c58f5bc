#include "drives/mtools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/fat_image.h"

namespace kestrobel::test {
namespace {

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
