// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/screen.h"
#include "dos/disk.h"
#include "support/screen_check.h"
#include "support/system_fixture.h"

namespace kestrobel::test {

/// Boot files of a Windows 95 drive, as Install finds them and as Uninstall
/// has to give them back.
inline constexpr std::uint8_t kRH = kAttrReadOnly | kAttrHidden;
inline constexpr std::uint8_t kRHS = kAttrReadOnly | kAttrHidden | kAttrSystem;
inline const std::string kMsdosSys =
    "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\nHostWinBootDrv=C\r\n\r\n"
    "[Options]\r\nBootMulti=1\r\nBootGUI=1\r\nNetwork=0\r\n;BootGUI=1 in a comment\r\n";
inline const std::string kMsdosSysGui0 =
    "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\nHostWinBootDrv=C\r\n\r\n"
    "[Options]\r\nBootMulti=1\r\nBootGUI=0\r\nNetwork=0\r\n;BootGUI=0 in a comment\r\n";
inline const std::string kConfigSys = "DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\nFILES=40\r\nBUFFERS=30\r\n";
inline const std::string kAutoexecBat = "PROMPT $P$G\r\nSET TEMP=C:\\TEMP\r\n";
/// Stand-ins for the menu files that Install writes.
inline const std::string kMenuConfigSys = "[menu]\r\nmenuitem=Win95, Start Windows 95\r\n";
inline const std::string kMenuAutoexecBat = "@echo off\r\ngoto %config%\r\n";
inline const std::string kMarker = "CHECKUP.$$1";
inline const std::string kReportLine = "The process cannot be completed.  Error=";
/// The closing displays GLAVO.EXE and PRUNEK.EXE end at any key.
inline const std::string kDisplayKey = "g";

/// What a root file of the boot drive holds: its bytes and its R/H/S bits.
struct FileState {
  std::string content;
  std::uint8_t attributes = 0;
  bool operator==(const FileState&) const = default;
};
using DriveState = std::map<std::string, FileState>;

inline void PrintTo(const FileState& file, std::ostream* os) {
  *os << "{attributes " << int(file.attributes) << ", \"" << file.content << "\"}";
}

/// Every root file of C:, by its host name.
inline DriveState Drive(const SystemFixture& f) {
  DriveState state;
  for (const auto& entry : std::filesystem::directory_iterator(f.drives.Root('C'))) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    state[name] = {f.drives.ReadFile('C', name),
                   static_cast<std::uint8_t>(f.drives.Attributes('C', name) & kRHS)};
  }
  return state;
}

/// The tools, and a boot drive with the marker as the first-use question leaves it.
inline void PrepareBootDrive(SystemFixture& f) {
  f.InstallTools();
  f.drives.WriteFile('C', "MSDOS.SYS", kMsdosSys, kRHS);
  f.drives.WriteFile('C', "CONFIG.SYS", kConfigSys);
  f.drives.WriteFile('C', "AUTOEXEC.BAT", kAutoexecBat);
  f.drives.WriteFile('C', kMarker, "Not Installed", kRH);
  f.drives.WriteFile('A', "GLAVO.EXE", "MZ");
  f.drives.WriteFile('A', "PRUNEK.EXE", "MZ");
}

/// The tools, and a boot drive as a completed Install leaves it.
inline void PrepareInstalledDrive(SystemFixture& f) {
  f.InstallTools();
  f.drives.WriteFile('C', "MSDOS.SYS", kMsdosSysGui0, kRHS);
  f.drives.WriteFile('C', "CONFIG.SYS", kMenuConfigSys);
  f.drives.WriteFile('C', "AUTOEXEC.BAT", kMenuAutoexecBat);
  f.drives.WriteFile('C', "CONF.$$1", kConfigSys);
  f.drives.WriteFile('C', "AUTO.$$1", kAutoexecBat);
  f.drives.WriteFile('C', kMarker, "Installed", kRH);
  f.drives.WriteFile('A', "GLAVO.EXE", "MZ");
  f.drives.WriteFile('A', "PRUNEK.EXE", "MZ");
}

/// The run-time error line up to its location: "Runtime error 005 at ".
inline std::string RuntimeErrorStart(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "Runtime error %03d at ", n);
  return text;
}

/// The last screen that waited for a typed line.
inline Screen LastWait(const SystemFixture& f) {
  auto waits = f.display.KeyWaits();
  return waits.empty() ? Screen{} : waits.back();
}

/// A text at its place on the screen.
struct Placed {
  int x, y;
  std::string text;
};

/// Success when the screen holds exactly these texts and blanks elsewhere.
inline ::testing::AssertionResult ShowsOnly(const Screen& screen,
                                            const std::vector<Placed>& texts) {
  for (int y = 1; y <= Screen::kRows; ++y) {
    std::string expected(static_cast<std::size_t>(screen.columns), ' ');
    for (const Placed& p : texts) {
      if (p.y == y) expected.replace(static_cast<std::size_t>(p.x - 1), p.text.size(), p.text);
    }
    if (screen.RowText(y) != expected) {
      return ::testing::AssertionFailure() << "row " << y << " is \"" << screen.RowText(y)
                                           << "\"\n expected \"" << expected << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

/// Checks how a row of a failure table ended: with the procedure returning
/// (exitCode 0; its last wait shows exactly `seen`, the first text in colour
/// 15) or with the run-time error line of `exitCode`.
inline void ExpectEnding(const SystemFixture& f, const std::optional<RunEnd>& end, int exitCode,
                         const std::vector<Placed>& seen) {
  if (exitCode == 0) {
    EXPECT_EQ(end, std::nullopt);
    Screen last = LastWait(f);
    EXPECT_TRUE(ShowsOnly(last, seen));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(ColourAt(last, seen[0].x, seen[0].y), 15);
  } else {
    ASSERT_NE(end, std::nullopt);
    EXPECT_EQ(end->exitCode, exitCode);
    EXPECT_EQ(end->standardOutput.rfind(RuntimeErrorStart(exitCode), 0), 0u) << end->standardOutput;
  }
}

/// The report of a step that could not be done, as Install and Uninstall
/// show it before they end with the drive as they found it: `report`
/// centred below the heading, then the closing line.
inline std::vector<Placed> StopReport(const std::vector<std::string>& report) {
  std::vector<Placed> seen = {{19, 11, "The process cannot be completed."}};
  int y = 13;
  for (const std::string& line : report) {
    seen.push_back({static_cast<int>((80 - line.size()) / 2 + 1), y++, line});
  }
  seen.push_back({19, y + 1, "The boot files have been left as they were."});
  return seen;
}

/// True when the screen shows nothing but "Please Wait......" at (32, 11).
inline bool OnlyNotice(const Screen& screen) {
  for (int y = 1; y <= Screen::kRows; ++y) {
    std::string row = screen.RowText(y);
    if (y == 11) row.replace(31, 17, std::string(17, ' '));
    if (row.find_first_not_of(' ') != std::string::npos) return false;
  }
  return TextAt(screen, 32, 11, 17) == "Please Wait......";
}

}  // namespace kestrobel::test
