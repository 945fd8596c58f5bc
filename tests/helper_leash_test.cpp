// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The real program with helpers that misbehave: stand-ins for mtools and
// fsck.fat, first on the PATH, that print without end or never end at a
// chosen call. The run ends as a failed operation or as its signal, and no
// helper outlives it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fat_image.h"
#include "support/held_drives.h"
#include "support/process_groups.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using W = Windows95;

// The helpers' limits at a tenth: an mtools command has 3 s, its grace 500 ms.
const char* const kShortLimits = "KESTROBEL_HELPER_TIME_PERCENT=10";
constexpr milliseconds kGrace(500);
constexpr milliseconds kMtoolsLimit(3000);

const char* const kHelpers[] = {"mattrib", "mcopy", "mdel",       "mdir",
                                "mren",    "mtype", "mshortname", "fsck.fat"};

/// A run of the program in the background, in a session of its own.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& args,
                    const std::vector<std::string>& environment, const fs::path& errors) {
    std::vector<std::string> argv = {KESTROBEL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (const std::string& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
    argp.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const fs::path outName = errors.string() + ".out";
    const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int null = ::open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out, 1);
      dup2(err, 2);
      execve(argp[0], argp.data(), envp.data());
      _exit(122);
    }
    ::close(err);
    ::close(out);
  }
  ~BackgroundProgram() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  /// Sends `signal` (0 for none) and waits for the end, up to 30 s: the wait status.
  int End(int signal = 0) {
    if (signal != 0) kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "the run did not end";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    ended_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

/// A Windows 95 boot drive and a setup floppy on images, and stand-ins for
/// the helpers, one of which misbehaves at its chosen call.
class HelperLeash : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mattrib", "mtype", "fsck.fat");
    pristine_ = images_.Floppy("pristine.img");
    W::BootDrive(images_, FatImages::At(pristine_));
    floppy_ = images_.Floppy("setup.img");
    W::SetupFloppy(images_, FatImages::At(floppy_));
    disk_ = images_.Base() / "c.img";
    standIns_ = images_.Base() / "stand-ins";
    fs::create_directory(standIns_);
    std::string path;
    for (const std::string& entry : images_.Environment()) {
      if (entry.rfind("PATH=", 0) == 0) {
        path = entry.substr(5);
      } else {
        environment_.push_back(entry);
      }
    }
    environment_.push_back("PATH=" + standIns_.string() + ":" + path);
    environment_.push_back(kShortLimits);
    for (const char* helper : kHelpers) {
      const std::string real = FindInPath(helper, path);
      ASSERT_FALSE(real.empty()) << helper;
      // Its calls are counted; at the armed one it tells its pid (its
      // process group's too) and does what the case says.
      const fs::path standIn = standIns_ / helper;
      std::ofstream(standIn) << "#!/bin/sh\n"
                             << "cd '" << standIns_.string() << "' || exit 99\n"
                             << "n=$(( $(cat count." << helper << " 2>/dev/null || echo 0) + 1 ))\n"
                             << "echo $n > count." << helper << "\n"
                             << "if [ \"" << helper << " $n\" = \"$(cat armed)\" ]; then\n"
                             << "  echo $$ > pid.new && mv pid.new pid\n"
                             << "  . ./misbehaviour\n"
                             << "fi\n"
                             << "exec " << real << " \"$@\"\n";
      fs::permissions(standIn, fs::perms::owner_all);
    }
  }

  /// Arms call `call` (as "mcopy 3") to run `misbehaviour`, on a fresh boot drive.
  void Arm(const std::string& call, const std::string& misbehaviour) {
    for (const char* helper : kHelpers) fs::remove(standIns_ / ("count." + std::string(helper)));
    fs::remove(standIns_ / "pid");
    std::ofstream(standIns_ / "armed") << call << "\n";
    std::ofstream(standIns_ / "misbehaviour") << misbehaviour << "\n";
    fs::copy_file(pristine_, disk_, fs::copy_options::overwrite_existing);
  }

  /// The armed call's pid, once it runs (0 when it has not within 10 s).
  pid_t ArmedPid() const {
    pid_t pid = 0;
    WaitUntil(
        [&] {
          std::ifstream in(standIns_ / "pid");
          long read = 0;
          in >> read;
          pid = static_cast<pid_t>(read);
          return pid > 0;
        },
        milliseconds(10000));
    return pid;
  }

  /// A run that installs, with `keys` after the main menu's.
  std::unique_ptr<BackgroundProgram> Start(const std::string& keys = std::string(W::kInstall) +
                                                                     W::kQuit) {
    const fs::path keyFile = images_.Base() / "keys";
    std::ofstream(keyFile, std::ios::binary) << W::kToMainMenu << keys;
    return std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"--drive", "C=" + disk_.string(), "--drive",
                                 "A=" + floppy_.string(), "--keys", keyFile.string(), "--screens",
                                 (images_.Base() / "screens").string()},
        environment_, Errors());
  }

  fs::path Errors() const { return images_.Base() / "errors"; }
  std::string Said() const { return FatImages::ReadHostFile(Errors()); }
  std::string Printed() const { return FatImages::ReadHostFile(Errors().string() + ".out"); }
  std::optional<std::string> C(const std::string& name) const {
    return images_.Get(FatImages::At(disk_), name);
  }

  FatImages images_;
  fs::path pristine_, disk_, floppy_, standIns_;
  std::vector<std::string> environment_;
};

// A helper that prints without end, or never ends, in the middle of an
// Install: it is killed, and the run ends as the failed file operation it
// makes (a DOS error, never an internal one), its image sound.
TEST_F(HelperLeash, AHelperPastItsLimitsFailsTheFileOperation) {
  struct Case {
    const char* call;
    const char* misbehaviour;
  } cases[] = {
      {"mcopy 3", "exec yes"},
      {"mcopy 3", "exec yes >&2"},
      // A read that fails while the changes are written ahead is taken again
      // at the change: this mtype and every later one prints without end.
      {"mtype 1", "echo \"mtype $((n + 1))\" > armed; exec yes"},
      {"mren 1", "sleep 100; sleep 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + ": " + c.misbehaviour);
    Arm(c.call, c.misbehaviour);
    const auto before = std::chrono::steady_clock::now();
    auto run = Start();
    const pid_t helper = ArmedPid();
    const int status = run->End();
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_GT(helper, 0) << Said();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 5) << Said();
    EXPECT_NE(Printed().find("Runtime error 005 at "), std::string::npos) << Printed();
    EXPECT_LT(took, kMtoolsLimit + std::chrono::seconds(5));
    EXPECT_TRUE(GroupGone(helper));
    EXPECT_EQ(images_.Fsck(disk_), 0);
  }
}

// A signal that comes while a helper hangs ends the run after the helper's
// grace, well before its own limit, and what the Install did is undone.
TEST_F(HelperLeash, ASignalEndsTheRunWhileAHelperHangs) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    // The second rename of the Install: the first is to be undone.
    Arm("mren 2", "exec sleep 100");
    auto run = Start();
    const pid_t helper = ArmedPid();
    ASSERT_GT(helper, 0) << Said();
    const auto sent = std::chrono::steady_clock::now();
    const int status = run->End(signal);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status << Said();
    EXPECT_GE(took, kGrace - milliseconds(50));
    EXPECT_LT(took, kMtoolsLimit) << "the run waited for the helper's limit";
    EXPECT_TRUE(GroupGone(helper));
    EXPECT_EQ(images_.Fsck(disk_), 0);
    EXPECT_EQ(C("AUTOEXEC.BAT"), W::kAutoexec);
    EXPECT_EQ(C("CONFIG.SYS"), W::kConfig);
    EXPECT_EQ(C("MSDOS.SYS"), W::kMsdos);
    EXPECT_EQ(C("CHECKUP.$$1"), "Not Installed");
  }
}

// A run killed while a helper of its own hangs, before its first screen
// (fsck.fat, which checks the disk) or in the middle of an Install: the
// helper is gone within its grace.
TEST_F(HelperLeash, NoHelperOutlivesAKilledRun) {
  struct Case {
    const char* call;
    int signal;
  } cases[] = {
      {"fsck.fat 1", SIGKILL},
      {"fsck.fat 1", SIGTERM},  // before the first screen it ends the program at once
      {"mcopy 3", SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + ", " + strsignal(c.signal));
    Arm(c.call, "sleep 100; sleep 100");
    auto run = Start();
    const pid_t helper = ArmedPid();
    ASSERT_GT(helper, 0) << Said();
    const int status = run->End(c.signal);
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status << Said();
    EXPECT_TRUE(WaitUntil([&] { return GroupGone(helper); }, kGrace + milliseconds(2500)))
        << "the helper outlived the run";
    EXPECT_GE(std::chrono::steady_clock::now() - ended, kGrace - milliseconds(100))
        << "the helper had no grace to finish";
  }
}

}  // namespace
}  // namespace kestrobel::test
