// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/xcopy_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/stand_in_screen.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

// A Ctrl-Z inside: a copy that reads text would stop there.
const std::string kReadme =
    "Line one\r\n\x1A"
    "beyond the Ctrl-Z\r\n";

// Every tail gets a fresh fixture, so a copy left by one case can't satisfy the next. The source
// holds a Ctrl-Z and is read-only, which lets one run check both the bytes and the attributes.
TEST(XcopyProgramTest, TheFileIsCopiedUnderItsOwnNameIntoTheTarget) {
  struct Case {
    const char* tail;
    const char* copy;  // host name on C:
  };
  const Case cases[] = {
      {"A:\\README.TXT C:", "README.TXT"},
      {"a:\\readme.txt c:", "README.TXT"},
      {"A:\\README.TXT C:\\", "README.TXT"},
      {"A:\\README.TXT C:\\DOCS", "DOCS/README.TXT"},
      {"A:\\README.TXT C:\\DOCS\\", "DOCS/README.TXT"},
      {" A:\\README.TXT  C: ", "README.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    SystemFixture f;
    f.drives.WriteFile('A', "README.TXT", kReadme, kAttrReadOnly);
    std::filesystem::create_directory(f.drives.Path('C', "DOCS"));
    PrepareToolScreen(f.console);
    XcopyProgram(f.disk, f.console, c.tail);
    EXPECT_EQ(f.drives.ReadFile('C', c.copy), kReadme);
    // The read-only attribute stays with the source; the copy has to come out with no attributes
    // set.
    EXPECT_EQ(f.drives.Attributes('C', c.copy), 0);
    EXPECT_EQ(f.drives.ReadFile('A', "README.TXT"), kReadme);
    EXPECT_EQ(f.drives.Attributes('A', "README.TXT"), kAttrReadOnly);
    EXPECT_TRUE(OnlyNoticeVisible(f.screen()));
  }
}

TEST(XcopyProgramTest, AnExistingFileOfThatNameIsReplaced) {
  SystemFixture f;
  f.drives.WriteFile('A', "README.TXT", kReadme);
  // This text is 50 bytes and kReadme 30, so writing over it without truncating would leave 20 old
  // bytes at the end and fail the comparison.
  f.drives.WriteFile('C', "README.TXT", "a much longer text of the user's own, kept nowhere");
  XcopyProgram(f.disk, f.console, "A:\\README.TXT C:");
  EXPECT_EQ(f.drives.ReadFile('C', "README.TXT"), kReadme);
}

TEST(XcopyProgramTest, ACopyThatCannotBeDoneLeavesTheTargetAsItWas) {
  struct Case {
    const char* what;
    const char* tail;
    const char* complaint;
  };
  // Complaints about the target name the full file path, not the argument as typed: C:\NOPE
  // becomes C:\NOPE\README.TXT, while a bare Q: gets no backslash and becomes Q:README.TXT.
  const Case cases[] = {
      {"a missing source", "A:\\HELP.TXT C:", "File not found - A:\\HELP.TXT"},
      {"an unmapped source drive", "B:\\README.TXT C:", "Path not found - B:\\README.TXT"},
      {"a missing target folder", "A:\\README.TXT C:\\NOPE",
       "Path not found - C:\\NOPE\\README.TXT"},
      {"an unmapped target drive", "A:\\README.TXT Q:", "Path not found - Q:README.TXT"},
      {"a read-only file in the way", "A:\\README.TXT C:\\KEPT",
       "Access denied - C:\\KEPT\\README.TXT"},
      {"no target", "A:\\README.TXT", "Required parameter missing"},
      {"three names", "A:\\README.TXT C: A:", "Too many parameters - A:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemFixture f;
    f.drives.WriteFile('A', "README.TXT", kReadme);
    // Only one case aims at this file, but it is set up for all of them, so the check below also
    // shows that the other failures leave it alone.
    f.drives.WriteFile('C', "KEPT/README.TXT", "protected", kAttrReadOnly);
    PrepareToolScreen(f.console);
    XcopyProgram(f.disk, f.console, c.tail);
    EXPECT_NE(ScreenText(f.screen()).find(c.complaint), std::string::npos)
        << ScreenText(f.screen());
    EXPECT_TRUE(OnlyNoticeVisible(f.screen()));
    EXPECT_FALSE(f.drives.Exists('C', "README.TXT"));
    // A missing target folder must be reported, not created on the way.
    EXPECT_FALSE(f.drives.Exists('C', "NOPE"));
    EXPECT_EQ(f.drives.ReadFile('C', "KEPT/README.TXT"), "protected");
    EXPECT_EQ(f.drives.ReadFile('A', "README.TXT"), kReadme);
  }
}

// Creating the target first would empty the very file it is about to read.
TEST(XcopyProgramTest, AFileIsNeverCopiedOntoItself) {
  // Three spellings of one file: plain, in another case, and by way of DOCS and back. Comparing
  // the arguments as text would miss the last two.
  for (const char* tail :
       {"C:\\README.TXT C:", "C:\\readme.txt C:\\", "C:\\DOCS\\..\\README.TXT C:"}) {
    SCOPED_TRACE(tail);
    SystemFixture f;
    f.drives.WriteFile('C', "README.TXT", kReadme);
    std::filesystem::create_directory(f.drives.Path('C', "DOCS"));
    PrepareToolScreen(f.console);
    XcopyProgram(f.disk, f.console, tail);
    EXPECT_EQ(f.drives.ReadFile('C', "README.TXT"), kReadme);
    EXPECT_NE(ScreenText(f.screen()).find("File cannot be copied onto itself"), std::string::npos);
  }
}

TEST(XcopyProgramTest, AFailedWriteLeavesNoHalfCopy) {
  SystemFixture f;
  f.drives.WriteFile('A', "README.TXT", kReadme);
  // The fault hits a write on C: only, so the source can still be read and the target may already
  // have been created when the error comes. That is why the test ends by checking that no file
  // remains.
  f.disk.FailOn(FaultyDisk::Op::kWrite, "C:", 1, DosError::kDiskFull);
  PrepareToolScreen(f.console);
  EXPECT_FALSE(f.Run([&] { XcopyProgram(f.disk, f.console, "A:\\README.TXT C:"); }).has_value());
  EXPECT_NE(ScreenText(f.screen()).find("Insufficient disk space"), std::string::npos);
  EXPECT_FALSE(f.drives.Exists('C', "README.TXT"));
}

}  // namespace
}  // namespace kestrobel::test
