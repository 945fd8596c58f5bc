// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/mtools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/fat_image.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

/// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied into saved_ before setenv runs, because the pointer from getenv may
  // not hold it afterwards. Of the name only the pointer is kept, so it has to outlive the object;
  // the tests pass literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, not left as an empty one, since a program
  // can tell the two apart.
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, at the end of its own life.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

bool IsEmptyFolder(const fs::path& folder) {
  return fs::is_directory(folder) && fs::is_empty(folder);
}

TEST(Mtools, IgnoresTheUsersSettingsAndLeavesNoFileBehind) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mdir");
  FatImages images;
  auto plain = images.Floppy("plain.img");
  images.Put(FatImages::At(plain), "UPPER.TXT", "x");
  auto image = images.Base() / "odd@@name.img";  // "@@" would split mtools' image option
  // The file is put in before the rename, while the image's path still has no "@@" in it.
  fs::rename(plain, image);
  // A temporary folder whose name holds "@@" too, which must stay empty.
  fs::path temp = images.Base() / "tmp@@1";
  fs::create_directory(temp);
  ScopedEnv tmpdir("TMPDIR", temp.string());
  {
    // User settings that would show short names in lower case.
    fs::create_directory(images.Base() / "home");
    // The unnamed stream is closed at the end of the statement, so the settings are on the disk
    // before Mtools::Open.
    std::ofstream(images.Base() / "home" / ".mtoolsrc") << "MTOOLS_LOWER_CASE=1\n";
    std::ofstream(images.Base() / "user.rc") << "MTOOLS_LOWER_CASE=1\n";
    ScopedEnv home("HOME", (images.Base() / "home").string());
    ScopedEnv rc("MTOOLSRC", (images.Base() / "user.rc").string());
    std::string error;
    auto mtools = Mtools::Open(DiskImage{image, 0}, error);
    ASSERT_TRUE(mtools) << error;
    ProgramResult listed = mtools->Run("mdir", {"-a", "::/"});
    EXPECT_EQ(listed.status, 0) << listed.errors;
    // The name is padded to eight characters and followed by a space: UPPER, three spaces of
    // padding, one more, then TXT. The search minds case, so a listing in lower case fails.
    EXPECT_NE(listed.output.find("UPPER    TXT"), std::string::npos) << listed.output;
    EXPECT_EQ(mtools->Calls(), 1);

    int fd = mtools->TempFile();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    char back[4] = {};
    // The write left the file offset at 3; pread reads from 0 without moving it.
    EXPECT_EQ(pread(fd, back, 3, 0), 3);
    EXPECT_STREQ(back, "abc");
    close(fd);
    // Checked once while the Mtools object is alive and again after the block has ended it.
    EXPECT_TRUE(IsEmptyFolder(temp));
  }
  EXPECT_TRUE(IsEmptyFolder(temp));
}

TEST(Mtools, CommandsMakeLongNamesOnlyWhenAsked) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy");
  FatImages images;
  auto image = images.Floppy("f.img");
  std::string error;
  auto mtools = Mtools::Open(DiskImage{image, 0}, error);
  ASSERT_TRUE(mtools) << error;
  EXPECT_EQ(mtools->Run("mcopy", {"-", "::/Plain.txt"}).status, 0);
  EXPECT_EQ(mtools->Run("mcopy", {"-", "::/Spelt.txt"}, -1, -1, Mtools::Names::kLong).status, 0);
  std::string at = FatImages::At(image);
  EXPECT_EQ(images.LongName(at, "PLAIN.TXT"), "");
  EXPECT_EQ(images.LongName(at, "SPELT.TXT"), "Spelt.txt");
}

}  // namespace
}  // namespace kestrobel::test
