// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Install and Uninstall through the program itself, on the demo machine: the
// boot drive has to come back byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/boot_drive.h"
#include "support/temp_drives.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

/// Runs the program with `args`, standard input from /dev/null and standard
/// output and error into `output`; returns its exit code (-1 when it did not
/// exit by itself).
int RunProgram(const std::vector<std::string>& args, const fs::path& output) {
  const std::string binary = KESTROBEL_BINARY;
  const std::string outputPath = output.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

/// Every root file of a host folder standing for a drive, with its R/H/S bits.
DriveState RootFiles(const fs::path& root) {
  DriveState state;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    std::uint8_t attributes = 0;
    char value[32] = {};
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    if (n > 0) {
      attributes = static_cast<std::uint8_t>(std::stoul(std::string(value, n), nullptr, 16));
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) attributes |= kAttrReadOnly;
    state[entry.path().filename().string()] = {ReadAll(entry.path()),
                                               static_cast<std::uint8_t>(attributes & kRHS)};
  }
  return state;
}

/// The 25 text rows of the last snapshot in a screens file, and its header.
struct Snapshot {
  std::string header;
  std::vector<std::string> rows;
};
Snapshot LastSnapshot(const fs::path& screens) {
  std::istringstream in(ReadAll(screens));
  Snapshot last;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("=== screen ", 0) != 0) continue;
    last.header = line;
    last.rows.clear();
    for (int y = 0; y < 25 && std::getline(in, line); ++y) last.rows.push_back(line);
  }
  return last;
}

// One key answer per line. The setup questions: continue, the pause, C:, A:,
// C:\WINDOWS, confirm; then the intro picture's key.
const std::string kSetup = "C\n\n1\n1\n1\nY\nx";
const std::string kReboot = "Please reboot the computer to take the effect.";

TEST(RoundTripTest, InstallThenUninstallGivesTheBootDriveBack) {
  TempDrives base{""};
  const fs::path demo = base.Base() / "demo";
  const fs::path keys = base.Base() / "keys";
  const fs::path screens = base.Base() / "screens";
  const fs::path output = base.Base() / "output";
  const std::vector<std::string> args = {"--demo",      demo.string(), "--keys",
                                         keys.string(), "--screens",   screens.string()};

  // Quit at the first screen: the demo machine is made and nothing else done.
  WriteAll(keys, "Q\n");
  ASSERT_EQ(RunProgram(args, output), 0) << ReadAll(output);
  const DriveState original = RootFiles(demo / "C");
  ASSERT_EQ(original.count(kMarker), 0u);
  ASSERT_EQ(original.at("MSDOS.SYS").attributes, kRHS);
  ASSERT_NE(original.at("MSDOS.SYS").content.find("BootGUI=1\r\n"), std::string::npos);

  // First use, Install for Windows 95 and 3.x, the closing display, Quit.
  WriteAll(keys, kSetup + "1\n" + "1\n" + "1\nC:\\WIN31\n" + "g" + "5\n");
  fs::remove(screens);
  EXPECT_EQ(RunProgram(args, output), 0);
  EXPECT_EQ(ReadAll(output), "");
  Snapshot end = LastSnapshot(screens);
  EXPECT_NE(end.header.find(" end "), std::string::npos) << end.header;
  ASSERT_EQ(end.rows.size(), 25u);
  EXPECT_EQ(end.rows[10].substr(21, kReboot.size()), kReboot);
  EXPECT_EQ(ReadAll(screens).find(kReportLine), std::string::npos);

  DriveState installed = RootFiles(demo / "C");
  EXPECT_EQ(installed[kMarker], (FileState{"Installed", kRHS}));
  EXPECT_EQ(installed["AUTO.$$1"].content, original.at("AUTOEXEC.BAT").content);
  EXPECT_EQ(installed["CONF.$$1"].content, original.at("CONFIG.SYS").content);
  EXPECT_EQ(installed["MSDOS.SYS"].attributes, kRHS);
  EXPECT_NE(installed["MSDOS.SYS"].content.find("BootGUI=0\r\n"), std::string::npos);
  EXPECT_NE(installed["AUTOEXEC.BAT"].content.find("C:\\WIN31\\win\r\n"), std::string::npos);
  EXPECT_NE(installed["CONFIG.SYS"].content.find("menuitem=Win31"), std::string::npos);

  // A second run: not the first use, Uninstall, the closing display, Quit.
  WriteAll(keys, kSetup + "2\n" + "2\n" + "p" + "5\n");
  fs::remove(screens);
  EXPECT_EQ(RunProgram(args, output), 0);
  EXPECT_EQ(ReadAll(output), "");
  end = LastSnapshot(screens);
  ASSERT_EQ(end.rows.size(), 25u);
  EXPECT_EQ(end.rows[10].substr(21, kReboot.size()), kReboot);
  EXPECT_EQ(ReadAll(screens).find(kReportLine), std::string::npos);

  DriveState expected = original;
  expected[kMarker] = {"Not Installed", kRHS};
  EXPECT_EQ(RootFiles(demo / "C"), expected);
}

}  // namespace
}  // namespace kestrobel::test
