// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/dry_run_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/disk.h"

namespace kestrobel::test {
namespace {

using Version = OverlayVolume::Version;
// Attribute bits are combined here as the report prints them in letters: this value appears as
// RHS, and with the archive bit added as RHSA.
constexpr std::uint8_t kRHS = kAttrReadOnly | kAttrHidden | kAttrSystem;

// Checks how the bytes of a DOS file become the lines of a diff: each has its text in UTF-8 and a
// flag for whether CR LF ended it. The flag decides later whether the "No newline at end of file"
// mark follows.
TEST(DryRunReport, DosTextLines) {
  struct Case {
    std::string bytes;
    std::vector<DiffLine> lines;
  };
  // Empty input gives no line at all, while two bare line ends give two empty ones. In "a\r\nb"
  // the first line is ended and the second is not. Literals are split where a hexadecimal escape
  // would otherwise swallow the next letter: the b after \x99 is itself a hexadecimal digit.
  const Case cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {{"a", true}, {"b", true}}},
      {"a\r\nb", {{"a", true}, {"b", false}}},
      {"\r\n\r\n", {{"", true}, {"", true}}},
      // Only CR LF ends a line; a lone LF or CR shows as its glyph.
      {"a\nb\r\n",
       {{"a\xe2\x97\x99"
         "b",
         true}}},
      {"a\rb",
       {{"a\xe2\x99\xaa"
         "b",
         false}}},
      {"x\r", {{"x\xe2\x99\xaa", false}}},
      // Code page 437 as UTF-8, a tab as a tab, the Ctrl+Z at the end as its arrow.
      {"caf\x82\t\xc9\xcd\xbb\r\n\x1a",
       {{"caf\xc3\xa9\t\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97", true}, {"\xe2\x86\x92", false}}},
      {"\x1b[1m", {{"\xe2\x86\x90[1m", false}}},
  };
  for (const Case& c : cases) {
    // PrintToString writes control bytes as escapes, so a failing case can be told from the
    // message.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(DosTextLines(c.bytes), c.lines);
  }
}

TEST(DryRunReport, WhatCountsAsText) {
  struct Case {
    std::string bytes;
    bool text;
  };
  // Bytes from 0x7F up count as text, and so do tab, form feed, escape, line ends and Ctrl+Z;
  // 0x00, 0x01 and 0x07 make a file binary. The MZ case gives its length, because the string would
  // otherwise stop at the zero byte and be plain text.
  const Case cases[] = {
      {"", true},
      {"@ECHO OFF\r\n", true},
      {"\tTAB\f\x1b[0m\r\n\x1a", true},
      {"\x80\xff\xb0", true},
      {std::string("MZ\0\1", 4), false},
      {"a\x01"
       "b",
       false},
      {"bell\x07", false},
      {"\x7f", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(IsDosText(c.bytes), c.text);
  }
}

TEST(DryRunReport, NothingChanged) {
  // This one sentence is the whole report, with no list or diff. The comparison of dry and real
  // runs recognises it by the words "nothing either".
  EXPECT_EQ(FormatDryRunReport({}, 'C'),
            "Dry run: nothing on the drives was changed, and a real run would have changed "
            "nothing either.\n");
}

DosPath Path(const std::string& text) {
  DosPath path;
  // The helper returns a value, so it can use only EXPECT: ASSERT would need a void function.
  EXPECT_EQ(ParseDosPath(text, path), DosError::kNone);
  return path;
}

// No before means a created file, no after an erased one, and both a changed one. The flag written
// says that the run itself wrote the content, which decides with the file's name whether its text
// may be shown.
DriveChange Change(char drive, std::vector<std::string> folders, std::string name,
                   std::optional<Version> before, std::optional<Version> after, bool written,
                   std::optional<std::string> movedFrom = std::nullopt) {
  OverlayVolume::Change change{std::move(folders), std::move(name), std::move(before),
                               std::move(after),   written,         std::nullopt};
  if (movedFrom) change.movedFrom = Path(*movedFrom);
  return {drive, std::move(change)};
}

// Stands for private text in a user's file. It is 18 bytes long, or 20 with a line end, and these
// are the sizes the expected report gives.
const std::string kSecret = "PASSWORD=swordfish";

TEST(DryRunReport, ListsEveryChangeAndShowsOnlyWhatItMay) {
  // The length is given so that the two zero bytes stay in. Together with the secret the file has
  // 22 bytes, hence "22 -> 4 bytes" for TOOL.EXE.
  const std::string exe = std::string("MZ\0\0", 4);
  std::vector<DriveChange> changes = {
      Change('C', {}, "AUTO.$$1", std::nullopt, Version{"AUTO.$$1", 0, false, "PROMPT $P$G\r\n"},
             false, "C:\\AUTOEXEC.BAT"),
      Change('C', {}, "AUTOEXEC.BAT",
             Version{"autoexec.bat", kAttrArchive, false, "PROMPT $P$G\r\n"},
             Version{"AUTOEXEC.BAT", 0, false, "goto %config%\r\n:Win95\r\nPROMPT $P$G\r\n"}, true),
      Change('C', {}, "CHECKUP.$$1", std::nullopt, Version{"CHECKUP.$$1", kRHS, false, "Installed"},
             true),
      Change('C', {}, "MSDOS.SYS", Version{"MSDOS.SYS", kRHS, false, "BootGUI=1\r\n"},
             Version{"MSDOS.SYS", kRHS | kAttrArchive, false, "BootGUI=0\r\n"}, true),
      // The run wrote this one over a file of the user's: what it held is theirs.
      Change('C', {}, "UP.DAT", Version{"UP.DAT", 0, false, kSecret + "\r\n"},
             Version{"UP.DAT", 0, false, "C\r\nA\r\n"}, true),
      // Moved by the run, not written: its text stays unshown.
      Change('C', {"DATA"}, "NOTES.TXT", std::nullopt, Version{"NOTES.TXT", 0, false, kSecret},
             false, "C:\\NOTES.TXT"),
      Change('C', {}, "NOTES.TXT", Version{"NOTES.TXT", kAttrHidden, false, kSecret}, std::nullopt,
             false),
      Change('C', {}, "EMPTY.TXT", std::nullopt, Version{"EMPTY.TXT", 0, false, ""}, true),
      Change('C', {"WINDOWS"}, "TOOL.EXE", Version{"TOOL.EXE", 0, false, exe + kSecret},
             Version{"TOOL.EXE", 0, false, exe}, true),
      Change('C', {"WINDOWS"}, "NEW.EXE", std::nullopt, Version{"NEW.EXE", 0, false, exe}, true),
      Change('C', {}, "WINDOWS", Version{"WINDOWS", 0, true, ""},
             Version{"WINDOWS", kAttrHidden, true, ""}, false),
      // On another drive than the boot drive, CONFIG.SYS is a file like any other.
      Change('D', {}, "CONFIG.SYS", Version{"CONFIG.SYS", 0, false, kSecret + "\r\n"}, std::nullopt,
             false),
      Change('D', {}, "CONFIG.SYS", std::nullopt, Version{"CONFIG.SYS", 0, false, kSecret}, false,
             "D:\\CONF.$$1"),
  };
  // The second argument is the boot drive's letter. It makes C:\AUTO.$$1 shown although it was
  // only moved, while CONFIG.SYS on D: is reported by size alone.
  std::string report = FormatDryRunReport(changes, 'C');
  // Checked apart from the full text, so a leak of the user's content is named as such even when
  // the expected report is edited later.
  EXPECT_EQ(report.find("swordfish"), std::string::npos) << report;
  // The list comes first, then the diffs in the same order. Folders, binaries, erased and empty
  // files get no diff. UP.DAT was the user's and is now the run's: its old 20 bytes are only
  // counted, and the hunk starts from nothing with "-0,0". AUTOEXEC.BAT keeps its one line below
  // two new ones, so its hunk is "-1 +1,3". A created file's attributes are compared with none,
  // which is why CHECKUP.$$1 has "none -> RHS".
  EXPECT_EQ(report,
            "Dry run: nothing on the drives was changed. A real run would have made these "
            "changes:\n"
            "\n"
            "created C:\\AUTO.$$1 (moved from C:\\AUTOEXEC.BAT)\n"
            "changed C:\\AUTOEXEC.BAT (name autoexec.bat -> AUTOEXEC.BAT, attributes A -> none)\n"
            "created C:\\CHECKUP.$$1 (attributes none -> RHS)\n"
            "changed C:\\MSDOS.SYS (attributes RHS -> RHSA)\n"
            "changed C:\\UP.DAT\n"
            "created C:\\DATA\\NOTES.TXT (moved from C:\\NOTES.TXT, text of 18 bytes, not shown)\n"
            "erased  C:\\NOTES.TXT (18 bytes)\n"
            "created C:\\EMPTY.TXT (empty)\n"
            "changed C:\\WINDOWS\\TOOL.EXE (binary, 22 -> 4 bytes)\n"
            "created C:\\WINDOWS\\NEW.EXE (binary, 4 bytes)\n"
            "changed C:\\WINDOWS (folder, attributes none -> H)\n"
            "erased  D:\\CONFIG.SYS (20 bytes)\n"
            "created D:\\CONFIG.SYS (moved from D:\\CONF.$$1, text of 18 bytes, not shown)\n"
            "\n"
            "--- /dev/null\n"
            "+++ C:\\AUTO.$$1\n"
            "@@ -0,0 +1 @@\n"
            "+PROMPT $P$G\n"
            "\n"
            "--- C:\\AUTOEXEC.BAT\n"
            "+++ C:\\AUTOEXEC.BAT\n"
            "@@ -1 +1,3 @@\n"
            "+goto %config%\n"
            "+:Win95\n"
            " PROMPT $P$G\n"
            "\n"
            "--- /dev/null\n"
            "+++ C:\\CHECKUP.$$1\n"
            "@@ -0,0 +1 @@\n"
            "+Installed\n"
            "\\ No newline at end of file\n"
            "\n"
            "--- C:\\MSDOS.SYS\n"
            "+++ C:\\MSDOS.SYS\n"
            "@@ -1 +1 @@\n"
            "-BootGUI=1\n"
            "+BootGUI=0\n"
            "\n"
            "--- C:\\UP.DAT (its 20 bytes before not shown)\n"
            "+++ C:\\UP.DAT\n"
            "@@ -0,0 +1,2 @@\n"
            "+C\n"
            "+A\n");
}

TEST(DryRunReport, NamesInCodePage437AreShownAsUtf8) {
  // In code page 437, 0x8E is a capital A with diaeresis and 0x81 a small u with diaeresis. The
  // names are split after the escapes because B and E are hexadecimal digits too.
  std::vector<DriveChange> changes = {Change('C',
                                             {"\x8e"
                                              "BER"},
                                             "\x81"
                                             "BER.TXT",
                                             std::nullopt,
                                             Version{"\x81"
                                                     "BER.TXT",
                                                     0, false, "x\r\n"},
                                             true)};
  std::string report = FormatDryRunReport(changes, 'C');
  EXPECT_NE(report.find("created C:\\\xc3\x84"
                        "BER\\\xc3\xbc"
                        "BER.TXT\n"),
            std::string::npos)
      << report;
  // The diff's header is checked as well as the list, since a reader matches the two by the path.
  EXPECT_NE(report.find("+++ C:\\\xc3\x84"
                        "BER\\\xc3\xbc"
                        "BER.TXT\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrobel::test
