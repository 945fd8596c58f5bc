// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The proof that lets a run leave out the full check of a FAT image: what it
// holds and when it counts (the unit), and runs of the program that check an
// image only when it may have changed (the program, with fsck.fat and the
// mtools writers behind stand-ins that note their calls).

#include "drives/fat_check_proof.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fat_image.h"
#include "support/held_drives.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;
using W = Windows95;

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The proof files in `folder`.
std::vector<fs::path> Proofs(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) found.push_back(entry.path());
  return found;
}

class FatCheckProofTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = images_.Base() / "disk.img";
    std::ofstream(image_, std::ios::binary) << std::string(4096, 'd');
    fd_ = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::unique_ptr<FatCheckProof> Proof() const { return FatCheckProof::For(fd_, cache_); }
  /// A run that found the file systems at `offsets` sound, changing nothing.
  void Found(const std::vector<std::uint64_t>& offsets) const {
    auto proof = Proof();
    ASSERT_TRUE(proof);
    for (std::uint64_t offset : offsets) proof->FoundSound(offset);
    proof->Record();
  }
  bool Shows(std::uint64_t offset) const {
    auto proof = Proof();
    return proof && proof->Shows(offset);
  }
  /// The image open anew, as the next run opens it.
  void Reopen() {
    ::close(fd_);
    fd_ = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }

  FatImages images_;
  fs::path image_;
  fs::path cache_ = images_.Base() / "cache" / "kestrobel";
  int fd_ = -1;
};

TEST_F(FatCheckProofTest, ShowsWhatARunFoundSoundAndNothingElse) {
  EXPECT_FALSE(Shows(0));
  Found({0, 1 << 20});
  EXPECT_TRUE(Shows(0));
  EXPECT_TRUE(Shows(1 << 20));
  EXPECT_FALSE(Shows(512));
  // A later run that looks at one of them keeps the other's proof.
  Found({0});
  EXPECT_TRUE(Shows(1 << 20));
}

TEST_F(FatCheckProofTest, AnyChangeToTheFileEndsTheProof) {
  struct Row {
    const char* change;
    std::function<void(const fs::path&)> make;
  };
  const Row rows[] = {
      {"touched", [](const fs::path& file) { ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0); }},
      {"a byte written as it was",
       [](const fs::path& file) {
         int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(::pwrite(fd, "d", 1, 100), 1);
         ::close(fd);
       }},
      {"grown", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "more"; }},
      {"its mode changed", [](const fs::path& file) { ::chmod(file.c_str(), 0640); }},
      {"its times set back to those of the proof",
       [](const fs::path& file) {
         // The modification time as it was: the change time still moves.
         struct stat st {};
         ::stat(file.c_str(), &st);
         int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(::pwrite(fd, "x", 1, 0), 1);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ::futimens(fd, times);
         ::close(fd);
       }},
      {"another file put in its place",
       [](const fs::path& file) {
         fs::copy_file(file, file.string() + ".new");
         fs::rename(file.string() + ".new", file);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    Found({0});
    ASSERT_TRUE(Shows(0));
    // Straight after the proof, as another program may come.
    row.make(image_);
    Reopen();
    EXPECT_FALSE(Shows(0));
  }
}

TEST_F(FatCheckProofTest, ADamagedProofShowsNothing) {
  Found({0});
  std::vector<fs::path> files = Proofs(cache_);
  ASSERT_EQ(files.size(), 1u);
  const std::string good = Slurp(files[0]);
  std::vector<std::pair<std::string, std::string>> damaged = {
      {"empty", ""},
      {"garbage", "garbage\n"},
      {"more after the end", good + "0\n"},
      {"an offset that is no number", good.substr(0, good.rfind("0\nend")) + "x0\nend\n"},
      {"another release's", "kestrobel 0.0.1 FAT check proof" + good.substr(good.find('\n'))},
  };
  // Cut short anywhere.
  for (std::size_t size = 0; size < good.size() - 1; ++size) {
    damaged.emplace_back("cut to " + std::to_string(size), good.substr(0, size));
  }
  for (const auto& [what, text] : damaged) {
    SCOPED_TRACE(what);
    std::ofstream(files[0], std::ios::binary | std::ios::trunc) << text;
    EXPECT_FALSE(Shows(0));
  }
  std::ofstream(files[0], std::ios::binary | std::ios::trunc) << good;
  EXPECT_TRUE(Shows(0));
}

TEST_F(FatCheckProofTest, TheFirstChangeTakesTheProofAwayAtOnce) {
  Found({0});
  auto run = Proof();
  ASSERT_TRUE(run && run->Shows(0));
  run->FoundSound(0);
  run->Drop();
  EXPECT_TRUE(Proofs(cache_).empty());
  EXPECT_FALSE(run->Shows(0));
  EXPECT_FALSE(Shows(0));
  ASSERT_EQ(::pwrite(fd_, "new", 3, 0), 3);
  run->Record();
  EXPECT_TRUE(Shows(0));
}

TEST_F(FatCheckProofTest, AFailedChangeRecordsNothing) {
  auto run = Proof();
  ASSERT_TRUE(run);
  run->FoundSound(0);
  run->Drop();
  ASSERT_EQ(::pwrite(fd_, "new", 3, 0), 3);
  run->Spoil();
  run->Record();
  EXPECT_TRUE(Proofs(cache_).empty());
  EXPECT_FALSE(Shows(0));
}

TEST_F(FatCheckProofTest, ProofsArePrivateAndNameNoPath) {
  // Neither the folder nor its parent is there yet.
  Found({0});
  struct stat st {};
  ASSERT_EQ(::stat(cache_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::vector<fs::path> files = Proofs(cache_);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = Slurp(files[0]);
  for (const std::string& part : {image_.filename().string(), images_.Base().string()}) {
    EXPECT_EQ(files[0].filename().string().find(part), std::string::npos);
    EXPECT_EQ(text.find(part), std::string::npos);
  }
}

TEST_F(FatCheckProofTest, OnlyARegularFileHasAProof) {
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    SCOPED_TRACE(device);
    int fd = ::open(device, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(FatCheckProof::For(fd, cache_));
    ::close(fd);
  }
}

/// Sets an environment variable for a scope (nullptr: unset), then puts
/// back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(FatCheckProofFolder, ComesFromTheCacheHomeElseHomeElseNowhere) {
  struct Row {
    const char* cacheHome;
    const char* home;
    std::optional<fs::path> folder;
  };
  const Row rows[] = {
      {"/c", "/h", fs::path("/c/kestrobel")},
      {nullptr, "/h", fs::path("/h/.cache/kestrobel")},
      {"relative", "/h", fs::path("/h/.cache/kestrobel")},
      {"", "/h", fs::path("/h/.cache/kestrobel")},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "relative", std::nullopt},
      {"relative", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.cacheHome ? row.cacheHome : "(unset)") + " " +
                 (row.home ? row.home : "(unset)"));
    ScopedVariable cacheHome("XDG_CACHE_HOME", row.cacheHome);
    ScopedVariable home("HOME", row.home);
    EXPECT_EQ(FatCheckProof::CacheFolder(), row.folder);
  }
}

/// Runs of the program on a boot drive image, with stand-ins in front of
/// fsck.fat and of the mtools commands that write, each noting its calls:
/// fsck.fat its image, a writer how many proofs the cache held right then.
class CheckedOnceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mattrib", "mdel", "mren", "fsck.fat");
    disk_ = images_.Base() / "c.img";
    offset_ = images_.HardDisk("c.img", {{0x06, 32768, 16}})[0];
    c_ = FatImages::At(disk_, offset_);
    W::BootDrive(images_, c_);
    floppy_ = images_.Floppy("setup.img");
    W::SetupFloppy(images_, FatImages::At(floppy_));

    const fs::path bin = images_.Base() / "bin";
    fs::create_directory(bin);
    const char* path = std::getenv("PATH");
    const std::string realPath = std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    auto standIn = [&](const std::string& tool, const std::string& note) {
      std::ofstream(bin / tool) << "#!/bin/sh\n"
                                << note << " >> '" << Log().string() << "'\nPATH='" << realPath
                                << "'\nexec " << tool << " \"$@\"\n";
      fs::permissions(bin / tool, fs::perms::owner_all);
    };
    // fsck.fat checks the floppy too: the size of what it is given tells.
    standIn("fsck.fat", "echo fsck.fat $(stat -L -c %s \"$2\")");
    for (const char* writer : {"mcopy", "mdel", "mren"}) {
      standIn(writer, std::string("echo ") + writer + " $(ls -A '" + Cache().string() +
                          "' 2>/dev/null | grep -c .)");
    }
    environment_ = images_.Environment();
    for (std::string& variable : environment_) {
      if (variable.rfind("PATH=", 0) == 0) variable = "PATH=" + bin.string() + ":" + realPath;
    }
    environment_.push_back("XDG_CACHE_HOME=" + Cache().parent_path().string());
  }

  fs::path Log() const { return images_.Base() / "calls.log"; }
  fs::path Cache() const { return images_.Base() / "cache" / "kestrobel"; }

  /// How often fsck.fat checked the boot drive (not the floppy) so far.
  int BootDriveChecks() const {
    const std::string size = std::to_string(fs::file_size(floppy_));
    int checks = 0;
    std::ifstream lines(Log());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("fsck.fat ", 0) == 0 && line != "fsck.fat " + size) ++checks;
    }
    return checks;
  }
  /// The proofs that each writer found in the cache, call by call.
  std::vector<std::string> WriterCalls() const {
    std::vector<std::string> calls;
    std::ifstream lines(Log());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("fsck.fat ", 0) != 0) calls.push_back(line);
    }
    return calls;
  }

  ProgramResult Status() const {
    return RunProgram({KESTROBEL_BINARY, "--status", "--drive", "C=" + disk_.string()},
                      environment_);
  }
  ProgramResult Run(const std::string& keys) {
    const fs::path keyFile = images_.Base() / ("keys" + std::to_string(++runs_));
    std::ofstream(keyFile, std::ios::binary) << keys;
    return RunProgram(
        {KESTROBEL_BINARY, "--drive", "C=" + disk_.string(), "--drive", "A=" + floppy_.string(),
         "--keys", keyFile.string(), "--screens", (images_.Base() / "screens").string()},
        environment_);
  }

  FatImages images_;
  fs::path disk_, floppy_;
  std::uint64_t offset_ = 0;
  std::string c_;
  std::vector<std::string> environment_;
  int runs_ = 0;
};

TEST_F(CheckedOnceTest, AnImageIsCheckedAgainOnlyAfterAnotherProgramChangedIt) {
  ASSERT_LE(Status().status, 1);
  ASSERT_LE(Status().status, 1);
  EXPECT_EQ(BootDriveChecks(), 1);

  // Install changes the drive and records what it left.
  ProgramResult installed = Run(std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
  ASSERT_EQ(installed.status, 0) << installed.errors;
  EXPECT_EQ(BootDriveChecks(), 1);
  ASSERT_LE(Status().status, 1);
  EXPECT_EQ(BootDriveChecks(), 1);
  EXPECT_EQ(images_.Get(c_, "CHECKUP.$$1"), "Installed");
  EXPECT_EQ(images_.Fsck(disk_, offset_), 0);

  // Another program's write, though it changes no byte.
  images_.Must({"mattrib", "-i", c_, "-a", "::/CHECKUP.$$1"});
  images_.Must({"mattrib", "-i", c_, "+a", "::/CHECKUP.$$1"});
  ASSERT_LE(Status().status, 1);
  EXPECT_EQ(BootDriveChecks(), 2);
  ASSERT_LE(Status().status, 1);
  EXPECT_EQ(BootDriveChecks(), 2);
}

TEST_F(CheckedOnceTest, TheProofIsGoneBeforeTheFirstWriteOfARun) {
  ASSERT_LE(Status().status, 1);
  ASSERT_EQ(Proofs(Cache()).size(), 1u);
  ProgramResult installed = Run(std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
  ASSERT_EQ(installed.status, 0) << installed.errors;
  const std::vector<std::string> calls = WriterCalls();
  ASSERT_FALSE(calls.empty());
  for (const std::string& call : calls) EXPECT_EQ(call.back(), '0') << call;
  // The boot drive's again, and now the floppy's.
  EXPECT_EQ(Proofs(Cache()).size(), 2u);
}

TEST_F(CheckedOnceTest, ADamagedImageIsStillRefusedAfterAChange) {
  ASSERT_LE(Status().status, 1);
  // CONFIG.SYS cross-linked with MSDOS.SYS by a write to the image itself.
  SetFirstCluster(disk_, offset_, "CONFIG.SYS", FirstCluster(disk_, offset_, "MSDOS.SYS"));
  const std::string before = Slurp(disk_);
  ProgramResult refused = Run(std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
  EXPECT_EQ(refused.status, 64) << refused.errors;
  EXPECT_NE(refused.errors.find("damaged"), std::string::npos) << refused.errors;
  EXPECT_EQ(BootDriveChecks(), 2);
  EXPECT_TRUE(Slurp(disk_) == before);
  // And again: a run that found it damaged leaves no proof.
  refused = Run(std::string(W::kToMainMenu) + W::kInstall + W::kQuit);
  EXPECT_EQ(refused.status, 64);
  EXPECT_EQ(BootDriveChecks(), 3);
}

}  // namespace
}  // namespace kestrobel::test
