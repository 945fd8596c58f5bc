// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace kestrobel::test {
namespace {

using Args = std::vector<std::string>;

// For command lines that must parse. A failure is reported with the parser's message but does not
// stop the test: the caller gets a default CommandLine and its own checks go on, without an empty
// optional being dereferenced.
CommandLine Parsed(const Args& args) {
  ParsedCommandLine parsed = ParseCommandLine(args);
  EXPECT_TRUE(parsed.line.has_value()) << parsed.error;
  return parsed.line.value_or(CommandLine{});
}

TEST(CommandLine, DrivesKeysAndScreens) {
  // Mixes the two ways to give a value, as the next word and behind "=". In "--drive=A=rel/floppy"
  // the first "=" ends the option's name and the second parts the letter from the path.
  CommandLine line = Parsed(
      {"--drive", "c=/host/boot", "--drive=A=rel/floppy", "--keys", "k.txt", "--screens=s.txt"});
  EXPECT_EQ(line.action, CommandLine::Action::kRun);
  // Fatal, because at() below would throw for a drive that is not in the map.
  ASSERT_EQ(line.drives.size(), 2u);
  // The letter was given as "c"; drives are stored under the upper-case letter, which is also how
  // a second "C=" is recognised as the same drive.
  EXPECT_EQ(line.drives.at('C'), "/host/boot");
  EXPECT_EQ(line.drives.at('A'), "rel/floppy");
  EXPECT_EQ(line.keysFile, std::filesystem::path("k.txt"));
  EXPECT_EQ(line.screensFile, std::filesystem::path("s.txt"));
  EXPECT_FALSE(line.demoDir);
}

TEST(CommandLine, DrivePathIsTakenAsWritten) {
  // Everything behind the first '=' is the path, '=' and '@' included; nothing
  // is looked up while parsing.
  CommandLine line = Parsed({"--drive", "Z=/no/such/dir=x@2"});
  EXPECT_EQ(line.drives.at('Z'), "/no/such/dir=x@2");
}

TEST(CommandLine, WithoutDriveOrDemoABootDriveIsAsked) {
  // A run on no drives at all could only end in a failed file operation.
  for (const Args& args : {Args{}, Args{"--keys", "k"}, Args{"--screens", "s", "--keys", "k"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    ParsedCommandLine parsed = ParseCommandLine(args);
    EXPECT_FALSE(parsed.line.has_value());
    // The message is checked in parts, so its wording may change around them, but it has to name
    // what is missing and both ways out.
    EXPECT_NE(parsed.error.find("boot drive"), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find("--drive C=PATH"), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find("--demo shows the program on a demonstration machine"),
              std::string::npos)
        << parsed.error;
  }
  // Any drive will do: the setup floppy alone is a run too.
  EXPECT_EQ(Parsed({"--drive", "A=/f"}).action, CommandLine::Action::kRun);
}

TEST(CommandLine, Demo) {
  // The arguments, the folder expected for the demonstration and whether a keys file must have
  // been read from the same line.
  struct Case {
    Args args;
    std::string dir;
    bool keys;
  };
  // The folder behind --demo is optional, so the parser has to look at the next word. In "--demo
  // --keys k" that word is an option: the default folder is taken and --keys keeps its own value
  // k. In "--demo d" the word is the folder.
  for (const Case& c : {
           Case{{"--demo"}, kDefaultDemoDir, false},
           Case{{"--demo", "/tmp/m"}, "/tmp/m", false},
           Case{{"--demo=/tmp/m"}, "/tmp/m", false},
           // An option behind --demo is no folder name.
           Case{{"--demo", "--keys", "k"}, kDefaultDemoDir, true},
           Case{{"--keys", "k", "--demo", "d"}, "d", true},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine line = Parsed(c.args);
    // Must hold before the folder is dereferenced in the next line.
    ASSERT_TRUE(line.demoDir);
    EXPECT_EQ(*line.demoDir, c.dir);
    EXPECT_EQ(line.keysFile.has_value(), c.keys);
    // A demonstration names no drives on the command line, so the map stays empty.
    EXPECT_TRUE(line.drives.empty());
  }
}

// The switch takes no value and may stand before or behind the other options.
TEST(CommandLine, DryRun) {
  struct Case {
    Args args;
    bool dryRun;
    bool demo;
  };
  for (const Case& c : {
           Case{{"--drive", "C=/x"}, false, false},
           Case{{"--drive", "C=/x", "--dry-run", "--keys", "k"}, true, false},
           Case{{"--dry-run", "--drive", "C=/x"}, true, false},
           // An option behind --demo is no folder name, --dry-run neither.
           Case{{"--demo", "--dry-run"}, true, true},
           Case{{"--demo", "d", "--dry-run"}, true, true},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine line = Parsed(c.args);
    EXPECT_EQ(line.dryRun, c.dryRun);
    EXPECT_EQ(line.demoDir.has_value(), c.demo);
    if (c.demo) {
      // args[1] is the word behind --demo, so a row with demo set must begin with --demo and have
      // a second word. If that word is "d" it is the folder; if it is --dry-run, the default
      // folder applies.
      EXPECT_EQ(*line.demoDir, c.args[1] == "d" ? "d" : kDefaultDemoDir);
    }
  }
}

// The two options count together whatever their order, so --json cannot be refused before the
// whole line has been read.
TEST(CommandLine, StatusAsJson) {
  for (const Args& args :
       {Args{"--status", "--json", "--drive", "C=/x"}, Args{"--json", "--status", "--demo"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    CommandLine line = Parsed(args);
    EXPECT_EQ(line.action, CommandLine::Action::kStatus);
    EXPECT_TRUE(line.json);
  }
  EXPECT_FALSE(Parsed({"--status", "--drive", "C=/x"}).json);
}

TEST(CommandLine, HelpAndVersion) {
  EXPECT_EQ(Parsed({"--help"}).action, CommandLine::Action::kHelp);
  EXPECT_EQ(Parsed({"--version"}).action, CommandLine::Action::kVersion);
  EXPECT_EQ(Parsed({"-h"}).action, CommandLine::Action::kHelp);
  EXPECT_EQ(Parsed({"-V"}).action, CommandLine::Action::kVersion);
  // Another valid option, before or behind, does not change the action, and neither a drive nor
  // --demo is asked for.
  EXPECT_EQ(Parsed({"--keys", "k", "--version"}).action, CommandLine::Action::kVersion);
  EXPECT_EQ(Parsed({"--version", "--keys", "k"}).action, CommandLine::Action::kVersion);
  // The first of the two is done.
  EXPECT_EQ(Parsed({"-V", "--help"}).action, CommandLine::Action::kVersion);
  std::string usage = UsageText();
  // Looks for the forms a user has to find in the help; an option that is renamed or dropped
  // without its help text following fails here.
  for (const char* form :
       {"--drive L=PATH", "--demo [DIR]", "--dry-run", "--keys FILE", "--screens FILE",
        "-h | --help", "-V | --version", "-h, --help", "-V, --version", "--json", "{Enter}",
        "virtual machine's disk", "block device"}) {
    EXPECT_NE(usage.find(form), std::string::npos) << form;
  }
  // Every exit code the program has, each on a line of its own.
  for (const char* code : {"\n  0 ", "\n  1 ", "\n  2, 3, 5", "\n  64 ", "\n  69 ", "\n  70 ",
                           "\n  73 ", "\n  74 ", "\n  75 ", "\n  77 ", "\n  250 ", "\n  255 "}) {
    // The line break and two blanks in front tie the number to the start of its line, and the
    // blank behind it keeps "1" from matching a longer number.
    EXPECT_NE(usage.find(code), std::string::npos) << code;
  }
  // Every line fits a terminal of 80 columns (a column a character).
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    // Counts each byte except UTF-8 continuation bytes, whose top two bits are 10. A character of
    // the two bytes C3 A9 counts once: C3 & C0 is C0, but A9 & C0 is 80 and is skipped.
    const auto columns = std::count_if(line.begin(), line.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    EXPECT_LE(columns, 80) << line;
  }
}

// One command line that must be refused, with the piece of the message that tells the user what is
// wrong, often the offending word itself.
struct ErrorCase {
  const char* name;
  Args args;
  const char* says;  // a part of the message
};

class CommandLineErrors : public ::testing::TestWithParam<ErrorCase> {};

// A refused line gives no CommandLine at all, only the message, so a caller cannot go on with half
// of the options.
TEST_P(CommandLineErrors, AreUsageErrors) {
  const ErrorCase& c = GetParam();
  ParsedCommandLine parsed = ParseCommandLine(c.args);
  EXPECT_FALSE(parsed.line.has_value());
  EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
}

// Some rows mark limits that are easily lost. --help and --version do not end the parsing, so a
// bad word behind them is still reported. "--version=" is refused although nothing follows the
// "=". "c=" and "C=" name one drive and clash. A letter outside ASCII is two bytes in UTF-8 and no
// drive letter. "-hV" is not split into two short options.
INSTANTIATE_TEST_SUITE_P(
    Bad, CommandLineErrors,
    ::testing::Values(
        ErrorCase{"UnknownOption", {"--colour"}, "--colour"},
        ErrorCase{"ShortOption", {"-x"}, "-x"}, ErrorCase{"LoneDashes", {"--"}, "--"},
        ErrorCase{"GluedShortOptions", {"-hV"}, "-hV"},
        ErrorCase{
            "VersionWithStrayArgument", {"--version", "extra"}, "unexpected argument 'extra'"},
        ErrorCase{"HelpWithStrayArgument", {"-h", "extra"}, "unexpected argument 'extra'"},
        ErrorCase{"HelpWithValue", {"--help=x"}, "option '--help' takes no argument"},
        ErrorCase{"VersionWithValue", {"--version="}, "option '--version' takes no argument"},
        ErrorCase{"HelpWithBadOption", {"--help", "--bogus"}, "--bogus"},
        ErrorCase{"StrayArgument", {"--drive", "C=/x", "extra"}, "extra"},
        ErrorCase{"DriveWithoutValue", {"--drive"}, "--drive"},
        ErrorCase{"DriveWithoutPath", {"--drive", "C="}, "malformed"},
        ErrorCase{"DriveWithoutEquals", {"--drive", "C/x"}, "malformed"},
        ErrorCase{"DriveLetterTooLong", {"--drive", "CD=/x"}, "malformed"},
        ErrorCase{"DriveDigit", {"--drive", "1=/x"}, "malformed"},
        ErrorCase{"DriveNonAsciiLetter", {"--drive", "\xc3\xa9=/x"}, "malformed"},
        ErrorCase{"DriveTwiceInEitherCase", {"--drive", "c=/x", "--drive", "C=/y"}, "twice"},
        ErrorCase{"KeysTwice", {"--keys", "a", "--keys=b"}, "twice"},
        ErrorCase{"ScreensTwice", {"--screens", "a", "--screens", "b"}, "twice"},
        ErrorCase{"KeysEmpty", {"--keys="}, "--keys"},
        ErrorCase{"ScreensWithoutValue", {"--screens"}, "--screens"},
        ErrorCase{"DemoTwice", {"--demo", "--demo"}, "twice"},
        ErrorCase{"DemoEmptyFolder", {"--demo="}, "--demo"},
        ErrorCase{"DemoWithDrive", {"--demo", "--drive", "C=/x"}, "--drive"},
        ErrorCase{"DryRunTwice", {"--dry-run", "--demo", "--dry-run"}, "twice"},
        ErrorCase{"DryRunWithAValue", {"--dry-run=yes"}, "takes no value"},
        ErrorCase{"JsonWithoutStatus", {"--json", "--drive", "C=/x"}, "needs --status"},
        ErrorCase{"JsonTwice", {"--status", "--json", "--json", "--demo"}, "twice"},
        ErrorCase{"JsonWithAValue", {"--status", "--json=yes", "--demo"}, "takes no value"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrobel::test
