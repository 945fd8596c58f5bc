#include "bootcfg/boot_gui_rewriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

using Op = FaultyDisk::Op;

// Ctrl+Z, the end-of-text mark.
const std::string kEof(1, '\x1a');

/// The names in the root of drive C:, upper-cased.
std::set<std::string> RootNames(const SystemFixture& f) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(f.drives.Root('C'))) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    names.insert(name);
  }
  return names;
}

struct RewriteCase {
  const char* name;
  std::string source;
  char oldDigit;
  char newDigit;
  std::string expected;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
  *os << c.name;
}

class BootGuiRewriterCases : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(BootGuiRewriterCases, RewritesMsdosSysInPlace) {
  const RewriteCase& c = GetParam();
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", c.source);

  EXPECT_FALSE(f.Run([&] { BootGuiRewriter(f.session, 'C', c.oldDigit, c.newDigit); }));

  EXPECT_EQ(f.drives.ReadFile('C', "MSDOS.SYS"), c.expected);
  // NEW.sys has taken MSDOS.SYS's place, and with it no attributes.
  EXPECT_EQ(RootNames(f), std::set<std::string>{"MSDOS.SYS"});
  EXPECT_EQ(f.drives.Attributes('C', "MSDOS.SYS") & (kAttrReadOnly | kAttrHidden | kAttrSystem), 0);
}

std::string AllBytesBut26() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) {
    if (b != 26) bytes += static_cast<char>(b);
  }
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootGuiRewriterCases,
    ::testing::Values(
        RewriteCase{"AtFileStart", "BootGUI=1\r\nNetwork=0\r\n", '1', '0',
                    "BootGUI=0\r\nNetwork=0\r\n"},
        RewriteCase{"OptionLine", "[Options]\r\nBootMulti=1\r\nBootGUI=1\r\nNetwork=0\r\n", '1',
                    '0', "[Options]\r\nBootMulti=1\r\nBootGUI=0\r\nNetwork=0\r\n"},
        RewriteCase{"EveryOccurrenceCommentsToo", "BootGUI=1\r\n;BootGUI=1\r\nxBootGUI=1y\r\n", '1',
                    '0', "BootGUI=0\r\n;BootGUI=0\r\nxBootGUI=0y\r\n"},
        RewriteCase{"LongerValue", "BootGUI=10\r\n", '1', '0', "BootGUI=00\r\n"},
        RewriteCase{"AtFileEndWithoutLineEnd", "Network=0\r\nBootGUI=1", '1', '0',
                    "Network=0\r\nBootGUI=0"},
        RewriteCase{"BrokenByLineEnd", "BootGUI\r\n=1\r\nBootGUI=\r\n1\r\nBoot\nGUI=1", '1', '0',
                    "BootGUI\r\n=1\r\nBootGUI=\r\n1\r\nBoot\nGUI=1"},
        RewriteCase{"OtherCaseOrBlanks", "bootgui=1\r\nBOOTGUI=1\r\nBootGUI = 1\r\nBootGui=1\r\n",
                    '1', '0', "bootgui=1\r\nBOOTGUI=1\r\nBootGUI = 1\r\nBootGui=1\r\n"},
        RewriteCase{"AlreadySwitched", "BootGUI=0\r\n", '1', '0', "BootGUI=0\r\n"},
        RewriteCase{"UninstallDirection", "BootGUI=0\r\n;BootGUI=1\r\nBootGUI=00\r\n", '0', '1',
                    "BootGUI=1\r\n;BootGUI=1\r\nBootGUI=10\r\n"},
        RewriteCase{"CtrlZEndsTheText", "BootGUI=1\r\n" + kEof + "BootGUI=1\r\n", '1', '0',
                    "BootGUI=0\r\n"},
        RewriteCase{"CtrlZFirst", kEof + "BootGUI=1\r\n", '1', '0', ""},
        RewriteCase{"Empty", "", '1', '0', ""}, RewriteCase{"ShortFile", "Boot", '1', '0', "Boot"},
        RewriteCase{"EveryOtherByteUnchanged", AllBytesBut26() + "BootGUI=1", '1', '0',
                    AllBytesBut26() + "BootGUI=0"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

const std::string kWin95MsdosSys =
    "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\nHostWinBootDrv=C\r\n\r\n"
    "[Options]\r\nBootMulti=1\r\nBootGUI=1\r\nNetwork=0\r\n;\r\n"
    ";The following lines are required for compatibility with other programs.\r\n"
    ";Do not remove them (MSDOS.SYS needs to be >1024 bytes).\r\n" +
    std::string(1100, 'x') + "\r\n";

TEST(BootGuiRewriter, InstallThenUninstallGivesBackTheFile) {
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", kWin95MsdosSys);

  ASSERT_FALSE(f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); }));
  std::string installed = f.drives.ReadFile('C', "MSDOS.SYS");
  ASSERT_EQ(installed.size(), kWin95MsdosSys.size());
  EXPECT_NE(installed.find("\r\nBootGUI=0\r\n"), std::string::npos);
  EXPECT_EQ(installed.find("BootGUI=1"), std::string::npos);

  ASSERT_FALSE(f.Run([&] { BootGuiRewriter(f.session, 'C', '0', '1'); }));
  EXPECT_EQ(f.drives.ReadFile('C', "MSDOS.SYS"), kWin95MsdosSys);
}

TEST(BootGuiRewriter, MatchesAcrossReadChunks) {
  // Patterns straddling the first nine 64 KiB boundaries, each with a
  // different number of its characters before the boundary; the filler holds
  // no "B", so any other match would be a fault.
  constexpr std::size_t kChunk = 64 * 1024;
  const std::string pattern = "BootGUI=1";
  std::string source(10 * kChunk, '-');
  std::string expected = source;
  for (std::size_t before = 1; before <= 9; ++before) {
    std::size_t start = before * kChunk - before;
    source.replace(start, pattern.size(), pattern);
    expected.replace(start, pattern.size(), "BootGUI=0");
  }
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", source);

  ASSERT_FALSE(f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); }));
  std::string result = f.drives.ReadFile('C', "MSDOS.SYS");
  ASSERT_EQ(result.size(), expected.size());
  EXPECT_TRUE(result == expected);  // not EXPECT_EQ: a diff of 640 KiB helps no one
  EXPECT_EQ(std::count(result.begin(), result.end(), '0'), 9);
}

TEST(BootGuiRewriter, ReadsAndWritesInChunks) {
  SystemFixture f;
  std::string source;
  while (source.size() < 1024 * 1024) source += "BootGUI=1\r\n;padding line of the options\r\n";
  f.drives.WriteFile('C', "MSDOS.SYS", source);

  ASSERT_FALSE(f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); }));
  EXPECT_EQ(f.disk.Count(Op::kReadChar), 0);
  EXPECT_LE(f.disk.Count(Op::kRead), 1024 * 1024 / 4096 + 2);
  EXPECT_LE(f.disk.Count(Op::kWrite), 1024 * 1024 / 4096 + 2);
}

// What a failed file operation leaves on the drive.
enum class NewSys {
  kAbsent,
  kPartial,  // some first part of the new content, perhaps none of it
  kComplete,
};

struct FailureCase {
  const char* name;
  Op op;
  const char* pathPart;
  DosError error;
  bool msdosSysLeft;  // MSDOS.SYS still there, unchanged
  NewSys newSys;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kSource = "[Options]\r\nBootGUI=1\r\nNetwork=0\r\n";
const std::string kRewritten = "[Options]\r\nBootGUI=0\r\nNetwork=0\r\n";

class BootGuiRewriterFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BootGuiRewriterFailures, EndTheRunAndLeaveTheDrive) {
  const FailureCase& c = GetParam();
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", kSource);
  f.disk.FailOn(c.op, c.pathPart, 1, c.error);

  auto end = f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); });

  ASSERT_TRUE(end);
  EXPECT_EQ(end->exitCode, ErrorNumber(c.error));
  if (c.msdosSysLeft) {
    EXPECT_EQ(f.drives.ReadFile('C', "MSDOS.SYS"), kSource);
  } else {
    EXPECT_FALSE(f.drives.Exists('C', "MSDOS.SYS"));
  }
  switch (c.newSys) {
    case NewSys::kAbsent:
      EXPECT_FALSE(f.drives.Exists('C', "NEW.SYS"));
      break;
    case NewSys::kPartial: {
      ASSERT_TRUE(f.drives.Exists('C', "NEW.SYS"));
      std::string left = f.drives.ReadFile('C', "NEW.SYS");
      EXPECT_EQ(kRewritten.substr(0, left.size()), left);
      break;
    }
    case NewSys::kComplete:
      EXPECT_EQ(f.drives.ReadFile('C', "NEW.SYS"), kRewritten);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootGuiRewriterFailures,
    ::testing::Values(FailureCase{"SourceUnreadable", Op::kOpenRead, "MSDOS",
                                  DosError::kAccessDenied, true, NewSys::kAbsent},
                      FailureCase{"TargetNotCreated", Op::kCreate, "NEW", DosError::kAccessDenied,
                                  true, NewSys::kAbsent},
                      FailureCase{"ReadFails", Op::kRead, "MSDOS", DosError::kInvalidHandle, true,
                                  NewSys::kPartial},
                      FailureCase{"DiskFull", Op::kWrite, "NEW", DosError::kDiskFull, true,
                                  NewSys::kPartial},
                      FailureCase{"SourceNotClosed", Op::kClose, "MSDOS", DosError::kInvalidHandle,
                                  true, NewSys::kPartial},
                      // NEW.sys is not wholly on the disk yet, so MSDOS.SYS must stay.
                      FailureCase{"TargetNotFlushed", Op::kFlush, "NEW", DosError::kDiskFull, true,
                                  NewSys::kPartial},
                      FailureCase{"TargetNotClosed", Op::kClose, "NEW", DosError::kDiskFull, true,
                                  NewSys::kPartial},
                      FailureCase{"RenameFails", Op::kRename, "NEW", DosError::kAccessDenied, false,
                                  NewSys::kComplete}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(BootGuiRewriter, NewSysIsWholeOnTheDiskBeforeMsdosSysGoes) {
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", kSource);
  std::vector<std::string> steps;
  std::optional<std::string> newSysAtErase;
  f.disk.afterEach = [&](Op op, const std::string& path) {
    static const std::map<Op, std::string> kNames = {
        {Op::kOpenRead, "open"}, {Op::kCreate, "create"}, {Op::kFlush, "flush"},
        {Op::kClose, "close"},   {Op::kErase, "erase"},   {Op::kRename, "rename"}};
    auto name = kNames.find(op);
    if (name != kNames.end()) steps.push_back(name->second + " " + path);
    if (op == Op::kErase) newSysAtErase = f.drives.ReadFile('C', "NEW.SYS");
  };

  ASSERT_FALSE(f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); }));

  EXPECT_EQ(steps, (std::vector<std::string>{"open C:\\MSDOS.sys", "create C:\\NEW.sys",
                                             "close C:\\MSDOS.sys", "flush C:\\NEW.sys",
                                             "close C:\\NEW.sys", "erase C:\\MSDOS.sys",
                                             "rename C:\\NEW.sys"}));
  EXPECT_EQ(newSysAtErase, kRewritten);
}

TEST(BootGuiRewriter, MissingMsdosSysCreatesNothing) {
  SystemFixture f;
  auto end = f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exitCode, 2);
  EXPECT_EQ(end->standardOutput.rfind("Runtime error 002 at ", 0), 0u) << end->standardOutput;
  EXPECT_TRUE(RootNames(f).empty());
}

TEST(BootGuiRewriter, ReadOnlyLeftoverNewSysStopsBeforeAnyChange) {
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", kSource);
  f.drives.WriteFile('C', "NEW.SYS", "old", kAttrReadOnly);
  auto end = f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exitCode, 5);
  EXPECT_EQ(f.drives.ReadFile('C', "MSDOS.SYS"), kSource);
  EXPECT_EQ(f.drives.ReadFile('C', "NEW.SYS"), "old");
}

TEST(BootGuiRewriter, StillReadOnlyMsdosSysIsNotReplaced) {
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", kSource, kAttrReadOnly | kAttrHidden | kAttrSystem);
  auto end = f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exitCode, 5);
  EXPECT_EQ(f.drives.ReadFile('C', "MSDOS.SYS"), kSource);
  EXPECT_EQ(f.drives.Attributes('C', "MSDOS.SYS"), kAttrReadOnly | kAttrHidden | kAttrSystem);
  EXPECT_EQ(f.drives.ReadFile('C', "NEW.SYS"), kRewritten);
}

}  // namespace
}  // namespace kestrobel::test
