// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/files.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "console/run_end.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

using Op = FaultyDisk::Op;

/// True for `start`, a location hhhh:hhhh in upper-case hex, "." and CR LF.
bool IsErrorLine(const std::string& line, const std::string& start) {
  // An "h" stands for one hex digit, the other characters for themselves. The length is compared
  // first, so the loop cannot run past the line.
  const std::string shape = "hhhh:hhhh.\r\n";
  if (line.size() != start.size() + shape.size() || line.compare(0, start.size(), start) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = line[start.size() + i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (shape[i] == 'h' ? !hex : c != shape[i]) return false;
  }
  return true;
}

// Holds a system with one file on C: and the wrapper under test on top of its disk and console.
// Tests do their file work inside f.Run, which returns an end when a failing operation stopped the
// run and nothing when the work came to its end.
class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    // The text is split after \x1a because the compiler would take the "e" and "f" behind it as
    // further hex digits. 0x1A is the DOS end-of-file mark for text, which the reading tests rely
    // on.
    f.drives.WriteFile('C', "F.TXT",
                       "ab\r\ncd\x1a"
                       "ef");
  }

  SystemFixture f;
  // Has to stay below f: members are initialised in the order of their declaration, and this one
  // takes references from f.
  FilesStoppingOnError files{f.disk, f.console};
};

TEST_F(FilesTest, PassesResultsThrough) {
  auto end = f.Run([&] {
    FileHandle in = files.OpenRead("C:\\F.TXT");
    char buffer[16];
    // The reads share one position: "a" is taken, the line then yields the remaining "b" without
    // its CR LF, and the next read stops at the 0x1A after "cd". From there on a read returns 0.
    EXPECT_EQ(std::string(buffer, files.Read(in, buffer, 1)), "a");
    EXPECT_EQ(files.ReadLine(in, 255), "b");
    EXPECT_EQ(std::string(buffer, files.Read(in, buffer, sizeof buffer)), "cd");
    EXPECT_EQ(files.Read(in, buffer, sizeof buffer), 0u);
    files.Close(in);

    // In binary mode 0x1A is an ordinary byte, so all nine bytes come back, "ef" included.
    FileHandle binary = files.OpenRead("C:\\F.TXT", ReadMode::kBinary);
    EXPECT_EQ(std::string(buffer, files.Read(binary, buffer, sizeof buffer)),
              "ab\r\ncd\x1a"
              "ef");
    files.Close(binary);

    FileHandle out = files.Create("C:\\G.TXT");
    files.WriteLine(out, "[menu]");
    files.Write(out, "x");
    // An empty line adds just CR LF, which ends the "x" written before it.
    files.WriteLine(out, "");
    files.Flush(out);
    files.Close(out);
    files.Rename("C:\\G.TXT", "C:\\H.TXT");
    files.Erase("C:\\F.TXT");
  });
  ASSERT_FALSE(end) << end->standardOutput;
  EXPECT_EQ(f.drives.ReadFile('C', "H.TXT"), "[menu]\r\nx\r\n");
  EXPECT_FALSE(f.drives.Exists('C', "F.TXT"));
  EXPECT_FALSE(f.drives.Exists('C', "G.TXT"));
}

// Missing is an answer, not a failure: a missing file and a missing folder
// both say "not there", and the run goes on.
TEST_F(FilesTest, ExistsTellsFoundFromMissing) {
  auto end = f.Run([&] {
    EXPECT_TRUE(files.Exists("C:\\f.txt"));
    EXPECT_FALSE(files.Exists("C:\\NONE.TXT"));
    EXPECT_FALSE(files.Exists("C:\\NOFOLDER\\F.TXT"));
  });
  EXPECT_FALSE(end);
}

// The look-ups that answer "not there" do so only for a missing file or
// folder; any other error of the disk (an I/O error, a refusal) is a failed
// operation that ends the run, never taken for absence.
TEST_F(FilesTest, LookUpsTellMissingFromFailing) {
  struct Case {
    const char* name;
    Op op;
    // Turns the different results of the look-ups into one question, so that the loop below can
    // treat them alike.
    std::function<bool(FilesStoppingOnError&)> lookUp;  // true: an answer of "not there"
  };
  const Case cases[] = {
      {"Exists", Op::kFind, [](FilesStoppingOnError& fs) { return !fs.Exists("C:\\f.txt"); }},
      {"Attributes", Op::kGetAttributes,
       [](FilesStoppingOnError& fs) { return !fs.Attributes("C:\\f.txt").has_value(); }},
      {"Size", Op::kGetFileSize,
       [](FilesStoppingOnError& fs) { return !fs.Size("C:\\f.txt").has_value(); }},
  };
  for (const Case& c : cases) {
    for (DosError error : {DosError::kFileNotFound, DosError::kPathNotFound,
                           DosError::kAccessDenied, DosError::kInvalidHandle}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(ErrorNumber(error)));
      SystemFixture g;
      g.drives.WriteFile('C', "F.TXT", "x");
      FilesStoppingOnError files(g.disk, g.console);
      // The file does exist, so an answer of "not there" can come only from the error set here.
      g.disk.FailOn(c.op, "", 1, error);
      // When the error ends the run, the look-up does not return and this stays false. The last
      // check therefore holds for both kinds of error.
      bool missing = false;
      auto end = g.Run([&] { missing = c.lookUp(files); });
      const bool absent = error == DosError::kFileNotFound || error == DosError::kPathNotFound;
      EXPECT_EQ(end.has_value(), !absent);
      if (end) {
        EXPECT_EQ(end->exitCode, ErrorNumber(error));
      }
      EXPECT_EQ(missing, absent);
    }
  }
}

struct FailureCase {
  const char* name;
  Op op;
  DosError error;
};

// GoogleTest finds this by its name and prints the case with it instead of dumping the bytes of
// the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds a parameter to the fixture without making the plain FilesTest tests parameterised too.
class FilesFailures : public FilesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FilesFailures, EndTheRunWithTheErrorLine) {
  const FailureCase& c = GetParam();
  // The first call of the chosen operation fails and those before it pass. With Op::kWrite, the
  // source is read and closed and G.TXT is created before the run ends at Write.
  f.disk.FailOn(c.op, "", 1, c.error);
  bool passed = false;  // set when the run goes on behind the failing call
  auto end = f.Run([&] {
    FileHandle in = files.OpenRead("C:\\F.TXT");
    char buffer[4];
    files.ReadLine(in, 255);
    files.Read(in, buffer, sizeof buffer);
    files.Close(in);
    FileHandle out = files.Create("C:\\G.TXT");
    files.Write(out, "x");
    files.Flush(out);
    files.Close(out);
    // Exists and Erase below use the new name, so the rename has to come before them.
    files.Rename("C:\\G.TXT", "C:\\H.TXT");
    files.Exists("C:\\H.TXT");
    files.Erase("C:\\H.TXT");
    passed = true;
  });
  ASSERT_TRUE(end);
  EXPECT_FALSE(passed);
  EXPECT_EQ(end->exitCode, ErrorNumber(c.error));
  char start[32];
  // The number is padded to three digits, which makes the start 21 characters long for any number
  // up to 999.
  std::snprintf(start, sizeof start, "Runtime error %03d at ", ErrorNumber(c.error));
  EXPECT_TRUE(IsErrorLine(end->standardOutput, start)) << end->standardOutput;
}

// Close runs twice in the sequence, and the fault hits the first call, the one for the source
// file. The names become part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryOperation, FilesFailures,
    ::testing::Values(FailureCase{"OpenRead", Op::kOpenRead, DosError::kFileNotFound},
                      FailureCase{"ReadLine", Op::kReadLine, DosError::kAccessDenied},
                      FailureCase{"Read", Op::kRead, DosError::kAccessDenied},
                      FailureCase{"CloseSource", Op::kClose, DosError::kInvalidHandle},
                      FailureCase{"Create", Op::kCreate, DosError::kAccessDenied},
                      FailureCase{"Write", Op::kWrite, DosError::kDiskFull},
                      FailureCase{"Flush", Op::kFlush, DosError::kDiskFull},
                      FailureCase{"Rename", Op::kRename, DosError::kAccessDenied},
                      FailureCase{"Exists", Op::kFind, DosError::kAccessDenied},
                      FailureCase{"Erase", Op::kErase, DosError::kAccessDenied}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(FilesTest, WriteLineFailsOnItsLineEndToo) {
  // The text goes through, the line end does not.
  f.disk.FailOn(Op::kWrite, "", 2, DosError::kDiskFull);
  // WriteLine makes two writes, one for the text and one for CR LF. Checking only the first would
  // let a line without its end pass as written.
  auto end = f.Run([&] {
    FileHandle out = files.Create("C:\\G.TXT");
    files.WriteLine(out, "text");
  });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exitCode, 101);
}

TEST_F(FilesTest, EachCallSiteHasALocationOfItsOwn) {
  // The fault has to last through all the runs below, as each of them opens the file anew.
  f.disk.FailOn(Op::kOpenRead, "", 0, DosError::kFileNotFound);
  auto failAt = [&](int site) {
    auto end = f.Run([&] {
      // The two calls are alike on purpose: the location belongs to the place of the call, so
      // merging them would leave nothing to tell apart.
      if (site == 0) files.OpenRead("C:\\F.TXT");
      if (site == 1) files.OpenRead("C:\\F.TXT");
    });
    // If neither site ended its run, both would give this same text and the comparison for
    // difference would fail.
    return end ? end->standardOutput : std::string("no end");
  };
  std::string first = failAt(0);
  EXPECT_EQ(failAt(0), first);
  EXPECT_NE(failAt(1), first);
  // Only the location differs.
  EXPECT_EQ(failAt(1).substr(0, 21), first.substr(0, 21));
}

}  // namespace
}  // namespace kestrobel::test
