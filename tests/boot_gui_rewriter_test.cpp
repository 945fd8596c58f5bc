// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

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

#include "bootcfg/files.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

using Op = FaultyDisk::Op;

// Ctrl+Z, the end-of-text mark.
const std::string kEof(1, '\x1a');

/// The names in the root of drive C:, upper-cased.
std::set<std::string> RootNames(const SystemFixture& f) {
  std::set<std::string> names;
  // The iteration order of a folder is unspecified, so the names go into a set and compare equal
  // whatever order they come in.
  for (const auto& entry : std::filesystem::directory_iterator(f.drives.Root('C'))) {
    std::string name = entry.path().filename().string();
    // The lambda takes an unsigned char because std::toupper is undefined for a negative value,
    // which a plain char above 127 can be.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    names.insert(name);
  }
  return names;
}

// One row of the rewrite table: source is written as MSDOS.SYS, the two digits go to the rewriter,
// and expected is the whole file afterwards. The name also becomes the test's name, so it must be
// unique in the table and hold nothing but letters, digits or underscores.
struct RewriteCase {
  const char* name;
  std::string source;
  char oldDigit;
  char newDigit;
  std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const RewriteCase& c, std::ostream* os) {
  *os << c.name;
}

class BootGuiRewriterCases : public ::testing::TestWithParam<RewriteCase> {};

// Each row gets a fixture of its own, so no file from one row can change the directory listing
// that another row checks.
TEST_P(BootGuiRewriterCases, RewritesMsdosSysInPlace) {
  const RewriteCase& c = GetParam();
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", c.source);

  // Run gives back a value when the run was ended by an error; an empty result means that the
  // rewriter returned normally.
  EXPECT_FALSE(f.Run([&] { BootGuiRewriter(f.session, 'C', c.oldDigit, c.newDigit); }));

  EXPECT_EQ(f.drives.ReadFile('C', "MSDOS.SYS"), c.expected);
  // NEW.sys has taken MSDOS.SYS's place, and with it no attributes.
  EXPECT_EQ(RootNames(f), std::set<std::string>{"MSDOS.SYS"});
  // The mask looks at three attribute bits and leaves others, such as the archive bit, out of the
  // comparison.
  EXPECT_EQ(f.drives.Attributes('C', "MSDOS.SYS") & (kAttrReadOnly | kAttrHidden | kAttrSystem), 0);
}

// Gives 255 bytes in rising order, 0 to 255 without 26. The table joins Ctrl+Z on separately, so a
// failure tells whether that byte or another one was altered.
std::string AllBytesBut26() {
  std::string bytes;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
  for (int b = 0; b < 256; ++b) {
    if (b != 26) bytes += static_cast<char>(b);
  }
  return bytes;
}

// The rewriter matches the exact bytes "BootGUI=" plus the old digit and changes that one digit.
// So "BootGUI=10" with '1' to '0' becomes "BootGUI=00", its second digit untouched, and
// "BootGUI=00" in the other direction becomes "BootGUI=10". A byte between "=" and the digit, be
// it a line end or Ctrl+Z, breaks the match, and matching starts afresh behind it.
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
        // The file is copied whole: a Ctrl+Z is a byte like any other.
        RewriteCase{"CtrlZInTheMiddle", "BootGUI=1\r\n" + kEof + "BootGUI=1\r\n", '1', '0',
                    "BootGUI=0\r\n" + kEof + "BootGUI=0\r\n"},
        RewriteCase{"CtrlZFirst", kEof + "BootGUI=1\r\n", '1', '0', kEof + "BootGUI=0\r\n"},
        RewriteCase{"CtrlZLast", "BootGUI=1\r\n" + std::string(1610, ';') + kEof, '1', '0',
                    "BootGUI=0\r\n" + std::string(1610, ';') + kEof},
        RewriteCase{"CtrlZInsideTheOption", "BootGUI=" + kEof + "1BootGUI=1", '1', '0',
                    "BootGUI=" + kEof + "1BootGUI=0"},
        RewriteCase{"Empty", "", '1', '0', ""}, RewriteCase{"ShortFile", "Boot", '1', '0', "Boot"},
        RewriteCase{"EveryOtherByteUnchanged", AllBytesBut26() + "BootGUI=1", '1', '0',
                    AllBytesBut26() + "BootGUI=0"},
        RewriteCase{"EveryByteUnchanged", AllBytesBut26() + kEof + "BootGUI=1", '1', '0',
                    AllBytesBut26() + kEof + "BootGUI=0"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

// Holds "BootGUI=1" once and "BootGUI=0" nowhere. The round trip below depends on that:
// uninstalling turns each "BootGUI=0" into "BootGUI=1", so one that was there from the start would
// not come back as it was. The 1100 filler characters take the file past 1024 bytes.
const std::string kWin95MsdosSys =
    "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\nHostWinBootDrv=C\r\n\r\n"
    "[Options]\r\nBootMulti=1\r\nBootGUI=1\r\nNetwork=0\r\n;\r\n"
    ";The following lines are required for compatibility with other programs.\r\n"
    ";Do not remove them (MSDOS.SYS needs to be >1024 bytes).\r\n" +
    std::string(1100, 'x') + "\r\n";

// Runs the rewriter twice on the same drive with the digits swapped the second time; the second
// run reads what the first one wrote.
TEST(BootGuiRewriter, InstallThenUninstallGivesBackTheFile) {
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", kWin95MsdosSys);

  ASSERT_FALSE(f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); }));
  std::string installed = f.drives.ReadFile('C', "MSDOS.SYS");
  // One digit takes the place of another, so the length must stay the same, and with it the size
  // that the file's own comment asks for.
  ASSERT_EQ(installed.size(), kWin95MsdosSys.size());
  // The line ends on both sides of the pattern show that the option still stands on a line of its
  // own.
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
  // Nine characters long, which is why the loop below runs from 1 to 9 characters before a
  // boundary.
  const std::string pattern = "BootGUI=1";
  std::string source(10 * kChunk, '-');
  std::string expected = source;
  for (std::size_t before = 1; before <= 9; ++before) {
    // For before = 3 the start is 3 * 65536 - 3 = 196605, so "Boo" lies before the third boundary
    // and "tGUI=1" behind it. For before = 9 the whole pattern ends exactly at the ninth boundary.
    // The same places also straddle the boundaries of any smaller chunk size that divides 64 KiB.
    std::size_t start = before * kChunk - before;
    source.replace(start, pattern.size(), pattern);
    // The replacement is as long as the pattern, so source and expected stay aligned byte for
    // byte.
    expected.replace(start, pattern.size(), "BootGUI=0");
  }
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", source);

  ASSERT_FALSE(f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); }));
  std::string result = f.drives.ReadFile('C', "MSDOS.SYS");
  // Checked first because a wrong length is a far clearer message than the plain true or false of
  // the comparison below.
  ASSERT_EQ(result.size(), expected.size());
  EXPECT_TRUE(result == expected);  // not EXPECT_EQ: a diff of 640 KiB helps no one
  // The filler holds no '0', so each one counted comes from a rewritten pattern: nine patterns,
  // nine zeros.
  EXPECT_EQ(std::count(result.begin(), result.end(), '0'), 9);
}

// Bounds the number of disk calls, so that a change to reading or writing byte by byte fails here
// although the content would still be right.
TEST(BootGuiRewriter, ReadsAndWritesInChunks) {
  SystemFixture f;
  std::string source;
  while (source.size() < 1024 * 1024) source += "BootGUI=1\r\n;padding line of the options\r\n";
  f.drives.WriteFile('C', "MSDOS.SYS", source);

  ASSERT_FALSE(f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); }));
  // The source is built from 41-byte pieces and ends at 25576 * 41 = 1048616 bytes, 40 more than 1
  // MiB. With chunks of 4096 bytes that takes 256 full reads, one for the rest and one that finds
  // the end: 258, which is the limit. Larger chunks pass as well.
  EXPECT_LE(f.disk.Count(Op::kRead), 1024 * 1024 / 4096 + 2);
  EXPECT_LE(f.disk.Count(Op::kWrite), 1024 * 1024 / 4096 + 2);
}

// What a failed file operation leaves on the drive.
enum class NewSys {
  // The rewrite ended before the new file was created.
  kAbsent,
  kPartial,  // some first part of the new content, perhaps none of it
  kComplete,
};

// One row of the failure table: which operation fails on which path and with which error, then
// what must be found on the drive. The error serves twice, as the injected fault and, through
// ErrorNumber, as the expected exit code.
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

// These two texts differ in one byte. The tests below accept them as the only complete contents of
// MSDOS.SYS, the old and the new.
const std::string kSource = "[Options]\r\nBootGUI=1\r\nNetwork=0\r\n";
const std::string kRewritten = "[Options]\r\nBootGUI=0\r\nNetwork=0\r\n";

class BootGuiRewriterFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BootGuiRewriterFailures, EndTheRunAndLeaveTheDrive) {
  const FailureCase& c = GetParam();
  SystemFixture f;
  f.drives.WriteFile('C', "MSDOS.SYS", kSource);
  f.disk.FailOn(c.op, c.pathPart, 1, c.error);

  // Run, not RunJournaled: no journal tidies up here, so the drive shows just what the rewriter
  // itself leaves behind at the point of failure.
  auto end = f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); });

  // Fatal on purpose, since the next line dereferences the optional.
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
      // A prefix test: an empty file passes, because substr(0, 0) is empty too. A file longer than
      // the new content fails, because substr stops at the end of kRewritten and the two then
      // differ in length.
      EXPECT_EQ(kRewritten.substr(0, left.size()), left);
      break;
    }
    case NewSys::kComplete:
      EXPECT_EQ(f.drives.ReadFile('C', "NEW.SYS"), kRewritten);
      break;
  }
}

// The rows follow the order of the rewrite: open the source, create the target, copy, close the
// source, flush and close the target, replace. What is expected of NEW.sys follows from that
// order: absent up to its creation, partial until it is closed, complete once only the replace is
// left.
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
                      // MSDOS.SYS stays whole when NEW.sys cannot take its place.
                      FailureCase{"ReplaceFails", Op::kReplace, "NEW", DosError::kAccessDenied,
                                  true, NewSys::kComplete}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Each step of the rewrite, and after each a complete MSDOS.SYS under its
// name, or (between the steps of a replace in three) the old one as MSDOS.$$1
// beside the complete NEW.sys.
TEST(BootGuiRewriter, MsdosSysIsWholeAtEveryStep) {
  struct Case {
    const char* name;
    bool oneStepReplace;  // a host folder can; a disk image cannot
    // The expected trace, one "operation path" string for each recorded operation, in order.
    std::vector<std::string> steps;
  };
  // The part common to both ways of replacing. The new file is flushed and closed before any step
  // touches the name MSDOS.SYS; with another order a failure could leave a name pointing at
  // content that is not yet on the disk.
  const std::vector<std::string> writing = {"open C:\\MSDOS.sys", "create C:\\NEW.sys",
                                            "close C:\\MSDOS.sys", "flush C:\\NEW.sys",
                                            "close C:\\NEW.sys"};
  // Copies the common steps and adds the ones given, so the shared list stays unchanged for the
  // next case.
  auto then = [&](std::vector<std::string> more) {
    std::vector<std::string> all = writing;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"in one step", true, then({"replace C:\\NEW.sys"})},
      {"in three steps", false,
       then({"rename C:\\MSDOS.sys", "rename C:\\NEW.sys", "erase C:\\MSDOS.$$1"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture f;
    f.drives.WriteFile('C', "MSDOS.SYS", kSource);
    // Refusing the replace with kInvalidFunction makes the rewriter fall back to rename, rename,
    // erase. The refused call does not appear among the expected steps.
    if (!c.oneStepReplace) f.disk.FailOn(Op::kReplace, "", 0, DosError::kInvalidFunction);
    std::vector<std::string> steps, bad;
    // The hook runs in the middle of the rewrite, after an operation has been done, and so sees
    // the states that a check after the run would miss.
    f.disk.afterEach = [&](Op op, const std::string& path) {
      static const std::map<Op, std::string> kNames = {
          {Op::kOpenRead, "open"},  {Op::kCreate, "create"}, {Op::kFlush, "flush"},
          {Op::kClose, "close"},    {Op::kErase, "erase"},   {Op::kRename, "rename"},
          {Op::kReplace, "replace"}};
      auto name = kNames.find(op);
      // Reads and writes have no name in the map and are left out, so the trace does not depend on
      // the chunk size.
      if (name == kNames.end()) return;
      steps.push_back(name->second + " " + path);
      const bool msdos = f.drives.Exists('C', "MSDOS.SYS");
      const std::string held = msdos ? f.drives.ReadFile('C', "MSDOS.SYS") : "";
      // Old or new content will do, but a mixture or a cut-off file will not.
      const bool whole = msdos && (held == kSource || held == kRewritten);
      // True after the first rename of the three, when MSDOS.SYS is missing for a moment: the old
      // text is under MSDOS.$$1 and the new one complete in NEW.sys, so nothing is lost if the
      // machine stops there. The second rename makes whole true again.
      const bool kept = f.drives.Exists('C', "MSDOS.$$1") &&
                        f.drives.ReadFile('C', "MSDOS.$$1") == kSource &&
                        f.drives.ReadFile('C', "NEW.SYS") == kRewritten;
      // Keeps the step's text instead of failing at once, so the message names each step that left
      // the drive without a complete file.
      if (!whole && !kept) bad.push_back(steps.back());
    };

    ASSERT_FALSE(f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); }));

    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(bad, std::vector<std::string>{});
    EXPECT_EQ(RootNames(f), std::set<std::string>{"MSDOS.SYS"});
    EXPECT_EQ(f.drives.ReadFile('C', "MSDOS.SYS"), kRewritten);
  }
}

// A replace in three steps that fails at one of them ends the run, and the
// journal puts MSDOS.SYS back as it was, alone.
TEST(BootGuiRewriter, ReplaceInThreeStepsThatFails) {
  struct Case {
    const char* name;
    Op op;
    const char* pathPart;
  };
  // In the last row the new content already has the name MSDOS.SYS when the erase fails, and still
  // the old content must come back.
  const Case cases[] = {
      {"MSDOS.SYS not renamed", Op::kRename, "MSDOS.sys"},
      {"NEW.sys not renamed", Op::kRename, "NEW.sys"},
      {"MSDOS.$$1 not erased", Op::kErase, "MSDOS.$$1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture f;
    f.drives.WriteFile('C', "MSDOS.SYS", kSource);
    // Two faults work together: this one forces the replace in three steps, and the next one
    // breaks one of those steps.
    f.disk.FailOn(Op::kReplace, "", 0, DosError::kInvalidFunction);
    f.disk.FailOn(c.op, c.pathPart, 1, DosError::kAccessDenied);

    auto end = f.RunJournaled("Install", [&] { BootGuiRewriter(f.session, 'C', '1', '0'); });

    ASSERT_TRUE(end);
    // 5 is the DOS number for access denied, the error of the second fault. The refused replace is
    // not an error that ends the run.
    EXPECT_EQ(end->exitCode, 5);
    EXPECT_EQ(f.drives.ReadFile('C', "MSDOS.SYS"), kSource);
    // Neither NEW.sys nor MSDOS.$$1 may stay behind once the journal has been undone.
    EXPECT_EQ(RootNames(f), std::set<std::string>{"MSDOS.SYS"});
  }
}

TEST(BootGuiRewriter, MissingMsdosSysCreatesNothing) {
  SystemFixture f;
  auto end = f.Run([&] { BootGuiRewriter(f.session, 'C', '1', '0'); });
  ASSERT_TRUE(end);
  // 2 is the DOS number for file not found.
  EXPECT_EQ(end->exitCode, 2);
  // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
  // prefix.
  EXPECT_EQ(end->standardOutput.rfind("Runtime error 002 at ", 0), 0u) << end->standardOutput;
  // The source is opened before NEW.sys is created, so a missing source leaves the folder empty.
  EXPECT_TRUE(RootNames(f).empty());
}

// A file of the user's named NEW.SYS, read-only or not, is kept aside for the
// rewrite and has its name back afterwards, also when the run ends early (the
// journal puts it back with the rest).
TEST(BootGuiRewriter, UsersNewSysIsKept) {
  struct Case {
    const char* name;
    std::string keptName;  // where the user's file is before the rewrite
    std::uint8_t attributes;
    bool diskFull;  // the rewrite ends the run halfway
  };
  const Case cases[] = {
      {"plain", "NEW.SYS", 0, false},
      {"read-only", "NEW.SYS", kAttrReadOnly, false},
      {"disk full halfway", "NEW.SYS", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemFixture f;
    f.drives.WriteFile('C', "MSDOS.SYS", kSource);
    f.drives.WriteFile('C', c.keptName, "the user's own", c.attributes);
    if (c.diskFull) f.disk.FailOn(Op::kWrite, "NEW", 1, DosError::kDiskFull);

    // Journaled, because in the disk-full row it is the journal that gives the user's file its
    // name back.
    auto end = f.RunJournaled("Install", [&] { BootGuiRewriter(f.session, 'C', '1', '0'); });

    EXPECT_EQ(end.has_value(), c.diskFull);
    EXPECT_EQ(f.drives.ReadFile('C', "MSDOS.SYS"), c.diskFull ? kSource : kRewritten);
    EXPECT_EQ(f.drives.ReadFile('C', "NEW.SYS"), "the user's own");
    // The attributes in the table are 0 or kAttrReadOnly, so the masked value can be compared with
    // them directly.
    EXPECT_EQ(f.drives.Attributes('C', "NEW.SYS") & kAttrReadOnly, c.attributes);
    // Exactly two names: the one under which the user's file was kept aside is gone too.
    EXPECT_EQ(RootNames(f), (std::set<std::string>{"MSDOS.SYS", "NEW.SYS"}));
  }
}

// The rewriter does not clear attributes itself; its caller has to do so beforehand. The refusal
// comes at the last step, when NEW.sys is already complete, and as this run has no journal that
// file stays.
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
