// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/dos_program_starter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/keyboard.h"
#include "support/stand_in_screen.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

TEST(DosProgramStarterTest, APathThatFindsNoFileFailsWithItsDosError) {
  struct Case {
    const char* what;
    const char* path;
    int error;
  };
  const Case cases[] = {
      {"no such file", "C:\\WINDOWS\\COMMAND\\Attrib.exe ", 2},
      {"a folder on the way is missing", "C:\\WINDOWS\\NOWHERE\\ATTRIB.EXE", 3},
      {"the drive is not mapped", "Q:\\Intro.EXE ", 3},
      {"the path names a folder", "C:\\WINDOWS", 2},
      {"no drive at all", "Intro.EXE", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemFixture f;
    f.drives.WriteFile('C', "WINDOWS/COMMAND/MOVE.EXE", "MZ");
    EXPECT_EQ(f.programs.Start(c.path, " "), c.error);
  }
}

TEST(DosProgramStarterTest, AFoundFileOfAnyOtherNameIsNoProgramItCanRun) {
  for (const char* name : {"GAME.EXE", "ATTRIB.COM", "ATTRIB", "XATTRIB.EXE", "README.TXT"}) {
    SCOPED_TRACE(name);
    SystemFixture f;
    f.drives.WriteFile('C', name, "MZ");
    f.keyboard.Type("x");
    const Screen before = f.screen();
    EXPECT_EQ(f.programs.Start(std::string("C:\\") + name, " "), 11);
    EXPECT_EQ(f.screen().cells, before.cells);
    EXPECT_EQ(f.keyboard.Left(), 1u);
  }
}

// The name alone picks the stand-in, in any letter case and whatever the file
// holds; each row checks the effect that only its own stand-in has.
TEST(DosProgramStarterTest, AKnownNameRunsItsStandIn) {
  struct Case {
    const char* stored;  // host name of the program file on C:
    const char* path;
    std::string tail;
    std::function<void(SystemFixture&)> check;
  };
  const Case cases[] = {
      {"attrib.exe", "C:\\Attrib.exe ", " +r +h  C:\\F.TXT",
       [](SystemFixture& f) { EXPECT_EQ(f.drives.Attributes('C', "F.TXT"), 0x03); }},
      {"Move.Exe", "c:\\MOVE.EXE", "C:\\F.TXT C:\\G.TXT",
       [](SystemFixture& f) {
         EXPECT_FALSE(f.drives.Exists('C', "F.TXT"));
         EXPECT_EQ(f.drives.ReadFile('C', "G.TXT"), "text");
       }},
      {"XCOPY.EXE", "C:\\Xcopy.EXE ", "C:\\F.TXT A:",
       [](SystemFixture& f) { EXPECT_EQ(f.drives.ReadFile('A', "F.TXT"), "text"); }},
      {"Intro.EXE", "C:\\INTRO.exe ", " ",
       [](SystemFixture& f) {
         EXPECT_NE(ScreenText(f.display.KeyWaits().at(0)).find("INTRO"), std::string::npos);
         EXPECT_EQ(f.keyboard.Left(), 0u);
       }},
      {"GLAVO.EXE", "C:\\glavo.exe ", " ",
       [](SystemFixture& f) {
         EXPECT_NE(ScreenText(f.display.KeyWaits().at(0)).find("GLAVO"), std::string::npos);
         EXPECT_EQ(f.keyboard.Left(), 0u);
       }},
      {"prunek.EXE", "C:\\PRUNEK.EXE ", " ",
       [](SystemFixture& f) {
         EXPECT_NE(ScreenText(f.display.KeyWaits().at(0)).find("PRUNEK"), std::string::npos);
         EXPECT_EQ(f.keyboard.Left(), 0u);
       }},
      {"UPGRADE.EXE", "C:\\Upgrade.EXE", " ",
       [](SystemFixture& f) {
         EXPECT_NE(ScreenText(f.display.KeyWaits().at(0)).find("UPGRADE"), std::string::npos);
         EXPECT_EQ(f.keyboard.Left(), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    SystemFixture f;
    f.drives.WriteFile('C', c.stored, "");  // an empty file runs as well as a real one
    f.drives.WriteFile('C', "F.TXT", "text");
    f.keyboard.Type("k");
    EXPECT_EQ(f.programs.Start(c.path, c.tail), 0);
    c.check(f);
  }
}

// Folders of eight letters and one short one put the program's name at the
// very end of the 79 characters that are handed over, or one past it.
std::string DeepPath(const std::string& shortFolder) {
  std::string path = "C:";
  for (int i = 0; i < 7; ++i) path += "\\FOLDER0" + std::to_string(i);
  return path + "\\" + shortFolder + "\\ATTRIB.EXE";
}

TEST(DosProgramStarterTest, OnlyTheFirst79CharactersOfThePathCount) {
  for (const std::string& shortFolder : {std::string("AB"), std::string("ABC")}) {
    SystemFixture f;
    std::string host = DeepPath(shortFolder).substr(3);
    std::replace(host.begin(), host.end(), '\\', '/');
    f.drives.WriteFile('C', host, "MZ");
    f.drives.WriteFile('C', "F.TXT", "");
    const std::string path = DeepPath(shortFolder);
    SCOPED_TRACE(path);
    if (shortFolder == "AB") {
      ASSERT_EQ(path.size(), 79u);
      EXPECT_EQ(f.programs.Start(path, " +r C:\\F.TXT"), 0);
      EXPECT_EQ(f.drives.Attributes('C', "F.TXT"), kAttrReadOnly);
    } else {
      ASSERT_EQ(path.size(), 80u);
      EXPECT_EQ(f.programs.Start(path, " +r C:\\F.TXT"), 2);  // cut to ...\ATTRIB.EX
      EXPECT_EQ(f.drives.Attributes('C', "F.TXT"), 0);
    }
  }
}

TEST(DosProgramStarterTest, OnlyTheFirst126CharactersOfTheTailCount) {
  struct Case {
    std::size_t switchesAt;  // where "+r +h" begins
    std::uint8_t attributes;
  };
  // At 121 "+h" ends at the 126th character; at 123 it begins at the 127th.
  for (const Case& c : {Case{121, kAttrReadOnly | kAttrHidden}, Case{123, kAttrReadOnly}}) {
    SCOPED_TRACE(c.switchesAt);
    std::string tail = "C:\\F.TXT";
    tail.resize(c.switchesAt, ' ');
    tail += "+r +h";
    SystemFixture f;
    f.drives.WriteFile('C', "ATTRIB.EXE", "MZ");
    f.drives.WriteFile('C', "F.TXT", "");
    EXPECT_EQ(f.programs.Start("C:\\ATTRIB.EXE", tail), 0);
    EXPECT_EQ(f.drives.Attributes('C', "F.TXT"), c.attributes);
  }
}

// A program that waits for its key is where Ctrl-Break or the end of the key
// script meets the run; a tool that reads no key is never stopped by either.
TEST(DosProgramStarterTest, AKeyWaitOfAStandInEndsTheRunOnBreakOrNoKeys) {
  struct Case {
    int key;  // 0: no key left
    int exitCode;
  };
  for (const char* program : {"INTRO.EXE", "GLAVO.EXE", "PRUNEK.EXE", "UPGRADE.EXE"}) {
    for (const Case& c : {Case{kKeyCtrlBreak, 255}, Case{0, 250}}) {
      SCOPED_TRACE(std::string(program) + " exit " + std::to_string(c.exitCode));
      SystemFixture f;
      f.drives.WriteFile('A', program, "MZ");
      if (c.key != 0) f.keyboard.Press(c.key);
      auto end = f.Run([&] { f.programs.Start(std::string("A:\\") + program + " ", " "); });
      ASSERT_TRUE(end.has_value());
      EXPECT_EQ(end->exitCode, c.exitCode);
    }
  }
  SystemFixture f;
  f.InstallTools();
  f.drives.WriteFile('C', "F.TXT", "");
  EXPECT_FALSE(f.Run([&] {
                  f.programs.Start("C:\\WINDOWS\\COMMAND\\Attrib.exe ", " +r C:\\F.TXT");
                }).has_value());
}

}  // namespace
}  // namespace kestrobel::test
