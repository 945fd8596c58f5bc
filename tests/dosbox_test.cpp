// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The AUTOEXEC.BAT that Install writes, run by a real DOS command shell:
// DOSBox mounts the installed image and runs the batch once per
// configuration, and stand-ins for the Windows programs leave a trace.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fat_image.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

// Cylinders of 16 heads and 63 sectors; the disk ends on a cylinder, as
// DOSBox wants a geometry that covers the whole image.
constexpr std::uint32_t kCylinders = 68;
constexpr std::uint32_t kDiskSectors = kCylinders * 16 * 63;
constexpr std::uint32_t kPartitionSectors = kDiskSectors - 2048;

// The lines of the AUTOEXEC.BAT from before Install, kept under every label.
const std::string kAutoexec = "echo kept %config%>>D:\\TRACE.TXT\r\n";

class DosBox : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mattrib", "dosbox", "timeout");
    disk_ = images_.Base() / "win95.img";
    std::uint64_t offset = images_.HardDisk("win95.img", {{0x06, kPartitionSectors, 16}})[0];
    c_ = FatImages::At(disk_, offset);
    images_.Put(c_, "MSDOS.SYS", "[Options]\r\nBootGUI=1\r\n", {"+r", "+h", "+s"});
    images_.Put(c_, "CONFIG.SYS", "FILES=40\r\n");
    images_.Put(c_, "AUTOEXEC.BAT", kAutoexec);
    images_.Put(c_, "CHECKUP.$$1", "Not Installed", {"+r", "+h"});
    for (const char* folder : {"WINDOWS", "WINDOWS/COMMAND", "WIN31"}) images_.Folder(c_, folder);
    for (const char* tool : {"ATTRIB.EXE", "MOVE.EXE", "XCOPY.EXE"}) {
      images_.Put(c_, std::string("WINDOWS/COMMAND/") + tool, "MZ");
    }
    // What "win" starts in each Windows folder.
    images_.Put(c_, "WINDOWS/WIN.BAT", "echo windows 95>>D:\\TRACE.TXT\r\n");
    images_.Put(c_, "WIN31/WIN.BAT", "echo windows 3.1>>D:\\TRACE.TXT\r\n");

    floppy_ = images_.Base() / "A";
    fs::create_directory(floppy_);
    for (const char* program : {"INTRO.EXE", "GLAVO.EXE", "PRUNEK.EXE", "UPGRADE.EXE"}) {
      std::ofstream(floppy_ / program) << "MZ";
    }
  }

  /// Installs for Windows 95 and Windows 3.x in C:\WIN31 through the program.
  void Install() {
    fs::path keys = images_.Base() / "keys";
    std::ofstream(keys, std::ios::binary) << "c\n\n1\n1\n1\ny\nx2\n1\n1\nC:\\WIN31\ng5\n";
    ProgramResult run = RunProgram(
        {KESTROBEL_BINARY, "--drive", "C=" + disk_.string(), "--drive", "A=" + floppy_.string(),
         "--keys", keys.string(), "--screens", (images_.Base() / "screens").string()},
        images_.Environment());
    ASSERT_EQ(run.status, 0) << run.errors << run.output;
  }

  /// Boots nothing: mounts the image as C: and a trace folder as D:, sets
  /// CONFIG as the start-up menu would, runs C:\AUTOEXEC.BAT and quits.
  /// Gives the trace.
  std::string RunAutoexec(const std::string& config) {
    fs::path trace = images_.Base() / ("trace-" + config);
    fs::create_directory(trace);
    fs::path conf = images_.Base() / ("dosbox-" + config + ".conf");
    std::ofstream(conf) << "[sdl]\noutput=surface\n"
                        << "[dosbox]\nmemsize=16\n"
                        << "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
                        << "[autoexec]\n"
                        << "mount d \"" << trace.string() << "\"\n"
                        << "imgmount c \"" << disk_.string() << "\" -t hdd -fs fat -size 512,63,16,"
                        << kCylinders << "\n"
                        << "set CONFIG=" << config
                        << "\n"
                        // MS-DOS skips the ';' in front of the ";path=" line and
                        // sets the search path; DOSBox's shell reports it as an
                        // unknown command and leaves the path alone, so here
                        // "win" is found in the current folder instead.
                        << "C:\ncd \\WINDOWS\n"
                        << "call C:\\AUTOEXEC.BAT\n"
                        << "echo back>>D:\\TRACE.TXT\n"
                        << "exit\n";
    std::vector<std::string> environment = images_.Environment();
    environment.push_back("SDL_VIDEODRIVER=dummy");
    environment.push_back("SDL_AUDIODRIVER=dummy");
    ProgramResult run =
        RunProgram({"timeout", "120", "dosbox", "-conf", conf.string(), "-exit"}, environment);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    return FatImages::ReadHostFile(trace / "TRACE.TXT");
  }

  FatImages images_;
  fs::path disk_, floppy_;
  std::string c_;
};

TEST_F(DosBox, EachConfigurationRunsItsOwnBranch) {
  Install();
  ASSERT_NE(images_.Get(c_, "AUTOEXEC.BAT").value_or("").find("goto %config%"), std::string::npos);

  struct Case {
    std::string config;
    std::string trace;
  };
  const Case cases[] = {
      {"Win95", "kept Win95\r\nwindows 95\r\nback\r\n"},
      {"Win31", "kept Win31\r\nwindows 3.1\r\nback\r\n"},
      {"Dos", "kept Dos\r\nback\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(RunAutoexec(c.config), c.trace);
  }
  EXPECT_EQ(images_.Fsck(disk_, 2048 * 512), 0);
}

}  // namespace
}  // namespace kestrobel::test
