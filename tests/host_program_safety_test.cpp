// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// What the program refuses before its first screen, and how it ends when its
// own files fail it: the real program, run through its command line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/key_script.h"
#include "support/temp_drives.h"

namespace kestrobel::test {
namespace {

/// Waits for the process group led by `child` to end, its status into
/// `status`; at `deadline` it is killed, and the test fails.
void AwaitEnd(pid_t child, std::chrono::steady_clock::time_point deadline, int& status) {
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-child, SIGKILL);  // the session's leader and the program
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the program did not end";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace fs = std::filesystem;

/// The keys of a whole Install on the demo machine (Windows 3.1 in C:\WIN31),
/// then Quit.
const std::string kInstallKeys = "C\n\n1\n1\n1\nY\nx1\n1\n1\nC:\\WIN31\n 5\n\n";
/// The same with an Uninstall after the Install.
const std::string kInstallUninstallKeys = "C\n\n1\n1\n1\nY\nx1\n1\n1\nC:\\WIN31\n 2\n 5\n\n";

/// An exit code of the child when its preparation could not be made.
constexpr int kCannotPrepare = 125;

struct Outcome {
  int exitCode = -1;  // -1 when the program did not exit by itself
  int signal = 0;     // the signal that ended it, if one did
  std::string err;
};

/// Runs the program with `args` in a session of its own, standard input at
/// /dev/null and standard output discarded; `prepare` runs in the child
/// first (exiting with kCannotPrepare when it cannot). A run that takes more
/// than 30 seconds is killed.
Outcome RunProgram(const fs::path& dir, const std::vector<std::string>& args,
                   const std::function<bool()>& prepare = {}) {
  const fs::path errFile = dir / "stderr.txt";
  std::vector<std::string> copies = {KESTROBEL_BINARY};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (prepare && !prepare()) _exit(kCannotPrepare);
    setsid();
    int in = open("/dev/null", O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(kCannotPrepare);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(122);
  }
  Outcome outcome;
  int status = 0;
  AwaitEnd(child, std::chrono::steady_clock::now() + std::chrono::seconds(30), status);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  std::ifstream in(errFile, std::ios::binary);
  outcome.err.assign(std::istreambuf_iterator<char>(in), {});
  return outcome;
}

/// Every host file below `root`: its bytes and its user.DOSATTRIB value.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    if (!entry.is_regular_file()) {
      tree[name + "/"] = "";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content(std::istreambuf_iterator<char>(in), {});
    char value[64] = {};
    ssize_t n = getxattr(entry.path().c_str(), "user.DOSATTRIB", value, sizeof value);
    tree[name] = content + " [" + (n > 0 ? std::string(value, n) : "") + "]";
  }
  return tree;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.flush().good()) << path;
}

/// A demo machine in `dir`/demo, made by a run that reads no key.
fs::path MakeDemo(const TempDrives& base) {
  const fs::path demo = base.Base() / "demo";
  Outcome made = RunProgram(base.Base(), {"--demo", demo.string(), "--keys", "/dev/null",
                                          "--screens", (base.Base() / "made.txt").string()});
  EXPECT_EQ(made.exitCode, 250) << made.err;  // the keys ran out at the first question
  return demo;
}

TEST(HostProgramSafety, NamesDosSeesAsOneAreRefusedBeforeTheFirstScreen) {
  TempDrives base("");
  const fs::path demo = MakeDemo(base);
  for (const auto& [upper, lower] :
       {std::pair{"CONFIG.SYS", "config.sys"}, std::pair{"MSDOS.SYS", "msdos.sys"}}) {
    SCOPED_TRACE(lower);
    WriteText(demo / "C" / lower, "a second one\r\n");
    WriteText(base.Base() / "keys.txt", kInstallKeys);
    const auto before = Tree(demo);
    const fs::path screens = base.Base() / "screens.txt";
    Outcome run = RunProgram(
        base.Base(), {"--demo", demo.string(), "--keys", (base.Base() / "keys.txt").string(),
                      "--screens", screens.string()});
    EXPECT_EQ(run.exitCode, 64) << run.err;
    EXPECT_NE(run.err.find(std::string("'") + upper + "'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::string("'") + lower + "'"), std::string::npos) << run.err;
    EXPECT_EQ(Tree(demo), before);
    EXPECT_TRUE(!fs::exists(screens) || fs::is_empty(screens));
    fs::remove(demo / "C" / lower);
  }
}

/// Mounts a fresh ramfs (a file system without extended attributes) at
/// `where`, in a mount namespace of the calling process's own (and a user
/// namespace of its own when it is not root). False when the machine does
/// not allow it.
bool MountRamfs(const fs::path& where) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) return false;
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto put = [](const char* file, const std::string& text) {
      int fd = open(file, O_WRONLY);
      bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("kestrobel-test", where.c_str(), "ramfs", 0, nullptr) == 0;
}

TEST(HostProgramSafety, AFileSystemWithoutExtendedAttributesIsRefused) {
  TempDrives drives("AC");
  const fs::path c = drives.Root('C');
  Outcome run =
      RunProgram(drives.Base(),
                 {"--drive", "C=" + c.string(), "--drive", "A=" + drives.Root('A').string(),
                  "--keys", "/dev/null", "--screens", "/dev/null"},
                 [&] {
                   if (!MountRamfs(c)) return false;
                   std::ofstream(c / "MSDOS.SYS") << "[Options]\r\nBootGUI=1\r\n";
                   std::ofstream(c / "CHECKUP.$$1") << "Not Installed";
                   return fs::exists(c / "MSDOS.SYS");
                 });
  if (run.exitCode == kCannotPrepare) {
    GTEST_SKIP() << "this machine allows no ramfs mount in a namespace of the test's own";
  }
  EXPECT_EQ(run.exitCode, 64) << run.err;
  EXPECT_NE(run.err.find("extended attributes"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("drive C:"), std::string::npos) << run.err;
}

TEST(HostProgramSafety, AScreensFileThatTakesNothingEndsTheRunBeforeAnyChange) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  TempDrives base("");
  const fs::path demo = MakeDemo(base);
  const fs::path keys = base.Base() / "keys.txt";
  WriteText(keys, kInstallKeys);
  const auto before = Tree(demo);

  Outcome full = RunProgram(
      base.Base(), {"--demo", demo.string(), "--keys", keys.string(), "--screens", "/dev/full"});
  EXPECT_EQ(full.exitCode, 74) << full.err;
  EXPECT_NE(full.err.find("cannot write the screens file '/dev/full'"), std::string::npos)
      << full.err;
  EXPECT_EQ(Tree(demo), before);

  // The same keys with a screens file that takes them do install.
  Outcome installed =
      RunProgram(base.Base(), {"--demo", demo.string(), "--keys", keys.string(), "--screens",
                               (base.Base() / "screens.txt").string()});
  EXPECT_EQ(installed.exitCode, 0) << installed.err;
  std::ifstream marker(demo / "C" / "CHECKUP.$$1");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "Installed");
}

TEST(HostProgramSafety, AScreensPipeWhoseReaderGoesEndsTheRunWithUndo) {
  TempDrives base("");
  const fs::path demo = MakeDemo(base);
  const fs::path keys = base.Base() / "keys.txt";
  WriteText(keys, kInstallKeys);
  const auto before = Tree(demo);
  struct Row {
    const char* name;
    int snapshotsRead;  // the reader goes once it has these whole
    bool firstUseDone;  // the first-use answer made the marker, and that stands
  };
  constexpr int kSnapshotLines = 1 + 25 + 25;
  // The 11th snapshot is Install's question for the Windows 3.x folder, after
  // MSDOS.SYS was rewritten and the boot files moved, before the marker says
  // "Installed".
  const std::vector<Row> rows = {{"before any change", 1, false},
                                 {"in the middle of Install", 10, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // A pipe that holds less than a snapshot (about 6 KB) keeps the writer
    // from finishing one that the reader has not begun to take.
    if (int size = fcntl(fds[1], F_SETPIPE_SZ, 4096); size < 0 || size > 5000) {
      close(fds[0]);
      close(fds[1]);
      GTEST_SKIP() << "this machine's pipes hold no less than " << size << " bytes";
    }
    std::atomic<bool> done = false;
    std::thread reader([&] {
      // A byte at a time, so that not one byte of the next snapshot is taken:
      // the writer then cannot finish it.
      int lines = 0;
      while (!done && lines < row.snapshotsRead * kSnapshotLines) {
        pollfd wait = {fds[0], POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0) continue;
        char byte = 0;
        if (read(fds[0], &byte, 1) != 1) break;
        if (byte == '\n') ++lines;
      }
      close(fds[0]);
    });
    Outcome run = RunProgram(
        base.Base(), {"--demo", demo.string(), "--keys", keys.string(), "--screens", "/dev/fd/9"},
        [&] { return dup2(fds[1], 9) == 9; });
    done = true;
    reader.join();
    close(fds[1]);
    EXPECT_EQ(run.exitCode, 74) << run.err;
    EXPECT_NE(run.err.find("cannot write the screens file '/dev/fd/9'"), std::string::npos)
        << run.err;
    auto after = Tree(demo);
    if (row.firstUseDone) {
      EXPECT_EQ(after["C/CHECKUP.$$1"], "Not Installed [0x3]");
      after.erase("C/CHECKUP.$$1");
    }
    EXPECT_EQ(after, before);
  }
}

TEST(HostProgramSafety, TheUmaskLeavesTheOwnerAbleToWriteTheFilesOfTheRun) {
  for (mode_t mask : {0222, 0277, 0777}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDrives base("");
    const fs::path demo = base.Base() / "demo";
    const fs::path keys = base.Base() / "keys.txt";
    WriteText(keys, kInstallKeys);
    // The demo machine is made by the same run, under the same umask.
    Outcome run = RunProgram(base.Base(),
                             {"--demo", demo.string(), "--keys", keys.string(), "--screens",
                              (base.Base() / "screens.txt").string()},
                             [mask] {
                               umask(mask);
                               return true;
                             });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto after = Tree(demo / "C");
    EXPECT_EQ(after.count("NEW.SYS"), 0u);
    EXPECT_EQ(after.count("CHECKUP.$$1") ? after.at("CHECKUP.$$1") : "", "Installed [0x7]");
    const std::string msdos = after.count("MSDOS.SYS") ? after.at("MSDOS.SYS") : "";
    EXPECT_NE(msdos.find("BootGUI=0"), std::string::npos) << msdos;
    EXPECT_EQ(msdos.substr(msdos.size() - 6), " [0x7]");
    // A new file is the owner's to read and write; the rest is the umask's.
    struct stat st {};
    ASSERT_EQ(stat((demo / "C" / "CONFIG.SYS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, (0666 & ~mask) | 0600);
    ASSERT_EQ(stat((demo / "C" / "WINDOWS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, (0777 & ~mask) | 0700);
  }
}

TEST(HostProgramSafety, ADemoFolderThatCannotBeMadeIsReportedForWhatItIs) {
  TempDrives base("");
  const fs::path link = base.Base() / "link";
  const fs::path nowhere = base.Base() / "nowhere";
  fs::create_symlink(nowhere, link);
  const fs::path gone = base.Base() / "gone";
  struct Row {
    const char* name;
    std::vector<std::string> demo;  // the --demo argument, if any
    std::function<bool()> prepare;
    std::string message;
  };
  std::vector<Row> rows = {
      {"a dangling symbolic link",
       {link.string()},
       {},
       "cannot create " + link.string() + ": it is a symbolic link to " + nowhere.string() +
           ", which does not exist"},
      {"a deleted current folder",
       {},
       [&] {
         return mkdir(gone.c_str(), 0700) == 0 && chdir(gone.c_str()) == 0 &&
                rmdir(gone.c_str()) == 0;
       },
       "cannot create kestrobel-demo: the current folder has been deleted"},
  };
  if (fs::exists("/proc/self")) {
    rows.push_back({"a file system that takes no new folders",
                    {"/proc/kestrobel-demo"},
                    {},
                    "cannot create /proc/kestrobel-demo: the folder /proc takes no new folders"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"--demo"};
    args.insert(args.end(), row.demo.begin(), row.demo.end());
    for (const char* more : {"--keys", "/dev/null", "--screens", "/dev/null"}) args.push_back(more);
    Outcome run = RunProgram(base.Base(), args, row.prepare);
    EXPECT_EQ(run.exitCode, 73) << run.err;
    EXPECT_EQ(run.err, "kestrobel: demo machine: " + row.message + "\n");
  }
  EXPECT_FALSE(fs::exists(nowhere));
}

TEST(HostProgramSafety, AFileSizeLimitMetByInstallEndsTheRunWithUndo) {
  TempDrives base("");
  const fs::path demo = MakeDemo(base);
  // An AUTOEXEC.BAT of 100 KiB: the new one, three times as long, passes a
  // limit of 200 KiB that the screens file stays under.
  {
    std::ofstream out(demo / "C" / "AUTOEXEC.BAT", std::ios::binary | std::ios::app);
    for (int i = 0; i < 2560; ++i) out << "REM a line of forty bytes, CR LF ended\r\n";
  }
  const fs::path keys = base.Base() / "keys.txt";
  WriteText(keys, kInstallKeys);
  const auto before = Tree(demo);
  Outcome run =
      RunProgram(base.Base(),
                 {"--demo", demo.string(), "--keys", keys.string(), "--screens",
                  (base.Base() / "screens.txt").string()},
                 [] {
                   const rlimit size = {200 * 1024, 200 * 1024};
                   const rlimit core = {0, 0};
                   return setrlimit(RLIMIT_FSIZE, &size) == 0 && setrlimit(RLIMIT_CORE, &core) == 0;
                 });
  EXPECT_EQ(run.signal, SIGXFSZ) << "exit " << run.exitCode << ": " << run.err;
  auto after = Tree(demo);
  // The first-use answer made the marker, and that stands.
  EXPECT_EQ(after["C/CHECKUP.$$1"], "Not Installed [0x3]");
  after.erase("C/CHECKUP.$$1");
  EXPECT_EQ(after, before);
}

/// How many snapshots the screens file at `path` holds so far.
int SnapshotCount(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  int count = 0;
  for (std::size_t at = 0; (at = text.find("=== screen ", at)) != std::string::npos; ++at) ++count;
  return count;
}

TEST(HostProgramSafety, AClosedTerminalEndsTheRunWithUndoAndSaysSo) {
  TempDrives base("");
  const fs::path demo = MakeDemo(base);
  const auto before = Tree(demo);
  const fs::path screens = base.Base() / "screens.txt";
  const fs::path errFile = base.Base() / "stderr.txt";
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  std::string binary = KESTROBEL_BINARY;
  std::vector<std::string> args = {binary, "--demo", demo.string(), "--screens", screens.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // The session's leader holds the terminal and outlives the hang-up, so
    // that the program, in the foreground, only finds its terminal gone (the
    // leader's death would send it SIGHUP as well).
    close(master);
    setsid();
    int tty = open(slave.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(kCannotPrepare);
    signal(SIGHUP, SIG_IGN);
    pid_t program = fork();
    if (program == 0) {
      signal(SIGHUP, SIG_DFL);
      int null = open("/dev/null", O_RDWR);
      int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      close(tty);
      execv(argv[0], argv.data());
      _exit(122);
    }
    close(tty);
    int status = 0;
    waitpid(program, &status, 0);
    _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
  }
  // Each answer is typed once its question shows; the 11th screen is
  // Install's question for the Windows 3.x folder, after MSDOS.SYS was
  // rewritten and the boot files moved, before the marker says "Installed".
  const std::vector<std::string> answers = {"C\r", "\r", "1\r", "1\r", "1\r",
                                            "Y\r", "x",  "1\r", "1\r", "1\r"};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  bool ended = false;
  for (std::size_t shown = 1; shown <= answers.size() + 1 && !ended; ++shown) {
    while (SnapshotCount(screens) < static_cast<int>(shown) &&
           std::chrono::steady_clock::now() < deadline) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (ended) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended || shown > answers.size()) break;
    ASSERT_EQ(write(master, answers[shown - 1].data(), answers[shown - 1].size()),
              static_cast<ssize_t>(answers[shown - 1].size()));
  }
  EXPECT_FALSE(ended) << "the program ended before its terminal closed";
  EXPECT_EQ(SnapshotCount(screens), 11);
  close(master);
  if (!ended) AwaitEnd(child, deadline, status);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotPrepare) GTEST_SKIP() << "no terminal of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
  std::ifstream in(errFile, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "kestrobel: the terminal was closed\n"
            "kestrobel: drive C: Install was stopped before its end; the drive is back as Install "
            "found it\n");
  auto after = Tree(demo);
  // The first-use answer made the marker, and that stands.
  EXPECT_EQ(after["C/CHECKUP.$$1"], "Not Installed [0x3]");
  after.erase("C/CHECKUP.$$1");
  EXPECT_EQ(after, before);
}

TEST(HostProgramSafety, AKeyFileOfMoreThanOneMebibyteIsAUsageError) {
  TempDrives base("");
  const fs::path demo = MakeDemo(base);
  struct Row {
    const char* name;
    std::string file;  // "" makes one of `size` bytes: "Q\n" (Quit), then blanks
    std::size_t size;
    bool refused;
  };
  const std::vector<Row> rows = {
      {"exactly the limit", "", kMaxKeyScriptBytes, false},
      {"one byte more", "", kMaxKeyScriptBytes + 1, true},
      {"a device without end", "/dev/zero", 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string file = row.file;
    if (file.empty()) {
      file = (base.Base() / "keys.txt").string();
      WriteText(file, "Q\n" + std::string(row.size - 2, ' '));
    } else if (!fs::exists(file)) {
      continue;
    }
    Outcome run = RunProgram(base.Base(), {"--demo", demo.string(), "--keys", file, "--screens",
                                           (base.Base() / "screens.txt").string()});
    if (row.refused) {
      EXPECT_EQ(run.exitCode, 64) << run.err;
      EXPECT_NE(run.err.find("more than 1 MiB"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.err;
    }
  }
}

TEST(HostProgramSafety, InstallAndUninstallKeepTheHostSpellingOfTheBootFiles) {
  TempDrives base("");
  const fs::path demo = MakeDemo(base);
  const fs::path c = demo / "C";
  fs::rename(c / "CONFIG.SYS", c / "config.sys");
  fs::rename(c / "AUTOEXEC.BAT", c / "Autoexec.bat");
  const auto before = Tree(c);
  const fs::path keys = base.Base() / "keys.txt";
  WriteText(keys, kInstallUninstallKeys);
  Outcome run = RunProgram(base.Base(), {"--demo", demo.string(), "--keys", keys.string(),
                                         "--screens", (base.Base() / "screens.txt").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const auto after = Tree(c);
  EXPECT_EQ(after.count("config.sys"), 1u);
  EXPECT_EQ(after.count("Autoexec.bat"), 1u);
  EXPECT_EQ(after.count("CONFIG.SYS"), 0u);
  EXPECT_EQ(after.count("AUTOEXEC.BAT"), 0u);
  EXPECT_EQ(after.at("config.sys"), before.at("config.sys"));
  EXPECT_EQ(after.at("Autoexec.bat"), before.at("Autoexec.bat"));
}

TEST(HostProgramSafety, AnInstallNeverWritesThroughAHardLinkToAFileOutside) {
  TempDrives base("");
  const fs::path demo = MakeDemo(base);
  const fs::path c = demo / "C";
  // The marker and NEW.SYS are second names of files outside the drive.
  std::map<std::string, fs::path> outside = {{"CHECKUP.$$1", base.Base() / "marker.txt"},
                                             {"NEW.SYS", base.Base() / "new.txt"}};
  for (const auto& [name, file] : outside) {
    WriteText(file, "outside " + name);
    ASSERT_EQ(link(file.c_str(), (c / name).c_str()), 0);
  }
  auto outsideState = [&] {
    std::map<std::string, std::string> state;
    for (const auto& [name, file] : outside) {
      struct stat st {};
      stat(file.c_str(), &st);
      std::ifstream in(file, std::ios::binary);
      char value[64] = {};
      ssize_t n = getxattr(file.c_str(), "user.DOSATTRIB", value, sizeof value);
      state[name] = std::string(std::istreambuf_iterator<char>(in), {}) + " mode " +
                    std::to_string(st.st_mode & 07777) + " [" +
                    (n > 0 ? std::string(value, n) : "") + "]";
    }
    return state;
  };
  const auto before = outsideState();
  const fs::path keys = base.Base() / "keys.txt";
  WriteText(keys, kInstallKeys);
  Outcome run = RunProgram(base.Base(), {"--demo", demo.string(), "--keys", keys.string(),
                                         "--screens", (base.Base() / "screens.txt").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(outsideState(), before);
  std::ifstream marker(c / "CHECKUP.$$1");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "Installed");
}
}  // namespace
}  // namespace kestrobel::test
