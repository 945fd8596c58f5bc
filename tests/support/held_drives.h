// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

// Runs of the real program that hold their drives while a test looks on: a
// run whose --screens file is a FIFO stops at its first snapshot, with its
// drives open, until the test reads the FIFO.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fat_image.h"

namespace kestrobel::test {

/// Waits until `ready` holds, up to `limit`; gives whether it came to hold.
inline bool WaitUntil(const std::function<bool()>& ready,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// Whether process `pid` holds a flock() (as /proc/locks shows it).
inline bool HoldsFlock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, owner;
    fields >> number >> kind >> advisory >> access >> owner;
    if (kind == "FLOCK" && owner == std::to_string(pid)) return true;
  }
  return false;
}

/// Whether a process is gone (or a zombie that no one has reaped).
inline bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

/// A Windows 95 boot drive and a setup floppy, on images, and the keys that
/// walk the dialogue through them.
struct Windows95 {
  static constexpr const char* kMsdos =
      "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\nHostWinBootDrv=C\r\n\r\n"
      "[Options]\r\nBootMulti=1\r\nBootGUI=1\r\nNetwork=0\r\n";
  static constexpr const char* kConfig = "DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\nFILES=40\r\n";
  static constexpr const char* kAutoexec = "PROMPT $P$G\r\nSET TEMP=C:\\TEMP\r\n";
  // Up to the main menu: continue, the pause, boot drive C, floppy A,
  // Windows 95 in C:\WINDOWS, confirmed, a key for the intro, not the first use.
  static constexpr const char* kToMainMenu = "c\n\n1\n1\n1\ny\nx2\n";
  // Install for Windows 95 and Windows 3.x in C:\WIN31, a key for the closing display.
  static constexpr const char* kInstall = "1\n1\nC:\\WIN31\ng";
  static constexpr const char* kHelp = "4\n\n\n";
  static constexpr const char* kUninstall = "2\np";
  static constexpr const char* kQuit = "5\n";

  static std::string Readme() {
    std::string text;
    for (int i = 1; i <= 45; ++i) text += "Line " + std::to_string(i) + " of the help.\r\n";
    return text;
  }
  /// The boot files of a Windows 95 machine, into the file system at `at`.
  static void BootDrive(const FatImages& images, const std::string& at) {
    images.Put(at, "MSDOS.SYS", kMsdos, {"+r", "+h", "+s"});
    images.Put(at, "CONFIG.SYS", kConfig);
    images.Put(at, "AUTOEXEC.BAT", kAutoexec);
    images.Put(at, "CHECKUP.$$1", "Not Installed", {"+r", "+h"});
    images.Folder(at, "WINDOWS");
    images.Folder(at, "WINDOWS/COMMAND");
    images.Folder(at, "WIN31");
    for (const char* tool : {"ATTRIB.EXE", "MOVE.EXE", "XCOPY.EXE"}) {
      images.Put(at, std::string("WINDOWS/COMMAND/") + tool, "MZ");
    }
  }
  static void SetupFloppy(const FatImages& images, const std::string& at) {
    for (const char* program : {"INTRO.EXE", "GLAVO.EXE", "PRUNEK.EXE", "UPGRADE.EXE"}) {
      images.Put(at, program, "MZ");
    }
    images.Put(at, "README.TXT", Readme());
  }
};

/// The program started in the background with `args` and the environment of
/// `images` plus `extraEnvironment`; its screens go to a FIFO of one page,
/// which nothing reads until Finish(), so the run stops in the write of its
/// first snapshot (after its drives are open, which is before any screen),
/// wherever it opens its screens file.
class BackgroundRun {
 public:
  BackgroundRun(const FatImages& images, const std::vector<std::string>& args,
                const std::string& keys, const std::vector<std::string>& extraEnvironment = {}) {
    static int count = 0;
    std::string name = "background" + std::to_string(++count);
    fifo_ = images.Base() / (name + ".screens");
    std::filesystem::path keyFile = images.Base() / (name + ".keys");
    std::ofstream(keyFile, std::ios::binary) << keys;
    if (mkfifo(fifo_.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo failed";
      return;
    }
    screens_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (screens_ < 0 || fcntl(screens_, F_SETPIPE_SZ, 4096) < 0) {
      ADD_FAILURE() << "cannot open the screens FIFO";
      return;
    }
    std::vector<std::string> argv = {KESTROBEL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--keys", keyFile.string(), "--screens", fifo_.string()});
    std::vector<std::string> environment = images.Environment();
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    errors_ = images.Base() / (name + ".err");
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int err = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int null = ::open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      execve(argp[0], argp.data(), envp.data());
      _exit(122);
    }
    ::close(err);
  }
  ~BackgroundRun() {
    if (screens_ >= 0) ::close(screens_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  pid_t pid() const { return pid_; }

  /// Waits until the run holds all its drives: it has begun its first
  /// snapshot, which comes after they are open; and until `ready` holds too.
  bool WaitForDrives(const std::function<bool()>& ready = [] { return true; }) const {
    auto drawn = [this] {
      int waiting = 0;
      return screens_ >= 0 && ioctl(screens_, FIONREAD, &waiting) == 0 && waiting > 0;
    };
    return WaitUntil([&] { return (drawn() && HoldsFlock(pid_) && ready()) || Ended(); }) &&
           !Ended();
  }

  /// Lets the run go on, reads its screens to the end and gives its exit code
  /// (-1 when it did not exit by itself). A run that ended before it ever
  /// wrote a screen does not keep this waiting.
  int Finish() {
    int fd = screens_;
    screens_ = -1;
    if (fd >= 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      char buffer[65536];
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) continue;
        if (Ended() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ::close(fd);
    }
    return Wait();
  }

  /// Ends the run with `signal` and gives how it ended (the wait status).
  int Kill(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }

  std::string Errors() const {
    std::ifstream in(errors_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  bool Ended() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
  }
  int Wait() {
    if (!Ended()) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path fifo_, errors_;
  int screens_ = -1;  // the FIFO's reading end
  pid_t pid_ = -1;
  bool ended_ = false;
};

}  // namespace kestrobel::test
