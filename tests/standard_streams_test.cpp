// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The real program started with one of its standard streams closed: a disk
// image it opens must not take that descriptor, or the messages meant for
// the stream are written into the disk.

#include "host/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fat_image.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

/// Runs `argv` in a session of its own with its standard streams on
/// /dev/null, but for `closed` (-1: none), which it gets closed. Gives the
/// exit code, or -1 when it did not exit.
int RunWithStreamClosed(const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment, int closed) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd == closed) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> copies = argv, environmentCopies = environment;
  std::vector<char*> args, env;
  for (std::string& arg : copies) args.push_back(arg.data());
  args.push_back(nullptr);
  for (std::string& entry : environmentCopies) env.push_back(entry.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Where `now` first differs from `before`, as a message; "" when it does not.
std::string FirstChange(const std::string& before, const std::string& now) {
  if (now == before) return "";
  std::size_t at = 0;
  while (at < before.size() && at < now.size() && before[at] == now[at]) ++at;
  return "the image changed at byte " + std::to_string(at) + ": \"" + now.substr(at, 60) + "\"";
}

// Each run prints a message (or its report) while the image is open; with
// any one stream closed it ends as it does with all of them open, and no byte
// of the image changes.
TEST(StandardStreams, AClosedStreamNeverBecomesADisk) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mattrib", "mtype", "fsck.fat");
  FatImages images;
  const fs::path image = images.Floppy("c.img");
  images.Put(FatImages::At(image), "MSDOS.SYS",
             "[Paths]\r\nWinDir=C:\\WINDOWS\r\n[Options]\r\nBootGUI=1\r\n");
  const std::string drive = "C=" + image.string();
  const std::string missing = "D=" + (images.Base() / "nonexistent").string();
  const std::string unwritable = (images.Base() / "no" / "such" / "screens").string();
  const std::vector<std::vector<std::string>> runs = {
      {"--status", "--drive", drive, "--drive", missing},
      {"--status", "--drive", drive},
      {"--drive", drive, "--keys", "/dev/null", "--screens", unwritable},
      {"--drive", drive, "--drive", missing, "--keys", "/dev/null", "--screens", "/dev/null"},
  };
  const std::string before = FatImages::ReadHostFile(image);
  for (const std::vector<std::string>& run : runs) {
    std::vector<std::string> argv = {KESTROBEL_BINARY};
    argv.insert(argv.end(), run.begin(), run.end());
    SCOPED_TRACE(testing::PrintToString(run));
    const int expected = RunWithStreamClosed(argv, images.Environment(), -1);
    EXPECT_NE(expected, -1);
    ASSERT_EQ(FirstChange(before, FatImages::ReadHostFile(image)), "");
    for (int closed = 0; closed <= 2; ++closed) {
      SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
      EXPECT_EQ(RunWithStreamClosed(argv, images.Environment(), closed), expected);
      EXPECT_EQ(FirstChange(before, FatImages::ReadHostFile(image)), "");
    }
  }
}

// In the program itself: each closed stream is opened again, on /dev/null,
// and one that is open stays what it was.
TEST(StandardStreams, EachClosedOneIsOpenedOnDevNull) {
  for (int closed = 0; closed <= 2; ++closed) {
    SCOPED_TRACE(closed);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int kept = dup(closed == 0 ? 1 : 0);  // what an open stream was
      ::close(closed);
      if (!OpenClosedStandardStreams()) _exit(10);
      struct stat null {
      }, now{}, open{}, was{};
      if (::stat("/dev/null", &null) != 0 || ::fstat(closed, &now) != 0) _exit(11);
      if (now.st_rdev != null.st_rdev || !S_ISCHR(now.st_mode)) _exit(12);
      if ((::fcntl(closed, F_GETFL) & O_ACCMODE) != O_RDWR) _exit(13);
      const int other = closed == 0 ? 1 : 0;
      if (::fstat(other, &open) != 0 || ::fstat(kept, &was) != 0) _exit(14);
      if (open.st_ino != was.st_ino || open.st_dev != was.st_dev) _exit(15);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace kestrobel::test
