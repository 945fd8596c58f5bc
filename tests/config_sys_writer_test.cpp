// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/config_sys_writer.h"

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

// Ctrl+Z ends the kept text for this writer: what stands behind it is not copied, as the rows with
// this character show.
const std::string kEof(1, '\x1a');

// Joins the lines with CR LF after each, the last one included, so pieces built with it can be put
// one behind the other and each starts on a new line.
std::string CrLf(std::initializer_list<std::string_view> lines) {
  std::string text;
  // The inner += returns text itself, so the line end is appended in place as well.
  for (std::string_view line : lines) (text += line) += "\r\n";
  return text;
}

// What the writer puts before the user's text for three systems. It ends with [common], so the
// copied lines apply whichever menu item is chosen.
const std::string kHead3 =
    CrLf({"[menu]", "menuitem=Win95, Start Windows 95", "menuitem=Win31, Start Windows 3.1",
          "menuitem=Dos, Start Dos", "menudefault=Win95, 15", "[common]"});
// What follows the user's text. It closes with a second [common], so lines that are later added at
// the very end of the file again apply to each system.
const std::string kTail3 =
    CrLf({"[Win95]", "REM ** Put the things you want to run while Win95 is running here.",
          "[Win31]", "REM ** Put the things you want to run while Win31 is running here.", "[Dos]",
          "REM ** Put the things you want to run while Dos is running here.", "[common]",
          "REM ** Put the things you want to run no matter what system is running here."});
// The same for two systems, without the Windows 3.1 menu item.
const std::string kHead2 = CrLf({"[menu]", "menuitem=Win95, Start Windows 95",
                                 "menuitem=Dos, Start Dos", "menudefault=Win95, 15", "[common]"});
// Lacks the [Win31] block. With the menu item's 35 bytes, the block's 9 and 68 bytes make up the
// 112 by which the two-system file is shorter (450 - 338).
const std::string kTail2 =
    CrLf({"[Win95]", "REM ** Put the things you want to run while Win95 is running here.", "[Dos]",
          "REM ** Put the things you want to run while Dos is running here.", "[common]",
          "REM ** Put the things you want to run no matter what system is running here."});

// Puts source on the drive as CONF.$$1, runs the writer and returns the CONFIG.SYS it made. It is
// for runs that must succeed; the tests of failures call Run themselves.
std::string WriteConfig(SystemFixture& f, const std::string& source, char answer) {
  f.drives.WriteFile('C', "CONF.$$1", source);
  auto end = f.Run([&] { ConfigSysWriter(f.session, 'C', answer); });
  // The message is evaluated only when the check fails, that is when end holds a value, so
  // dereferencing it here is fine.
  EXPECT_FALSE(end) << end->standardOutput;
  EXPECT_EQ(f.drives.ReadFile('C', "CONF.$$1"), source) << "the kept file must not change";
  return f.drives.ReadFile('C', "CONFIG.SYS");
}

TEST(ConfigSysWriter, ThreeSystemExample) {
  SystemFixture f;
  std::string written = WriteConfig(f, "FILES=40\r\nBUFFERS=30\r\n", '1');
  // Spelled out in full instead of being built from kHead3 and kTail3, so a slip in those
  // constants cannot hide behind itself.
  EXPECT_EQ(written,
            CrLf({"[menu]", "menuitem=Win95, Start Windows 95", "menuitem=Win31, Start Windows 3.1",
                  "menuitem=Dos, Start Dos", "menudefault=Win95, 15", "[common]", "FILES=40",
                  "BUFFERS=30", "[Win95]",
                  "REM ** Put the things you want to run while Win95 is running here.", "[Win31]",
                  "REM ** Put the things you want to run while Win31 is running here.", "[Dos]",
                  "REM ** Put the things you want to run while Dos is running here.", "[common]",
                  "REM ** Put the things you want to run no matter what system is running "
                  "here."}));
  // 450 bytes of the writer's own lines plus 10 for FILES=40 and 12 for BUFFERS=30, line ends
  // included.
  EXPECT_EQ(written.size(), 472u);
  EXPECT_EQ(f.drives.Attributes('C', "CONFIG.SYS"), 0);
}

TEST(ConfigSysWriter, EveryAnswerButOneGivesTheTwoSystemFile) {
  // Not only '2' but also other digits, a letter, a blank and Enter choose the two-system file;
  // the writer tests for '1' alone.
  for (char answer : {'2', '0', '3', 'y', ' ', '\r'}) {
    SCOPED_TRACE(std::string("answer ") + answer);
    SystemFixture f;
    std::string written = WriteConfig(f, "FILES=40\r\nBUFFERS=30\r\n", answer);
    EXPECT_EQ(written, kHead2 + "FILES=40\r\nBUFFERS=30\r\n" + kTail2);
    // 338 bytes of the writer's own lines plus the same 22 of the user's.
    EXPECT_EQ(written.size(), 360u);
  }
}

TEST(ConfigSysWriter, EmptyTextGivesOnlyTheWritersLines) {
  // An empty file, a Ctrl+Z alone and a Ctrl+Z with text behind it all count as empty. No blank
  // line may be added for them, which the sizes below would show.
  for (const std::string& source : {std::string(), kEof, kEof + "FILES=40\r\n"}) {
    // One fixture for each answer, so the second run does not meet the CONFIG.SYS of the first.
    SystemFixture f1, f2;
    std::string three = WriteConfig(f1, source, '1');
    std::string two = WriteConfig(f2, source, '2');
    EXPECT_EQ(three, kHead3 + kTail3);
    EXPECT_EQ(three.size(), 450u);
    EXPECT_EQ(two, kHead2 + kTail2);
    EXPECT_EQ(two.size(), 338u);
  }
}

// One row of the copy table. Just the user's part is given; the test adds the fixed head and tail
// around it.
struct CopyCase {
  const char* name;
  std::string source;
  std::string copied;  // what stands between the first [common] and [Win95]
};

void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigSysWriterCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ConfigSysWriterCopies, CarryTheKeptText) {
  SystemFixture f;
  EXPECT_EQ(WriteConfig(f, GetParam().source, '1'), kHead3 + GetParam().copied + kTail3);
}

// One line with 252 different bytes between "REM" and its line end, to show that the copy changes
// no character and treats none as special.
std::string HighAndControlBytes() {
  std::string bytes = "REM";
  for (int b = 1; b < 256; ++b) {
    // Ctrl+Z would end the copy, and CR or LF would break the line; they have rows of their own.
    // The loop starts at 1, so the zero byte is not in the line.
    if (b != 26 && b != '\r' && b != '\n') bytes += static_cast<char>(b);
  }
  return bytes + "\r\n";
}

// 306 bytes with its line end, more than a length kept in a single byte could count.
const std::string kLongLine = "REM " + std::string(300, 'L') + "\r\n";

// Only the end of the last line is ever completed. "BUFFERS=30" gets CR LF, "FILES=40\r" gets just
// the missing LF, and a text that ends in LF gets nothing. Line ends inside the text stay as they
// are, also a lone CR or a lone LF. A text cut by Ctrl+Z is completed in the same way: "BUFF"
// becomes "BUFF\r\n".
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigSysWriterCopies,
    ::testing::Values(
        CopyCase{"CtrlZInTheMiddle", "FILES=40\r\n" + kEof + "BUFFERS=30\r\n", "FILES=40\r\n"},
        CopyCase{"LfOnlyLines", "FILES=40\nBUFFERS=30\n", "FILES=40\nBUFFERS=30\n"},
        CopyCase{"LongLine", kLongLine, kLongLine},
        CopyCase{"TabsAndHighBytes", HighAndControlBytes(), HighAndControlBytes()},
        CopyCase{"OwnMenuBlocks", "[menu]\r\nmenuitem=X\r\n[common]\r\nFILES=40\r\n",
                 "[menu]\r\nmenuitem=X\r\n[common]\r\nFILES=40\r\n"},
        CopyCase{"BlankLinesKept", "\r\n\r\nFILES=40\r\n\r\n", "\r\n\r\nFILES=40\r\n\r\n"},
        // A last line without a line end is ended, so "[Win95]" starts a line.
        CopyCase{"LastLineUnended", "FILES=40\r\nBUFFERS=30", "FILES=40\r\nBUFFERS=30\r\n"},
        CopyCase{"CtrlZInsideALine", "FILES=40\r\nBUFF" + kEof + "ERS=30\r\n",
                 "FILES=40\r\nBUFF\r\n"},
        CopyCase{"LoneCrAtTheEnd", "FILES=40\r", "FILES=40\r\n"},
        CopyCase{"LoneCrLines", "FILES=40\rBUFFERS=30\r", "FILES=40\rBUFFERS=30\r\n"}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

TEST(ConfigSysWriter, LargeKeptFileIsCopiedWholeInChunks) {
  std::string source;
  for (int i = 0; source.size() < 300 * 1024; ++i) {
    // The running number makes each line different, so a chunk that is lost, doubled or out of
    // place changes the text.
    source += "DEVICEHIGH=C:\\DRIVERS\\D" + std::to_string(i) + ".SYS /X\r\n";
  }
  SystemFixture f;
  std::string written = WriteConfig(f, source, '2');
  // Compared with == inside EXPECT_TRUE so that a failure does not print two texts of 300 KiB.
  EXPECT_TRUE(written == kHead2 + source + kTail2);
  // The limit is 77: 75 reads of 4 KiB for 300 KiB, one for the few bytes beyond and one that
  // finds the end.
  EXPECT_LE(f.disk.Count(Op::kRead), 300 / 4 + 2);
}

TEST(ConfigSysWriter, MissingKeptFileCreatesNothing) {
  SystemFixture f;
  auto end = f.Run([&] { ConfigSysWriter(f.session, 'C', '1'); });
  ASSERT_TRUE(end);
  // 2 is the DOS number for file not found. The kept file is missed before CONFIG.SYS is created,
  // so no file with only the menu is left.
  EXPECT_EQ(end->exitCode, 2);
  EXPECT_FALSE(f.drives.Exists('C', "CONFIG.SYS"));
}

TEST(ConfigSysWriter, ReadOnlyConfigSysIsLeftAlone) {
  SystemFixture f;
  f.drives.WriteFile('C', "CONF.$$1", "FILES=40\r\n");
  f.drives.WriteFile('C', "CONFIG.SYS", "old\r\n", kAttrReadOnly);
  auto end = f.Run([&] { ConfigSysWriter(f.session, 'C', '1'); });
  ASSERT_TRUE(end);
  // 5 is the DOS number for access denied. The writer does not clear the attribute to get its way,
  // and the old text stays as it was.
  EXPECT_EQ(end->exitCode, 5);
  EXPECT_EQ(f.drives.ReadFile('C', "CONFIG.SYS"), "old\r\n");
  EXPECT_EQ(f.drives.ReadFile('C', "CONF.$$1"), "FILES=40\r\n");
}

TEST(ConfigSysWriter, FailureInTheMiddleEndsTheRun) {
  struct Row {
    Op op;
    const char* pathPart;
    DosError error;
  };
  // Covers both files and both ends of the copy. A failed close counts as much as a failed write,
  // since the disk may report only then that it is full.
  for (Row row : {Row{Op::kWrite, "CONFIG", DosError::kDiskFull},
                  Row{Op::kRead, "CONF.$$1", DosError::kInvalidHandle},
                  Row{Op::kClose, "CONF.$$1", DosError::kInvalidHandle},
                  Row{Op::kClose, "CONFIG", DosError::kDiskFull}}) {
    SCOPED_TRACE(row.pathPart);
    SystemFixture f;
    f.drives.WriteFile('C', "CONF.$$1", "FILES=40\r\n");
    f.disk.FailOn(row.op, row.pathPart, 1, row.error);
    auto end = f.Run([&] { ConfigSysWriter(f.session, 'C', '1'); });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exitCode, ErrorNumber(row.error));
    // The kept file is the user's only copy of the old settings, so it must survive whatever
    // fails. What CONFIG.SYS holds after such a failure is not checked.
    EXPECT_EQ(f.drives.ReadFile('C', "CONF.$$1"), "FILES=40\r\n");
  }
}

}  // namespace
}  // namespace kestrobel::test

namespace kestrobel::test {
namespace {

// Feeds the text to a new reader line by line, as a caller does that reads a file, and returns the
// reader to be asked for its verdict.
MenuConfigSysReader Read(const std::string& text) {
  MenuConfigSysReader reader;
  for (const std::string& line : ReadLines(text)) reader.Line(line);
  return reader;
}

// Ties the reader to the writer: it is given what the writer really produced, so a change to the
// menu lines in one of them alone fails here.
TEST(MenuConfigSysReader, KnowsTheWritersOutputAndItsMenu) {
  for (const std::string& source :
       {std::string(), std::string("FILES=40\r\n"), std::string("FILES=40\nBUFFERS=30"),
        std::string("[menu]\r\nmenuitem=Win31, Start Windows 3.1\r\n[common]\r\n")}) {
    for (char answer : {'1', '2'}) {
      SCOPED_TRACE(testing::PrintToString(source) + " answer " + answer);
      SystemFixture f;
      MenuConfigSysReader reader = Read(WriteConfig(f, source, answer));
      EXPECT_TRUE(reader.IsMenu());
      EXPECT_TRUE(reader.Decided());
      // The last source holds a Windows 3.1 menu item of the user's own. With answer '2' the
      // result must still be false, so the reader may look at the writer's menu at the top and not
      // at the lines copied below it.
      EXPECT_EQ(reader.OffersWin31(), answer == '1');
      // The user may add lines to the blocks at its end.
      MenuConfigSysReader edited =
          Read(WriteConfig(f, source, answer) + "DEVICE=C:\\MOUSE.SYS\r\n");
      EXPECT_TRUE(edited.IsMenu());
    }
  }
}

// The rows come close to the writer's menu without being it: no menu, an empty text, a menu cut
// off before menudefault, one that waits 30 instead of 15, and the right menu with a line in front
// of it.
TEST(MenuConfigSysReader, TellsOtherFilesApart) {
  for (const std::string& text :
       {std::string("FILES=40\r\n"), std::string(),
        CrLf({"[menu]", "menuitem=Win95, Start Windows 95", "menuitem=Dos, Start Dos"}),
        CrLf({"[menu]", "menuitem=Win95, Start Windows 95", "menuitem=Dos, Start Dos",
              "menudefault=Win95, 30", "[common]"}),
        "FILES=40\r\n" + kHead2}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(Read(text).IsMenu());
    // More lines must settle the question even for the empty and the cut-off text. There
    // "FILES=40" comes where a menu line was due, which rules the menu out.
    EXPECT_TRUE(Read(text + "FILES=40\r\n[menu]\r\n").Decided());
  }
}

}  // namespace
}  // namespace kestrobel::test
