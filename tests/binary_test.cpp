// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Drives the real program through its command line, as a user or a script
// outside would: drives, key files and screens files in, exit codes, standard
// output, standard error and the files on the drives out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_as_nobody.h"
#include "support/temp_drives.h"
#include "support/tmux_pane.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exitCode = -1;  // -1 when the program did not exit by itself
  std::string out;
  std::string err;
};

/// Runs `command` (a program found on PATH and its arguments) in a session of
/// its own, so that it has no controlling terminal, with standard input at
/// /dev/null. A run that takes too long is killed.
Outcome RunCommand(const std::vector<std::string>& command, const fs::path& cwd = {}) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  std::vector<std::string> copies = command;
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    setsid();
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(121);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    execvp(argv[0], argv.data());
    _exit(122);
  }
  close(outPipe[1]);
  close(errPipe[1]);

  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  // Reads what the pipes hold, waiting up to `waitMs`; true when it got
  // something.
  auto drain = [&](int waitMs) {
    if (poll(fds, 2, waitMs) <= 0) return false;
    bool got = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        got = true;
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    return got;
  };
  int status = 0;
  bool killed = false;
  // Until the child ends; a daemon it leaves behind may hold the pipes open.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      killed = true;
      waitpid(child, &status, 0);
      break;
    }
    drain(20);
  }
  while (drain(0)) {
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  EXPECT_FALSE(killed) << "the program did not end";
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

/// Runs the program with `args`, as RunCommand does.
Outcome RunProgram(const std::vector<std::string>& args, const fs::path& cwd = {}) {
  std::vector<std::string> command = {KESTROBEL_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(command, cwd);
}

/// True when `text` has the form of `shape`: there '#' stands for one or more
/// decimal digits, '%' for one upper-case hexadecimal digit, and every other
/// character for itself.
bool HasShape(const std::string& text, const std::string& shape) {
  std::size_t t = 0;
  for (char s : shape) {
    if (s == '#') {
      std::size_t start = t;
      while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
      if (t == start) return false;
    } else if (s == '%') {
      if (t >= text.size() || std::string("0123456789ABCDEF").find(text[t]) == std::string::npos) {
        return false;
      }
      ++t;
    } else {
      if (t >= text.size() || text[t] != s) return false;
      ++t;
    }
  }
  return t == text.size();
}

/// One snapshot of a screens file: the header and the 25 rows of glyphs
/// (UTF-8) and of attributes.
struct Snapshot {
  std::string header;
  std::vector<std::string> rows;
  std::vector<std::string> attributes;

  /// The value of " name=value" in the header, or "".
  std::string Field(const std::string& name) const {
    std::size_t at = header.find(" " + name + "=");
    if (at == std::string::npos) return "";
    std::size_t start = at + name.size() + 2;
    return header.substr(start, header.find(' ', start) - start);
  }
  int CursorX() const { return std::stoi(Field("cursor")); }
  int CursorY() const { return std::stoi(Field("cursor").substr(Field("cursor").find(',') + 1)); }
  bool Holds(const std::string& text) const {
    for (const std::string& row : rows) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Snapshot> ReadSnapshots(const fs::path& path) {
  std::vector<Snapshot> snapshots;
  std::istringstream in(ReadAll(path));
  std::string line;
  while (std::getline(in, line)) {
    Snapshot snapshot;
    snapshot.header = line;
    for (int i = 0; i < 25 && std::getline(in, line); ++i) snapshot.rows.push_back(line);
    for (int i = 0; i < 25 && std::getline(in, line); ++i) snapshot.attributes.push_back(line);
    snapshots.push_back(snapshot);
  }
  return snapshots;
}

class Binary : public ::testing::Test {
 protected:
  Binary() : drives_("") {}

  fs::path Base() const { return drives_.Base(); }
  fs::path Keys(const std::string& text) {
    fs::path path = Base() / ("keys" + std::to_string(++files_));
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path Screens() const { return Base() / "screens"; }
  fs::path Demo() const { return Base() / "demo"; }

  /// A run on the demo machine with the keys of `keys`, screens into Screens().
  Outcome RunDemo(const std::string& keys) {
    return RunProgram({"--demo", Demo().string(), "--keys", Keys(keys).string(), "--screens",
                       Screens().string()});
  }

  TempDrives drives_;
  int files_ = 0;
};

// Up to the main menu of a fresh demo machine: continue, the pause, boot
// drive C, floppy A, Windows 95 in C:\Windows, confirmed; a key for the intro
// picture; the first use.
const std::string kToMainMenu = "c\n\n1\n1\n1\ny\nx1\n";

TEST_F(Binary, UsageErrors) {
  fs::path file = Base() / "plain.txt";
  std::ofstream(file) << "not a folder";
  fs::path folder = Base() / "folder";
  fs::create_directory(folder);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"stray"}, "stray"},
      {{"--drive", "C=" + (Base() / "missing").string()}, "no such folder"},
      {{"--drive", "C=" + file.string()}, file.string()},
      {{"--drive", "C=" + folder.string(), "--drive", "c=" + folder.string()}, "twice"},
      {{"--drive", "C=" + folder.string(), "--drive", "D=" + folder.string()},
       "drive D: '" + folder.string() + "': that folder is the drive of another letter already"},
      {{"--drive", "C=" + folder.string(), "--drive", "A=" + folder.string() + "/."},
       "that folder is the drive of another letter already"},
      {{"--drive", "C:" + folder.string()}, "malformed"},
      {{"--drive", "C=" + folder.string(), "--keys", (Base() / "missing").string()}, "missing"},
      {{"--drive", "C=" + folder.string(), "--keys", folder.string()}, folder.string()},
      {{"--drive", "C=" + folder.string(), "--keys", Keys("1\n{Nope}\n").string()}, "{Nope}"},
      {{"--keys", Keys("q\n").string()}, "a boot drive is needed"},
      {{"--version", "extra"}, "unexpected argument 'extra'"},
      {{"--help=x"}, "option '--help' takes no argument"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--screens", Screens().string()});
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome outcome = RunProgram(args);
    EXPECT_EQ(outcome.exitCode, 64);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind("kestrobel: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    // A usage error stops the program before anything is drawn.
    EXPECT_FALSE(fs::exists(Screens()));
  }
}

TEST_F(Binary, HelpAndVersion) {
  Outcome help = RunProgram({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: kestrobel", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--screens FILE"), std::string::npos);
  EXPECT_EQ(help.err, "");

  Outcome version = RunProgram({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(HasShape(version.out, "kestrobel #.#.#\n")) << version.out;
  EXPECT_EQ(version.err, "");

  // The short forms say the same.
  Outcome shortHelp = RunProgram({"-h"});
  EXPECT_EQ(shortHelp.exitCode, 0);
  EXPECT_EQ(shortHelp.out, help.out);
  Outcome shortVersion = RunProgram({"-V"});
  EXPECT_EQ(shortVersion.exitCode, 0);
  EXPECT_EQ(shortVersion.out, version.out);
}

TEST_F(Binary, KeysRunOut) {
  Outcome outcome = RunDemo("c\n");
  EXPECT_EQ(outcome.exitCode, 250);
  EXPECT_EQ(outcome.err, "kestrobel: no keys left\n");
  EXPECT_EQ(outcome.out, "");
  std::vector<Snapshot> snapshots = ReadSnapshots(Screens());
  ASSERT_EQ(snapshots.size(), 3u);
  EXPECT_EQ(snapshots[0].header.rfind("=== screen 1 wait mode=80 ", 0), 0u);
  EXPECT_EQ(snapshots[1].header.rfind("=== screen 2 wait mode=80 ", 0), 0u);
  const Snapshot& end = snapshots[2];
  EXPECT_EQ(end.header.rfind("=== screen 3 end mode=80 ", 0), 0u) << end.header;
  EXPECT_EQ(end.Field("exit"), "250");
  // The end shows the screen that waited in vain.
  EXPECT_EQ(end.rows, snapshots[1].rows);
  EXPECT_EQ(end.attributes, snapshots[1].attributes);
  EXPECT_EQ(end.Field("cursor"), snapshots[1].Field("cursor"));
  for (const Snapshot& s : snapshots) {
    ASSERT_EQ(s.rows.size(), 25u);
    ASSERT_EQ(s.attributes.size(), 25u);
    for (const std::string& row : s.attributes) EXPECT_EQ(row.size(), 160u);
  }
}

TEST_F(Binary, ScreensFileThatCannotBeWritten) {
  struct Case {
    std::string screens;
    bool later;  // fails at the first write rather than at open
  };
  std::vector<Case> cases = {{(Base() / "no" / "such").string(), false}};
  if (fs::exists("/dev/full")) cases.push_back({"/dev/full", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screens);
    Outcome outcome = RunProgram(
        {"--demo", Demo().string(), "--keys", Keys("").string(), "--screens", c.screens});
    EXPECT_EQ(outcome.exitCode, 74);
    EXPECT_NE(outcome.err.find(c.screens), std::string::npos) << outcome.err;
    // Neither run gets going: one fails at open, the other at its first
    // snapshot (the device is full), before it waits for a key.
    EXPECT_EQ(outcome.err.find("no keys left"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find(std::strerror(ENOSPC)) != std::string::npos, c.later) << outcome.err;
  }
}

TEST_F(Binary, StandardOutputThatCannotBeWritten) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  // A made demo machine, for the reports that look at one.
  ASSERT_EQ(RunDemo("").exitCode, 250);
  const std::string demo = Demo().string();
  const std::string nowhere = (Base() / "nowhere").string();
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-h"},
      {"--version"},
      {"-V"},
      {"--status", "--demo", demo},
      {"--status", "--json", "--demo", demo},
      {"--status", "--demo", nowhere},
      {"--status", "--json", "--demo", nowhere},
      {"--dry-run", "--demo", demo, "--keys", Keys(kToMainMenu + "1\n2\ng5\n").string(),
       "--screens", Screens().string()},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    // Each has something to say where it can be written.
    const Outcome written = RunProgram(args);
    EXPECT_TRUE(written.exitCode == 0 || written.exitCode == 1) << written.exitCode;
    EXPECT_NE(written.out, "");
    std::vector<std::string> command = {"sh", "-c", "exec \"$0\" \"$@\" > /dev/full",
                                        KESTROBEL_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    Outcome outcome = RunCommand(command);
    EXPECT_EQ(outcome.exitCode, 74);
    EXPECT_NE(outcome.err.find("kestrobel: cannot write to standard output: " +
                               std::string(std::strerror(ENOSPC))),
              std::string::npos)
        << outcome.err;
  }
}

TEST_F(Binary, DrivesThisUserMayNotReadAreRefusedForLackOfPermission) {
  // As root the runs are made as the user nobody, whom permission bits bind.
  const bool root = geteuid() == 0;
  if (root && !NobodyMay({{KESTROBEL_BINARY, X_OK}})) {
    GTEST_SKIP() << "the user nobody cannot run the program";
  }
  ASSERT_EQ(RunDemo("").exitCode, 250);  // a boot drive to copy
  fs::permissions(Base(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path shut = Base() / "shut";
  fs::create_directory(shut);
  constexpr fs::perms kNamesOnly = fs::perms::owner_read | fs::perms::group_read |
                                   fs::perms::others_read | fs::perms::owner_write;
  constexpr fs::perms kWriteOnly =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  struct Case {
    fs::path made;  // a folder or an image file
    bool folder;
    fs::perms mode;
    std::string drive;  // the PATH of --drive
  };
  const Case cases[] = {
      {Base() / "shut-folder", true, fs::perms::none, (Base() / "shut-folder").string()},
      // Its names can be read, not its files.
      {Base() / "listed-folder", true, kNamesOnly, (Base() / "listed-folder").string()},
      {shut / "C", true, fs::perms::owner_all, (shut / "C").string()},
      {Base() / "shut.img", false, fs::perms::none, (Base() / "shut.img").string()},
      {Base() / "write-only.img", false, kWriteOnly, (Base() / "write-only.img").string()},
      {shut / "disk.img", false, fs::perms::owner_all, (shut / "disk.img").string()},
      {shut / "disk.img", false, fs::perms::owner_all, (shut / "disk.img").string() + "@1"},
  };
  for (const Case& c : cases) {
    if (c.folder) {
      fs::copy(Demo() / "C", c.made, fs::copy_options::recursive);
    } else if (!fs::exists(c.made)) {
      std::ofstream(c.made, std::ios::binary) << std::string(1 << 20, '\0');
    }
    fs::permissions(c.made, c.mode);
  }
  fs::permissions(shut, fs::perms::none);
  const bool readsEverything = !root && access(cases[0].made.c_str(), R_OK) == 0;
  for (const Case& c : cases) {
    if (readsEverything) break;
    for (const bool status : {false, true}) {
      SCOPED_TRACE(c.drive + (status ? " --status" : ""));
      std::vector<std::string> args = {"--drive", "C=" + c.drive};
      if (status) {
        args.insert(args.begin(), "--status");
      } else {
        args.insert(args.end(), {"--keys", "/dev/null", "--screens", "/dev/null"});
      }
      int exitCode = -1;
      std::string errors;
      if (root) {
        args.insert(args.begin(), KESTROBEL_BINARY);
        const ProgramResult run = RunAsNobody(args, {"PATH=/usr/bin:/bin"});
        exitCode = run.status;
        errors = run.errors;
      } else {
        const Outcome run = RunProgram(args);
        exitCode = run.exitCode;
        errors = run.err;
      }
      EXPECT_EQ(exitCode, 77) << errors;
      EXPECT_NE(errors.find("'" + c.drive + "'"), std::string::npos) << errors;
      EXPECT_NE(errors.find(std::strerror(EACCES)), std::string::npos) << errors;
      // Not a usage error, nor a drive that is only read-only.
      EXPECT_EQ(errors.find("--help"), std::string::npos) << errors;
      EXPECT_EQ(errors.find("read-only"), std::string::npos) << errors;
    }
  }
  // Removable again by whoever runs the test.
  fs::permissions(shut, fs::perms::owner_all);
  for (const Case& c : cases) fs::permissions(c.made, fs::perms::owner_all);
  if (readsEverything) GTEST_SKIP() << "this user reads every file, as root does";
}

TEST_F(Binary, NoTerminal) {
  // Without a terminal, the screen needs --screens, and the keys --keys.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--screens", Screens().string()},
        std::vector<std::string>{"--keys", Keys("q\n").string()}}) {
    std::vector<std::string> args = {"--demo", Demo().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome outcome = RunProgram(args);
    EXPECT_EQ(outcome.exitCode, 69);
    EXPECT_NE(outcome.err.find("terminal"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(Binary, DemoInstallThenRebootNotice) {
  Outcome outcome = RunDemo(kToMainMenu + "1\n2\ng5\n");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  std::vector<Snapshot> snapshots = ReadSnapshots(Screens());
  ASSERT_FALSE(snapshots.empty());
  const Snapshot& end = snapshots.back();
  EXPECT_EQ(end.Field("exit"), "0");
  EXPECT_EQ(end.Field("mode"), "80");
  EXPECT_NE(end.rows[10].find("Please reboot the computer to take the effect."), std::string::npos);
  // The beep of the thank-you screen is counted, and its time too.
  EXPECT_GE(std::stoi(end.Field("beeps")), 1);
  EXPECT_GE(std::stoi(end.Field("clock")), 2300);
  // The intro picture and the closing display each waited for their key.
  bool intro = false, glavo = false;
  for (const Snapshot& s : snapshots) {
    intro = intro || s.Holds("INTRO");
    glavo = glavo || s.Holds("GLAVO");
  }
  EXPECT_TRUE(intro);
  EXPECT_TRUE(glavo);

  const fs::path c = Demo() / "C";
  EXPECT_NE(ReadAll(c / "MSDOS.SYS").find("BootGUI=0"), std::string::npos);
  EXPECT_EQ(ReadAll(c / "CONFIG.SYS").rfind("[menu]\r\n", 0), 0u);
  EXPECT_TRUE(fs::exists(c / "CONF.$$1"));
  EXPECT_TRUE(fs::exists(c / "AUTO.$$1"));
  EXPECT_EQ(ReadAll(c / "CHECKUP.$$1"), "Installed");
}

TEST_F(Binary, DemoMachineIsReusedAsLeft) {
  ASSERT_EQ(RunDemo(kToMainMenu + "1\n2\ng5\n").exitCode, 0);
  const std::string config = ReadAll(Demo() / "C" / "CONFIG.SYS");
  // The second run finds the installed machine: a second Install is refused.
  Outcome again = RunDemo("c\n\n1\n1\n1\ny\nx2\n1\n");
  EXPECT_EQ(again.exitCode, 250);
  EXPECT_EQ(ReadAll(Demo() / "C" / "CONFIG.SYS"), config);
  EXPECT_NE(ReadAll(Demo() / "C" / "MSDOS.SYS").find("BootGUI=0"), std::string::npos);
  EXPECT_EQ(ReadAll(Demo() / "C" / "CHECKUP.$$1"), "Installed");
}

TEST_F(Binary, RunOnDrivesOfItsOwn) {
  TempDrives drives("AC");
  // Q at the opening screen is an orderly end; lower-case letters map too.
  Outcome outcome = RunProgram({"--drive", "c=" + drives.Root('C').string(), "--drive",
                                "a=" + drives.Root('A').string(), "--keys", Keys("q\n").string(),
                                "--screens", Screens().string()});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  std::vector<Snapshot> snapshots = ReadSnapshots(Screens());
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[1].Field("exit"), "0");
}

// Install, then Help (two pages), then Quit, with the floppy that comes with
// the program as A: and only the boot drive given.
void ExpectInstallAndHelpWithOwnFloppy(const Outcome& outcome, const fs::path& boot,
                                       const std::vector<Snapshot>& snapshots) {
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadAll(boot / "CHECKUP.$$1"), "Installed");
  EXPECT_NE(ReadAll(boot / "MSDOS.SYS").find("BootGUI=0"), std::string::npos);
  // The intro picture came from A:\INTRO.EXE, the help text from A:\README.TXT,
  // whose copy on the boot drive is gone again.
  bool intro = false, help = false;
  for (const Snapshot& s : snapshots) {
    intro = intro || s.Holds("INTRO.EXE");
    help = help || s.Holds("UNDOING THE INSTALL BY HAND");
  }
  EXPECT_TRUE(intro);
  EXPECT_TRUE(help);
  EXPECT_FALSE(fs::exists(boot / "README.TXT"));
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots.back().Field("exit"), "0");
}

const std::string kInstallHelpQuit = kToMainMenu + "1\n2\ng4\n\n\n5\n";

TEST_F(Binary, SetupFloppyOfTheBuildIsDriveA) {
  ASSERT_EQ(RunDemo("").exitCode, 250);
  const fs::path boot = Demo() / "C";
  Outcome outcome = RunProgram({"--drive", "C=" + boot.string(), "--keys",
                                Keys(kInstallHelpQuit).string(), "--screens", Screens().string()});
  ExpectInstallAndHelpWithOwnFloppy(outcome, boot, ReadSnapshots(Screens()));
}

TEST_F(Binary, InstalledProgramUsesItsInstalledFloppy) {
  // Laid out as the install lays it out (scripts/test checks the install
  // itself): the program in bin, the floppy the build made in
  // share/kestrobel/floppy.
  const fs::path prefix = Base() / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share/kestrobel");
  fs::copy_file(KESTROBEL_BINARY, prefix / "bin/kestrobel");
  fs::copy(fs::path(KESTROBEL_BINARY).parent_path() / "share/kestrobel/floppy",
           prefix / "share/kestrobel/floppy");
  for (const char* name : {"INTRO.EXE", "GLAVO.EXE", "PRUNEK.EXE", "UPGRADE.EXE", "README.TXT"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/kestrobel/floppy" / name)) << name;
  }
  ASSERT_EQ(RunDemo("").exitCode, 250);
  // The installed program, moved away from the build, finds its own floppy,
  // which it only reads: as installed by root, nothing of it is writable.
  const fs::path moved = Base() / "elsewhere";
  fs::rename(prefix, moved);
  const fs::path floppy = moved / "share/kestrobel/floppy";
  for (const fs::directory_entry& file : fs::directory_iterator(floppy)) {
    fs::permissions(file.path(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  fs::permissions(floppy, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  struct Writable {
    fs::path folder;
    ~Writable() { fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add); }
  } writableAgain{floppy};
  const fs::path boot = Demo() / "C";
  Outcome outcome =
      RunCommand({(moved / "bin/kestrobel").string(), "--drive", "C=" + boot.string(), "--keys",
                  Keys(kInstallHelpQuit).string(), "--screens", Screens().string()});
  ExpectInstallAndHelpWithOwnFloppy(outcome, boot, ReadSnapshots(Screens()));
  // A given A: wins over the installed floppy.
  fs::remove(Screens());
  TempDrives empty("A");
  Outcome without = RunCommand({(moved / "bin/kestrobel").string(), "--drive", "C=" + boot.string(),
                                "--drive", "A=" + empty.Root('A').string(), "--keys",
                                Keys(kToMainMenu).string(), "--screens", Screens().string()});
  EXPECT_EQ(without.exitCode, 250);
  bool intro = false;
  for (const Snapshot& s : ReadSnapshots(Screens())) intro = intro || s.Holds("INTRO.EXE");
  EXPECT_FALSE(intro) << "the intro picture was found on an empty A:";
}

TEST_F(Binary, CtrlBreakEndsTheRunWhereItStands) {
  // The break at the first-use question: the marker it would create never is.
  Outcome outcome = RunDemo("c\n\n1\n1\n1\ny\nx{CtrlBreak}1\n");
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  std::vector<Snapshot> snapshots = ReadSnapshots(Screens());
  ASSERT_GE(snapshots.size(), 2u);
  const Snapshot& waiting = snapshots[snapshots.size() - 2];
  const Snapshot& end = snapshots.back();
  ASSERT_TRUE(waiting.Holds("Is this the first time")) << waiting.header;
  EXPECT_EQ(end.Field("exit"), "255");
  // A caret and C at the cursor, then a line end.
  const std::string& row = end.rows[waiting.CursorY() - 1];
  EXPECT_EQ(row.substr(waiting.CursorX() - 1, 2), "^C");
  EXPECT_EQ(end.CursorX(), 1);
  EXPECT_EQ(end.CursorY(), waiting.CursorY() + 1);
  EXPECT_FALSE(fs::exists(Demo() / "C" / "CHECKUP.$$1"));
}

TEST_F(Binary, FailedFileOperationReportsOnStandardOutput) {
  ASSERT_EQ(RunDemo("").exitCode, 250);
  // Without MSDOS.SYS, Install cannot open it for the BootGUI change.
  fs::remove(Demo() / "C" / "MSDOS.SYS");
  Outcome outcome = RunDemo(kToMainMenu + "1\n");
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_TRUE(HasShape(outcome.out, "Runtime error 002 at %%%%:%%%%.\r\n"))
      << testing::PrintToString(outcome.out);
  // The marker's protection was taken off before: it is given back.
  EXPECT_EQ(outcome.err,
            "kestrobel: drive C: Install was stopped before its end; the drive is back as Install "
            "found it\n");
  std::vector<Snapshot> snapshots = ReadSnapshots(Screens());
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots.back().Field("exit"), "2");
  // The run stopped there: the boot files were not moved aside.
  EXPECT_TRUE(fs::exists(Demo() / "C" / "CONFIG.SYS"));
  EXPECT_FALSE(fs::exists(Demo() / "C" / "CONF.$$1"));
}

TEST_F(Binary, DemoMachineThatCannotBeMade) {
  fs::path file = Base() / "plain";
  std::ofstream(file) << "a file where the demo folder would go";
  Outcome outcome = RunProgram({"--demo", (file / "demo").string(), "--keys", Keys("").string(),
                                "--screens", Screens().string()});
  EXPECT_EQ(outcome.exitCode, 73);
  EXPECT_NE(outcome.err.find("demo machine"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_FALSE(fs::exists(Screens()));
}

TEST_F(Binary, DemoFolderDefaultsToTheWorkingDirectory) {
  Outcome outcome =
      RunProgram({"--demo", "--keys", Keys("").string(), "--screens", Screens().string()}, Base());
  EXPECT_EQ(outcome.exitCode, 250);
  EXPECT_TRUE(fs::exists(Base() / "kestrobel-demo" / "C" / "MSDOS.SYS"));
  EXPECT_TRUE(fs::exists(Base() / "kestrobel-demo" / "A" / "README.TXT"));
}

TEST_F(Binary, InATerminal) {
  TmuxPane pane(Base(), {KESTROBEL_BINARY, "--demo", Demo().string()});
  ASSERT_TRUE(pane.started()) << "tmux could not start (scripts/install-deps --test installs it)";
  pane.WaitFor("Press \"C\" to Continue");
  pane.Type("c");
  pane.WaitFor("press any key to continue...");
  pane.Type("");
  // Code page 437 blocks drawn as their Unicode equivalents.
  pane.WaitFor("\xe2\x96\x88\xe2\x96\x88  Question 1");
  // A cursor key is no character; Backspace takes back what was typed.
  for (const char* key : {"Left", "7", "BSpace", "1", "Enter"}) pane.Press(key);
  const std::string question2 = pane.WaitFor("Question 2");
  EXPECT_NE(question2.find("Choice # : 1 "), std::string::npos) << question2;
  // Ctrl-C is Ctrl-Break.
  pane.Press("C-c");
  EXPECT_EQ(pane.WaitForEnding(), "exit 255") << pane.Capture();
  // The last screen stays in the terminal, the caret and C with it.
  std::string last = pane.Capture();
  EXPECT_NE(last.find("Question 2"), std::string::npos) << last;
  EXPECT_NE(last.find("^C"), std::string::npos) << last;
}

}  // namespace
}  // namespace kestrobel::test
