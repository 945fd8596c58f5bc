// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/dos_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrobel::test {
namespace {

// Runs ParseDosPath over a table of paths and compares the drive, the folders and the last name it
// takes out of each. Each row is one PathCase, handed to the single test body by the parameterised
// suite. A row that expects an error checks only the error code and that the output was left
// untouched, so its other fields are just fillers.
struct PathCase {
  std::string text;
  DosError error;
  char drive;
  std::vector<std::string> folders;
  std::optional<std::string> name;
};

class ParseDosPathCases : public ::testing::TestWithParam<PathCase> {};

TEST_P(ParseDosPathCases, TakesThePathApart) {
  const PathCase& c = GetParam();
  DosPath path;
  // No row expects '?' as a drive, so this mark shows whether a failed parse wrote to the output.
  path.drive = '?';
  ASSERT_EQ(ParseDosPath(c.text, path), c.error);
  if (c.error != DosError::kNone) {
    EXPECT_EQ(path.drive, '?') << "a failed parse leaves the path alone";
    return;
  }
  EXPECT_EQ(path.drive, c.drive);
  EXPECT_EQ(path.folders, c.folders);
  // An empty optional means the path names no file: it ends at the root, at a folder, or in a part
  // that DOS cannot hold.
  EXPECT_EQ(path.name, c.name);
}

using V = std::vector<std::string>;
constexpr DosError kOk = DosError::kNone;
constexpr DosError k3 = DosError::kPathNotFound;

// Surplus ".." parts stop at the root, so three of them after one folder still leave B.TXT there.
// The row with the zero byte passes its length, 14, because a plain literal would already end at
// that byte; the parser must stop there and ignore the rest.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseDosPathCases,
    ::testing::Values(
        PathCase{"C:\\WINDOWS\\COMMAND\\Attrib.exe", kOk, 'C', V{"WINDOWS", "COMMAND"},
                 "ATTRIB.EXE"},
        PathCase{"c:\\windows\\command\\attrib.exe   ", kOk, 'C', V{"WINDOWS", "COMMAND"},
                 "ATTRIB.EXE"},
        PathCase{"a:/readme.txt", kOk, 'A', V{}, "README.TXT"},
        // The current directory of every drive is its root.
        PathCase{"C:CONFIG.SYS", kOk, 'C', V{}, "CONFIG.SYS"},
        PathCase{"C:\\", kOk, 'C', V{}, std::nullopt}, PathCase{"C:", kOk, 'C', V{}, std::nullopt},
        PathCase{"C:\\WINDOWS\\", kOk, 'C', V{"WINDOWS"}, std::nullopt},
        PathCase{"C:\\A\\..\\..\\..\\B.TXT", kOk, 'C', V{}, "B.TXT"},
        PathCase{"C:\\A\\.\\B\\.", kOk, 'C', V{"A", "B"}, std::nullopt},
        PathCase{"C:\\A\\B\\..", kOk, 'C', V{"A"}, std::nullopt},
        PathCase{"C:\\..", kOk, 'C', V{}, std::nullopt},
        PathCase{"C:\\LONGFOLDERNAME\\LONGFILENAME.TEXT", kOk, 'C', V{"LONGFOLD"}, "LONGFILE.TEX"},
        PathCase{std::string("C:\\X.TXT\0\\junk", 14), kOk, 'C', V{}, "X.TXT"},
        // A last part that DOS cannot hold names nothing; a folder part fails.
        PathCase{"C:\\A*B", kOk, 'C', V{}, std::nullopt},
        PathCase{"C:\\A*B\\X.TXT", k3, 0, V{}, std::nullopt},
        PathCase{"C:\\A\\\\B", k3, 0, V{}, std::nullopt},
        PathCase{"C:\\A B\\X", k3, 0, V{}, std::nullopt},
        PathCase{"\\WINDOWS\\WIN.COM", k3, 0, V{}, std::nullopt},
        PathCase{"WIN.COM", k3, 0, V{}, std::nullopt}, PathCase{"1:\\X", k3, 0, V{}, std::nullopt},
        PathCase{" C:\\X", k3, 0, V{}, std::nullopt}, PathCase{"", k3, 0, V{}, std::nullopt}));

}  // namespace
}  // namespace kestrobel::test
