// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/demo_machine.h"

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "dos/disk.h"
#include "host/machine_files.h"
#include "host/setup_floppy.h"

namespace kestrobel {

namespace {

// `lines` only views the padding strings, so `padding` is filled completely before any view is
// taken and lives until DosText has returned.
std::string MsdosSys() {
  std::vector<std::string_view> lines = {
      "[Paths]",
      "WinDir=C:\\WINDOWS",
      "WinBootDir=C:\\WINDOWS",
      "HostWinBootDrv=C",
      "",
      "[Options]",
      "BootMulti=1",
      "BootGUI=1",
      "Network=0",
      ";",
      ";The following lines are required for compatibility with other programs.",
      ";Do not remove them (MSDOS.SYS needs to be >1024 bytes).",
  };
  // The padding lines end in a, b, c ... as Windows 95 writes them.
  std::vector<std::string> padding;
  // 'a' to 's' makes 19 lines of 70 characters (';', 68 times 'x', the tag): 1330 characters,
  // which alone exceed the 1024 bytes asked for.
  for (char tag = 'a'; tag <= 's'; ++tag) padding.push_back(";" + std::string(68, 'x') + tag);
  for (const std::string& line : padding) lines.push_back(line);
  return DosText(lines);
}

constexpr std::string_view kConfigSys[] = {
    "DEVICE=C:\\WINDOWS\\HIMEM.SYS",
    "DEVICE=C:\\WINDOWS\\EMM386.EXE NOEMS",
    "DOS=HIGH,UMB",
    "FILES=40",
    "BUFFERS=30",
    "DEVICEHIGH=C:\\WINDOWS\\COMMAND\\DISPLAY.SYS CON=(EGA,,1)",
    "COUNTRY=044,850,C:\\WINDOWS\\COMMAND\\COUNTRY.SYS",
    "DEVICEHIGH=C:\\CDROM\\OAKCDROM.SYS /D:MSCD001",
};

// MSCDEX finds the CD-ROM driver by its device name, so /D:MSCD001 must be the same here as in
// kConfigSys.
constexpr std::string_view kAutoexecBat[] = {
    "@ECHO OFF",
    "SET TEMP=C:\\WINDOWS\\TEMP",
    "PROMPT $P$G",
    "PATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND",
    "LH C:\\WINDOWS\\COMMAND\\MSCDEX.EXE /D:MSCD001",
    "MODE CON CODEPAGE PREPARE=((850) C:\\WINDOWS\\COMMAND\\EGA.CPI)",
    "MODE CON CODEPAGE SELECT=850",
    "KEYB UK,,C:\\WINDOWS\\COMMAND\\KEYBOARD.SYS",
};

std::vector<MachineFile> DemoFiles() {
  std::vector<MachineFile> files = {
      {"C:\\MSDOS.SYS", MsdosSys(), kAttrReadOnly | kAttrHidden | kAttrSystem},
      {"C:\\CONFIG.SYS", DosText(kConfigSys), 0},
      {"C:\\AUTOEXEC.BAT", DosText(kAutoexecBat), 0},
      {"C:\\WINDOWS\\WIN.COM", StandInProgram("WIN.COM"), 0},
      {"C:\\WINDOWS\\COMMAND\\ATTRIB.EXE", StandInProgram("ATTRIB.EXE"), 0},
      {"C:\\WINDOWS\\COMMAND\\MOVE.EXE", StandInProgram("MOVE.EXE"), 0},
      {"C:\\WINDOWS\\COMMAND\\XCOPY.EXE", StandInProgram("XCOPY.EXE"), 0},
      {"C:\\WIN31\\WIN.COM", StandInProgram("WIN.COM"), 0},
  };
  for (MachineFile& file : SetupFloppyFiles('A')) files.push_back(std::move(file));
  return files;
}

}  // namespace

bool HoldsDemoMachine(const std::filesystem::path& dir) {
  std::error_code error;
  // The error_code overloads do not throw, and a folder that cannot be looked up counts as absent.
  // One of the two is enough for a machine to count as held.
  return std::filesystem::exists(dir / "C", error) || std::filesystem::exists(dir / "A", error);
}

std::string PrepareDemoMachine(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path boot = dir / "C";
  const fs::path floppy = dir / "A";
  std::error_code error;

  // A machine that is there is used as it was left; only a drive folder that
  // has gone is made again, empty, so that its letter can still be mapped.
  if (HoldsDemoMachine(dir)) {
    for (const fs::path& drive : {boot, floppy}) {
      if (std::string failed = MakeFolder(drive); !failed.empty()) return failed;
    }
    return "";
  }

  // Made in a side folder and moved into place when complete, so that a
  // machine left half-made by a failure is never taken for a finished one.
  const fs::path staging = dir / ".kestrobel-demo-new";
  // Whatever an interrupted run left in the staging folder goes first; otherwise its files would
  // be moved into the new machine along with the fresh ones.
  fs::remove_all(staging, error);
  const fs::path newBoot = staging / "C";
  const fs::path newFloppy = staging / "A";
  for (const fs::path& folder : {newBoot / "WINDOWS" / "COMMAND", newBoot / "WIN31", newFloppy}) {
    if (std::string failed = MakeFolder(folder); !failed.empty()) return failed;
  }
  // The drive letters of DemoFiles are mapped to the staging folders here, so its DOS paths need
  // not know where the machine is being made.
  if (std::string failed = WriteMachineFiles({{'A', newFloppy}, {'C', newBoot}}, DemoFiles());
      !failed.empty()) {
    return failed;
  }

  // Source and target both lie under `dir`, so the folders are normally just renamed, with no file
  // copied.
  for (const auto& [from, to] : {std::pair{newFloppy, floppy}, std::pair{newBoot, boot}}) {
    fs::rename(from, to, error);
    if (error)
      return "cannot move " + from.string() + " to " + to.string() + ": " + error.message();
  }
  // With both folders moved out it should be empty, and remove deletes no folder that still holds
  // something. The machine is ready by then, so a failure here is not reported.
  fs::remove(staging, error);
  return "";
}

}  // namespace kestrobel
