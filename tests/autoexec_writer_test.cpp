// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/autoexec_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/system_fixture.h"
#include "support/text_lines.h"

namespace kestrobel::test {
namespace {

using Op = FaultyDisk::Op;

// Runs AutoexecWriter on a kept file, AUTO.$$1, and compares the AUTOEXEC.BAT it writes byte for
// byte with a text that Expected builds independently. WriteAutoexec is the path for runs that
// must succeed; the failure tests call the writer directly, because they need the exit code and
// the files left behind. The last tests feed the writer's output, line by line, to
// MenuAutoexecReader, so a change to the layout has to be made in both the writer and the reader.
const std::string kEof(1, '\x1a');
const std::string kCommandDir = "C:\\WINDOWS\\COMMAND";
// Follows from kCommandDir: its last 8 characters go, which leaves C:\WINDOWS, and that folder is
// written twice, the second time with \COMMAND behind it.
const std::string kPathLine = ";path=C:\\WINDOWS;C:\\WINDOWS\\COMMAND";

// The last line gets its CR LF too, so results can be joined without a separator, and an empty
// list gives an empty text.
std::string CrLf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) (text += line) += "\r\n";
  return text;
}

/// The file as the writer should lay it out around `copy` (each pass).
std::string Expected(const std::string& pathLine, const std::string& copy, bool withWin31,
                     const std::string& win31Line) {
  // The copy goes in as it is, so a caller must pass text that already ends its last line;
  // otherwise the next command would run on from it.
  std::string text =
      CrLf({"@echo off", "echo configuration is %config%", pathLine, "goto %config%", ":Win95"}) +
      copy + CrLf({"win", "goto end"});
  if (withWin31) text += CrLf({":Win31"}) + copy + CrLf({win31Line, "goto end"});
  return text + CrLf({":Dos"}) + copy + CrLf({":end"});
}

std::string WriteAutoexec(SystemFixture& f, const std::string& source, std::string commandDir,
                          char answer, std::string win31Dir) {
  f.drives.WriteFile('C', "AUTO.$$1", source);
  // The message reads end only when the check fails, that is, when end holds a value, so a normal
  // return never dereferences an empty optional.
  auto end = f.Run([&] { AutoexecWriter(f.session, commandDir, 'C', answer, win31Dir); });
  EXPECT_FALSE(end) << end->standardOutput;
  EXPECT_EQ(f.drives.ReadFile('C', "AUTO.$$1"), source) << "the kept file must not change";
  return f.drives.ReadFile('C', "AUTOEXEC.BAT");
}

const std::string kSource = "PROMPT $P$G\r\nSET TEMP=C:\\TEMP\r\n";

TEST(AutoexecWriter, ThreeLabelExample) {
  SystemFixture f;
  std::string written = WriteAutoexec(f, kSource, kCommandDir, '1', "C:\\WIN31");
  EXPECT_EQ(written, CrLf({"@echo off", "echo configuration is %config%",
                           ";path=C:\\WINDOWS;C:\\WINDOWS\\COMMAND", "goto %config%", ":Win95",
                           "PROMPT $P$G", "SET TEMP=C:\\TEMP", "win", "goto end", ":Win31",
                           "PROMPT $P$G", "SET TEMP=C:\\TEMP", "C:\\WIN31\\win", "goto end", ":Dos",
                           "PROMPT $P$G", "SET TEMP=C:\\TEMP", ":end"}));
  // 111 bytes of fixed lines, 37 for the path line, 14 for the Windows 3.1 line and three copies
  // of the 31-byte source: 111 + 37 + 14 + 93 = 255.
  EXPECT_EQ(written.size(), 255u);
  EXPECT_EQ(f.drives.Attributes('C', "AUTOEXEC.BAT"), 0);
}

TEST(AutoexecWriter, EveryAnswerButOneGivesTheTwoLabelFile) {
  for (char answer : {'2', '0', 'x', ' '}) {
    SCOPED_TRACE(std::string("answer ") + answer);
    SystemFixture f;
    std::string written = WriteAutoexec(f, kSource, kCommandDir, answer, "C:\\WIN31");
    EXPECT_EQ(written, Expected(kPathLine, kSource, false, ""));
    EXPECT_EQ(written.size(), 192u);
    // The Windows 3.1 folder is passed all the same, so this shows that the writer ignores it for
    // these answers.
    EXPECT_EQ(written.find("WIN31"), std::string::npos);
  }
}

TEST(AutoexecWriter, OwnLinesComeToTheirSizes) {
  // Apart from the copies, the path line (2 x 10 + 17 here) and the Windows
  // 3.1 line (length + 6), the writer's lines are 111 or 93 bytes.
  SystemFixture f1, f2;
  // With an empty source the copies add nothing. D:\W31 has 6 characters, so its line takes 6 + 6
  // bytes and the file 160.
  EXPECT_EQ(WriteAutoexec(f1, "", kCommandDir, '1', "D:\\W31").size(), 111u + 37 + 6 + 6);
  EXPECT_EQ(WriteAutoexec(f2, "", kCommandDir, '2', "D:\\W31").size(), 93u + 37);
}

TEST(AutoexecWriter, Win31Line) {
  struct Row {
    std::string win31Dir;
    std::string line;
  };
  // The folder is used exactly as given, with \win put behind it: a closing backslash is doubled,
  // blanks stay, and an empty folder leaves \win alone.
  for (const Row& row :
       {Row{"C:\\WIN31", "C:\\WIN31\\win"}, Row{"C:\\WIN31\\", "C:\\WIN31\\\\win"},
        Row{"", "\\win"}, Row{" ", " \\win"}, Row{"  D:\\OLD WIN ", "  D:\\OLD WIN \\win"}}) {
    SCOPED_TRACE(row.win31Dir);
    SystemFixture f;
    EXPECT_EQ(WriteAutoexec(f, kSource, kCommandDir, '1', row.win31Dir),
              Expected(kPathLine, kSource, true, row.line));
  }
}

TEST(AutoexecWriter, PathLineFromTheCommandDir) {
  struct Row {
    std::string commandDir;
    std::string pathLine;
  };
  // C:\WINDOWS\SYSTEM has 17 characters, so 9 remain and the S of WINDOWS is lost. C:\WIN is
  // shorter than 8, which leaves an empty folder rather than an error.
  for (const Row& row : {Row{"D:\\WIN95\\COMMAND", ";path=D:\\WIN95;D:\\WIN95\\COMMAND"},
                         // Whatever the last 8 characters are, they go.
                         Row{"C:\\WINDOWS\\SYSTEM", ";path=C:\\WINDOW;C:\\WINDOW\\COMMAND"},
                         Row{"\\COMMAND", ";path=;\\COMMAND"}, Row{"C:\\WIN", ";path=;\\COMMAND"},
                         Row{"", ";path=;\\COMMAND"}}) {
    SCOPED_TRACE(row.commandDir);
    SystemFixture f;
    EXPECT_EQ(WriteAutoexec(f, kSource, row.commandDir, '2', " "),
              Expected(row.pathLine, kSource, false, ""));
  }
}

TEST(AutoexecWriter, PathLineIsCutAt255BeforeCommand) {
  // ";path=" + dir + ";" + dir is cut at 255; "\COMMAND" always follows whole.
  struct Row {
    std::size_t dirLength;
    std::size_t secondCopy;  // characters of the second dir copy that stay
  };
  // The first copy takes 6 + n + 1 characters and the second gets what is left of 255. At 124 both
  // fit exactly (131 + 124); at 125 only 123 are left, and at 247 a single one.
  for (Row row : {Row{124, 124}, Row{125, 123}, Row{200, 48}, Row{247, 1}}) {
    SCOPED_TRACE(row.dirLength);
    std::string dir = "C:\\" + std::string(row.dirLength - 3, 'D');
    SystemFixture f;
    std::string written = WriteAutoexec(f, "", dir + "\\COMMAND", '2', " ");
    std::string pathLine = ";path=" + dir + ";" + dir.substr(0, row.secondCopy) + "\\COMMAND";
    EXPECT_EQ(written, Expected(pathLine, "", false, ""));
  }
}

struct CopyCase {
  const char* name;
  std::string source;
  std::string copied;  // what each pass puts under its label
};

// GoogleTest finds this through the namespace of CopyCase and prints the name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}

class AutoexecWriterCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(AutoexecWriterCopies, EveryPassCarriesTheKeptText) {
  SystemFixture f;
  EXPECT_EQ(WriteAutoexec(f, GetParam().source, kCommandDir, '1', "C:\\WIN31"),
            Expected(kPathLine, GetParam().copied, true, "C:\\WIN31\\win"));
}

// 309 characters before the line end, so a copy that cut lines at 255, as the path line is cut,
// would fail.
const std::string kLongLine = "SET LONG=" + std::string(300, 'L') + "\r\n";

// Ctrl-Z ends the text wherever it stands, even inside a line, and what follows is dropped. A last
// line left open is then closed with CR LF, and a lone CR at the end is completed rather than
// doubled, while LF-only line ends are kept. The names become part of the test names, so they must
// be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoexecWriterCopies,
    ::testing::Values(
        CopyCase{"Empty", "", ""}, CopyCase{"CtrlZFirst", kEof + "PROMPT $P$G\r\n", ""},
        CopyCase{"CtrlZInTheMiddle", "PROMPT $P$G\r\n" + kEof + "SET TEMP=C:\\TEMP\r\n",
                 "PROMPT $P$G\r\n"},
        CopyCase{"LfOnlyLines", "PROMPT $P$G\nSET TEMP=C:\\TEMP\n",
                 "PROMPT $P$G\nSET TEMP=C:\\TEMP\n"},
        CopyCase{"LongLine", kLongLine, kLongLine},
        CopyCase{"OwnLabelsAndWin", ":Win95\r\ngoto end\r\nwin\r\n",
                 ":Win95\r\ngoto end\r\nwin\r\n"},
        CopyCase{"TabsAndHighBytes", "ECHO \t\x82\xb0\xff\r\n", "ECHO \t\x82\xb0\xff\r\n"},
        // A last line without a line end is ended in each pass.
        CopyCase{"LastLineUnended", "PROMPT $P$G\r\nSET TEMP=C:\\TEMP",
                 "PROMPT $P$G\r\nSET TEMP=C:\\TEMP\r\n"},
        CopyCase{"CtrlZInsideALine", "PROMPT $P" + kEof + "$G\r\n", "PROMPT $P\r\n"},
        CopyCase{"LoneCrAtTheEnd", "PROMPT $P$G\r", "PROMPT $P$G\r\n"}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

TEST(AutoexecWriter, ReadsTheKeptFileOncePerLabelAndClosesIt) {
  for (char answer : {'1', '2'}) {
    SystemFixture f;
    WriteAutoexec(f, kSource, kCommandDir, answer, "C:\\WIN31");
    int passes = answer == '1' ? 3 : 2;
    EXPECT_EQ(f.disk.Count(Op::kOpenRead), passes);
    EXPECT_EQ(f.disk.Count(Op::kClose), passes + 1);  // every source handle and the target
  }
}

TEST(AutoexecWriter, MissingKeptFileCreatesNothing) {
  SystemFixture f;
  auto end = f.Run([&] { AutoexecWriter(f.session, kCommandDir, 'C', '1', "C:\\WIN31"); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exitCode, 2);
  // The kept file has to be opened before the target is created; in the other order a missing
  // source would leave an empty AUTOEXEC.BAT behind.
  EXPECT_FALSE(f.drives.Exists('C', "AUTOEXEC.BAT"));
}

TEST(AutoexecWriter, ReadOnlyAutoexecIsLeftAlone) {
  SystemFixture f;
  f.drives.WriteFile('C', "AUTO.$$1", kSource);
  f.drives.WriteFile('C', "AUTOEXEC.BAT", "old\r\n", kAttrReadOnly);
  auto end = f.Run([&] { AutoexecWriter(f.session, kCommandDir, 'C', '1', "C:\\WIN31"); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exitCode, 5);
  EXPECT_EQ(f.drives.ReadFile('C', "AUTOEXEC.BAT"), "old\r\n");
  EXPECT_EQ(f.drives.ReadFile('C', "AUTO.$$1"), kSource);
}

TEST(AutoexecWriter, LaterFailuresLeaveAnIncompleteFile) {
  struct Row {
    const char* name;
    Op op;
    const char* pathPart;
    // Counts only calls of this operation on a matching path. With two reads a pass, read 3 opens
    // the second pass and read 5 the third.
    int nth;
    DosError error;
  };
  // A small source is read in two calls a pass: its text, then the end.
  const Row rows[] = {
      {"second opening", Op::kOpenRead, "AUTO.$$1", 2, DosError::kTooManyOpenFiles},
      {"third opening", Op::kOpenRead, "AUTO.$$1", 3, DosError::kTooManyOpenFiles},
      {"closing the first pass", Op::kClose, "AUTO.$$1", 1, DosError::kInvalidHandle},
      {"reading the second pass", Op::kRead, "AUTO.$$1", 3, DosError::kInvalidHandle},
      {"reading the last pass", Op::kRead, "AUTO.$$1", 5, DosError::kInvalidHandle},
      {"disk full", Op::kWrite, "AUTOEXEC", 7, DosError::kDiskFull},
      {"closing the target", Op::kClose, "AUTOEXEC", 1, DosError::kDiskFull},
  };
  const std::string whole = Expected(kPathLine, kSource, true, "C:\\WIN31\\win");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SystemFixture f;
    f.drives.WriteFile('C', "AUTO.$$1", kSource);
    // AUTO.$$1 and AUTOEXEC do not match each other's paths, so a row hits either the source or
    // the target, not both.
    f.disk.FailOn(row.op, row.pathPart, row.nth, row.error);
    auto end = f.Run([&] { AutoexecWriter(f.session, kCommandDir, 'C', '1', "C:\\WIN31"); });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exitCode, ErrorNumber(row.error));
    EXPECT_EQ(f.drives.ReadFile('C', "AUTO.$$1"), kSource);
    // Whatever reached the disk is the beginning of the file, and not all of it.
    std::string left = f.drives.ReadFile('C', "AUTOEXEC.BAT");
    // Holds even when only the closing of the target fails, so part of the text must still be
    // unwritten until then. An empty file passes as well.
    EXPECT_LT(left.size(), whole.size());
    EXPECT_EQ(whole.substr(0, left.size()), left);
  }
}

}  // namespace
}  // namespace kestrobel::test

namespace kestrobel::test {
namespace {

// The reader keeps what it has seen between calls, so the lines must go in from the top, and the
// answers are asked for afterwards.
MenuAutoexecReader Read(const std::string& text) {
  MenuAutoexecReader reader;
  for (const std::string& line : ReadLines(text)) reader.Line(line);
  return reader;
}

TEST(MenuAutoexecReader, KnowsTheWritersOutputAndItsWindows31Folder) {
  // The user's own lines may look like the writer's.
  const std::string tricky = "X:\\OLD\\win\r\ngoto end\r\n:Win31\r\nC:\\W\\win\r\ngoto end\r\n";
  for (const std::string& source : {kSource, std::string(), std::string("PROMPT $P$G\nPATH C:\\"),
                                    tricky, ":Dos\r\n" + tricky}) {
    for (const std::string& win31 : {std::string("C:\\WIN31"), std::string("d:\\old\\win31")}) {
      SCOPED_TRACE(testing::PrintToString(source) + " " + win31);
      SystemFixture f;
      MenuAutoexecReader both = Read(WriteAutoexec(f, source, kCommandDir, '1', win31));
      EXPECT_TRUE(both.IsMenu());
      EXPECT_TRUE(both.Decided());
      // With the tricky sources, X:\OLD and C:\W stand in lines shaped like the writer's own, and
      // the reader must still return the folder of the real :Win31 part.
      EXPECT_EQ(both.Win31Dir(), std::optional<std::string>(win31));
      MenuAutoexecReader alone = Read(WriteAutoexec(f, source, "D:\\W95\\COMMAND", '2', win31));
      EXPECT_TRUE(alone.IsMenu());
      EXPECT_FALSE(alone.Decided()) << "a :Win31 part could still come";
      EXPECT_EQ(alone.Win31Dir(), std::nullopt);
    }
  }
}

TEST(MenuAutoexecReader, TellsOtherFilesApart) {
  // Near misses of the menu: the third text lacks the path line, the fourth differs only in the
  // case of its first line, and the fifth is a full menu with one line before it.
  for (const std::string& text :
       {kSource, std::string(),
        CrLf({"@echo off", "echo configuration is %config%", "goto %config%", ":Win95"}),
        CrLf({"@ECHO OFF", "echo configuration is %config%", kPathLine, "goto %config%", ":Win95"}),
        "REM\r\n" + Expected(kPathLine, kSource, true, "C:\\WIN31\\win")}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(Read(text).IsMenu());
    // The added line matters for the empty text, which gives the reader nothing to decide on by
    // itself.
    EXPECT_TRUE(Read(text + "REM\r\n").Decided());
  }
}

}  // namespace
}  // namespace kestrobel::test
