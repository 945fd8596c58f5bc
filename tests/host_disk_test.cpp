// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/host_disk.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drives/folder_volume.h"
#include "support/strace.h"
#include "support/temp_drives.h"

namespace kestrobel::test {
namespace {

// Sizes in the buffering, text-mode and line tests are built from this constant, so that they
// still land on the edge of a buffer load when HostDisk's buffer size changes.
constexpr std::size_t kBuffer = HostDisk::kBufferSize;
// A one-character string rather than a char, because the test tables join it with literals: "AB" +
// kEof + "CD" makes a string, while adding a char to a literal would only move a pointer.
const std::string kEof(1, '\x1a');

/// The raw user.DOSATTRIB value of a host file; nothing when it has none.
std::optional<std::string> RawDosAttrib(const std::filesystem::path& path) {
  // Callers use this for short values. A value longer than the array makes getxattr fail, and the
  // result is then the same as for a file without the attribute.
  char value[256];
  ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  if (n < 0) return std::nullopt;
  // The length comes from the call and not from a NUL, so a stored NUL or binary tail takes part
  // in the comparisons.
  return std::string(value, static_cast<std::size_t>(n));
}

// The write permission of owner, group and others: 0644 gives 0200, 0444 gives 0. A failed stat
// leaves the zeroed struct as it is, so a missing file also gives 0.
mode_t WriteBits(const std::filesystem::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0222;
}

/// The names in a host folder, as stored.
std::set<std::string> HostNames(const std::filesystem::path& folder) {
  // A set makes the comparison independent of the order in which the host lists the folder.
  // Compared with a full expected set, it also shows entries that a call left behind by mistake.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Works on two sides: the tests act through `disk` with DOS paths and look at the outcome through
// `drives` with host names, so that a mistake in the name mapping cannot hide itself.
class HostDiskTest : public ::testing::Test {
 protected:
  /// The whole text of a file, read in one go; the error when a step fails.
  std::string ReadAll(std::string_view path, ReadMode mode = ReadMode::kText) {
    // HostDisk refuses -1 as a handle, so when the open fails the next two steps fail too instead
    // of touching another file. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    FileHandle file = -1;
    EXPECT_EQ(disk.OpenRead(path, mode, file), DosError::kNone) << path;
    // The upper bound for a file read this way. A longer one would be cut here without an error,
    // so a test with more text than this needs a larger buffer or a loop of its own.
    std::string text(4 * kBuffer + 100, '\0');
    std::size_t got = 0;
    EXPECT_EQ(disk.Read(file, text.data(), text.size(), got), DosError::kNone);
    EXPECT_EQ(disk.Close(file), DosError::kNone);
    text.resize(got);
    return text;
  }

  // Returns the error of the first step that fails. The result of Close counts as much as that of
  // Write, because small texts are still in the buffer until then.
  DosError WriteNew(std::string_view path, std::string_view text) {
    FileHandle file = -1;
    if (DosError e = disk.Create(path, file); e != DosError::kNone) return e;
    if (DosError e = disk.Write(file, text); e != DosError::kNone) return e;
    return disk.Close(file);
  }

  // Declared before `disk`, so the folders exist when the volumes are built on them and are still
  // there when the disk is destroyed.
  TempDrives drives{"AC"};
  HostDisk disk{FolderVolumes(drives.Map())};
};

TEST_F(HostDiskTest, FindsNamesWhateverTheirCase) {
  drives.WriteFile('C', "Config.Sys", "FILES=40\r\n");
  drives.WriteFile('C', "windows/Command/attrib.EXE", "MZ");
  for (const char* path : {"C:\\CONFIG.SYS", "c:\\config.sys", "C:\\cOnFiG.sYs"}) {
    EXPECT_EQ(ReadAll(path), "FILES=40\r\n") << path;
  }
  for (const char* path :
       {"C:\\WINDOWS\\COMMAND\\ATTRIB.EXE", "c:\\Windows\\command\\Attrib.exe"}) {
    std::string stored;
    EXPECT_EQ(disk.Find(path, stored), DosError::kNone) << path;
    // Find gives only the last name of the path in its host spelling, without the folders leading
    // to it.
    EXPECT_EQ(stored, "attrib.EXE");
  }
}

TEST_F(HostDiskTest, UpperCaseSpellingWinsOverOthers) {
  drives.WriteFile('C', "readme.txt", "lower");
  drives.WriteFile('C', "README.TXT", "upper");
  drives.WriteFile('C', "ReadMe.txt", "mixed");
  // The path asked for is spelled exactly like readme.txt, and README.TXT is still the one opened:
  // the spelling in the request plays no part in the choice.
  EXPECT_EQ(ReadAll("C:\\readme.txt"), "upper");
}

TEST_F(HostDiskTest, CreatesNewNamesInUpperCase) {
  drives.WriteFile('C', "windows/win.com", "MZ");
  ASSERT_EQ(WriteNew("c:\\windows\\new.sys", "x"), DosError::kNone);
  // The new name is cut to eight and three characters and put in upper case: LongFileName becomes
  // LONGFILE and Text becomes TEX.
  ASSERT_EQ(WriteNew("C:\\LongFileName.Text", "y"), DosError::kNone);
  // The existing folder keeps its lower-case name and win.com is left alone; upper case is applied
  // just to the name that is created.
  EXPECT_EQ(HostNames(drives.Path('C', "windows")), (std::set<std::string>{"NEW.SYS", "win.com"}));
  EXPECT_EQ(HostNames(drives.Root('C')), (std::set<std::string>{"LONGFILE.TEX", "windows"}));
}

TEST_F(HostDiskTest, NamesFoundFromAListingFollowTheVolumesOwnChanges) {
  // Lower-case names, so that every look-up goes by the folder's listing,
  // read at the first one and kept for the rest of the run.
  drives.WriteFile('C', "config.sys", "FILES=40\r\n");
  drives.WriteFile('C', "autoexec.bat", "@ECHO OFF\r\n");
  drives.WriteFile('C', "msdos.sys", "old");
  drives.WriteFile('C', "msdos.new", "new");
  drives.WriteFile('C', "windows/win.ini", "[windows]\r\n");
  // Folds the outcome of a look-up into one string, either the stored name or "error" with its
  // number, so that one comparison covers both and a failure prints what happened instead.
  auto stored = [&](const char* path) {
    std::string name;
    DosError e = disk.Find(path, name);
    return e == DosError::kNone ? name : "error " + std::to_string(ErrorNumber(e));
  };
  const std::string notFound = "error " + std::to_string(ErrorNumber(DosError::kFileNotFound));
  // These first two look-ups make the volume read the listings of the root and of WINDOWS. Without
  // them the changes below would come before any listing is kept, and a stale one could not show.
  ASSERT_EQ(stored("C:\\CONFIG.SYS"), "config.sys");
  ASSERT_EQ(stored("C:\\WINDOWS\\WIN.INI"), "win.ini");

  ASSERT_EQ(disk.Erase("C:\\CONFIG.SYS"), DosError::kNone);
  EXPECT_EQ(stored("C:\\CONFIG.SYS"), notFound);
  ASSERT_EQ(WriteNew("C:\\CONFIG.SYS", "new"), DosError::kNone);
  // The file erased was config.sys, but the new one is a new file and gets the DOS spelling. The
  // old spelling must not come back from the listing.
  EXPECT_EQ(stored("C:\\CONFIG.SYS"), "CONFIG.SYS");

  // Away to another folder and back: the host spelling comes back with it.
  ASSERT_EQ(disk.Rename("C:\\AUTOEXEC.BAT", "C:\\WINDOWS\\AUTOEXEC.OLD"), DosError::kNone);
  EXPECT_EQ(stored("C:\\AUTOEXEC.BAT"), notFound);
  // The name is new in WINDOWS, so it is in upper case there, although the file came from a
  // lower-case one.
  EXPECT_EQ(stored("C:\\WINDOWS\\AUTOEXEC.OLD"), "AUTOEXEC.OLD");
  ASSERT_EQ(disk.Rename("C:\\WINDOWS\\AUTOEXEC.OLD", "C:\\AUTOEXEC.BAT"), DosError::kNone);
  EXPECT_EQ(stored("C:\\AUTOEXEC.BAT"), "autoexec.bat");
  EXPECT_EQ(stored("C:\\WINDOWS\\AUTOEXEC.OLD"), notFound);
  EXPECT_EQ(ReadAll("C:\\AUTOEXEC.BAT"), "@ECHO OFF\r\n");

  ASSERT_EQ(disk.Replace("C:\\MSDOS.NEW", "C:\\MSDOS.SYS"), DosError::kNone);
  EXPECT_EQ(stored("C:\\MSDOS.NEW"), notFound);
  EXPECT_EQ(ReadAll("C:\\MSDOS.SYS"), "new");
  // Replace puts the content of the source under the target's existing name, so the host spelling
  // is that of the old msdos.sys.
  EXPECT_EQ(stored("C:\\MSDOS.SYS"), "msdos.sys");
  EXPECT_EQ(HostNames(drives.Root('C')),
            (std::set<std::string>{"CONFIG.SYS", "autoexec.bat", "msdos.sys", "windows"}));
}

TEST_F(HostDiskTest, EmptyingKeepsTheStoredName) {
  drives.WriteFile('C', "Config.Sys", "FILES=40\r\n");
  ASSERT_EQ(WriteNew("C:\\CONFIG.SYS", "new"), DosError::kNone);
  EXPECT_EQ(HostNames(drives.Root('C')), std::set<std::string>{"Config.Sys"});
  // The new text is shorter than the old one on purpose. Overwriting without emptying would leave
  // "newES=40" and its line end here.
  EXPECT_EQ(drives.ReadFile('C', "Config.Sys"), "new");
}

TEST_F(HostDiskTest, TrailingBlanksAreNotPartOfTheName) {
  drives.WriteFile('C', "WINDOWS/COMMAND/ATTRIB.EXE", "MZ");
  std::string stored;
  EXPECT_EQ(disk.Find("C:\\WINDOWS\\COMMAND\\Attrib.exe ", stored), DosError::kNone);
  // Blanks at the end are dropped when creating too, or the host would get a name that later
  // look-ups without the blanks could not match.
  ASSERT_EQ(WriteNew("C:\\NEW.SYS   ", "x"), DosError::kNone);
  EXPECT_TRUE(drives.Exists('C', "NEW.SYS"));
}

TEST_F(HostDiskTest, DotDotNeverLeavesTheRoot) {
  // The folder above C:'s root holds a file of its own.
  { std::ofstream(drives.Base() / "SECRET.TXT") << "host"; }
  drives.WriteFile('C', "ROOT.TXT", "root");
  FileHandle file = -1;
  EXPECT_EQ(disk.OpenRead("C:\\..\\SECRET.TXT", ReadMode::kText, file), DosError::kFileNotFound);
  // The first two ".." stay at the root. WINDOWS does not exist in this test, so the ".." behind
  // it must cancel the name in the path itself, without looking for the folder on the host.
  EXPECT_EQ(ReadAll("C:\\..\\..\\WINDOWS\\..\\ROOT.TXT"), "root");
  // The ".." is dropped rather than refused, so the file is created in the root of C: and not in
  // the folder above it, which the two checks below tell apart.
  ASSERT_EQ(WriteNew("C:\\..\\OUT.TXT", "x"), DosError::kNone);
  EXPECT_TRUE(drives.Exists('C', "OUT.TXT"));
  EXPECT_FALSE(std::filesystem::exists(drives.Base() / "OUT.TXT"));
}

TEST_F(HostDiskTest, HostEntriesDosCannotNameStayInvisible) {
  { std::ofstream(drives.Base() / "SECRET.TXT") << "host"; }
  drives.WriteFile('C', "longfilename.txt", "long");
  std::filesystem::create_symlink(drives.Base() / "SECRET.TXT", drives.Path('C', "LINK.TXT"));
  FileHandle file = -1;
  // LONGFILE.TXT is what the long name would be when cut to DOS length. The long file must not
  // answer to it: names are cut when a file is created, not when host entries are matched.
  EXPECT_EQ(disk.OpenRead("C:\\LONGFILE.TXT", ReadMode::kText, file), DosError::kFileNotFound);
  EXPECT_EQ(disk.OpenRead("C:\\LINK.TXT", ReadMode::kText, file), DosError::kFileNotFound);
  // The link's name is taken on the host: creating refuses rather than
  // writing through it.
  EXPECT_EQ(disk.Create("C:\\LINK.TXT", file), DosError::kAccessDenied);
  EXPECT_EQ(disk.Erase("C:\\LINK.TXT"), DosError::kFileNotFound);
  // Read from the file itself and not through the link, to show that neither Create nor Erase
  // reached the target.
  std::ifstream secret(drives.Base() / "SECRET.TXT");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "host");
}

// Lets one table drive four different calls, so that the same kind of bad path can be checked for
// each with its own expected error.
enum class PathOp { kOpenRead, kCreate, kErase, kGetAttributes };

struct PathErrorCase {
  const char* name;
  PathOp op;
  const char* path;
  DosError error;
};

// Without this, the test framework would print the bytes of the struct in its messages instead of
// the row's name.
void PrintTo(const PathErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class HostDiskPathErrors : public HostDiskTest,
                           public ::testing::WithParamInterface<PathErrorCase> {};

// The root gets one file and one folder that is not empty, which gives the rows something to hit:
// a file used as a folder, a folder used as a file, and names missing in either place.
TEST_P(HostDiskPathErrors, AreReportedAndChangeNothing) {
  const PathErrorCase& c = GetParam();
  drives.WriteFile('C', "ROOT.TXT", "root");
  drives.WriteFile('C', "WINDOWS/WIN.COM", "MZ");
  FileHandle file = -1;
  std::uint8_t attributes = 0;
  DosError e = DosError::kNone;
  switch (c.op) {
    case PathOp::kOpenRead:
      e = disk.OpenRead(c.path, ReadMode::kText, file);
      break;
    case PathOp::kCreate:
      e = disk.Create(c.path, file);
      break;
    case PathOp::kErase:
      e = disk.Erase(c.path);
      break;
    case PathOp::kGetAttributes:
      e = disk.GetAttributes(c.path, attributes);
      break;
  }
  EXPECT_EQ(e, c.error);
  // A refused Create must not leave an empty file or a folder made on the way, and a refused Erase
  // must not remove WINDOWS. Comparing the whole listing covers both.
  EXPECT_EQ(HostNames(drives.Root('C')), (std::set<std::string>{"ROOT.TXT", "WINDOWS"}));
  EXPECT_EQ(drives.ReadFile('C', "ROOT.TXT"), "root");
}

// The rows follow one rule: a drive or folder missing on the way is kPathNotFound, as is a path
// without a last name; a missing last name is kFileNotFound; a last name that is a folder is
// kAccessDenied. The function at the end gives each test its row's name, so the names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HostDiskPathErrors,
    ::testing::Values(
        PathErrorCase{"UnmappedDriveOpen", PathOp::kOpenRead, "Q:\\ROOT.TXT",
                      DosError::kPathNotFound},
        PathErrorCase{"UnmappedDriveCreate", PathOp::kCreate, "Q:\\NEW.TXT",
                      DosError::kPathNotFound},
        PathErrorCase{"UnmappedDriveErase", PathOp::kErase, "Q:\\ROOT.TXT",
                      DosError::kPathNotFound},
        PathErrorCase{"NoDriveLetter", PathOp::kOpenRead, "\\ROOT.TXT", DosError::kPathNotFound},
        PathErrorCase{"MissingFolderOpen", PathOp::kOpenRead, "C:\\NOWHERE\\ROOT.TXT",
                      DosError::kPathNotFound},
        PathErrorCase{"MissingFolderCreate", PathOp::kCreate, "C:\\NOWHERE\\NEW.TXT",
                      DosError::kPathNotFound},
        PathErrorCase{"FileOnTheWay", PathOp::kCreate, "C:\\ROOT.TXT\\NEW.TXT",
                      DosError::kPathNotFound},
        PathErrorCase{"MissingFileOpen", PathOp::kOpenRead, "C:\\MISSING.TXT",
                      DosError::kFileNotFound},
        PathErrorCase{"MissingFileErase", PathOp::kErase, "C:\\WINDOWS\\MISSING.TXT",
                      DosError::kFileNotFound},
        PathErrorCase{"MissingFileAttributes", PathOp::kGetAttributes, "C:\\MISSING.TXT",
                      DosError::kFileNotFound},
        PathErrorCase{"FolderOpened", PathOp::kOpenRead, "C:\\WINDOWS", DosError::kAccessDenied},
        PathErrorCase{"FolderCreated", PathOp::kCreate, "C:\\WINDOWS", DosError::kAccessDenied},
        PathErrorCase{"FolderErased", PathOp::kErase, "C:\\WINDOWS", DosError::kAccessDenied},
        PathErrorCase{"NoNameCreated", PathOp::kCreate, "C:\\", DosError::kPathNotFound}),
    [](const ::testing::TestParamInfo<PathErrorCase>& info) { return info.param.name; });

TEST(HostDisk, DriveWhoseFolderIsGoneHasNoPaths) {
  TempDrives drives("C");
  // D: is mapped, unlike the drives without a mapping in the table above, but its folder does not
  // exist. That must give the same error as an unmapped letter.
  HostDisk disk(FolderVolumes({{'C', drives.Root('C')}, {'D', drives.Base() / "gone"}}));
  FileHandle file = -1;
  EXPECT_EQ(disk.OpenRead("D:\\X.TXT", ReadMode::kText, file), DosError::kPathNotFound);
  EXPECT_EQ(disk.Create("d:\\X.TXT", file), DosError::kPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(drives.Base() / "gone"));
  // Drives lists what is mapped, whether or not the folder behind it exists.
  EXPECT_EQ(disk.Drives(), "CD");
}

// Read-only either way DOS programs and host programs mark it.
enum class ReadOnlyBy { kDosAttrib, kWriteBits };

class HostDiskReadOnly : public HostDiskTest, public ::testing::WithParamInterface<ReadOnlyBy> {
 protected:
  // Runs before each test and marks the same file in one of the two ways, so the tests below
  // require the same behaviour from both marks.
  void SetUp() override {
    drives.WriteFile('C', "MSDOS.SYS", "BootGUI=1\r\n");
    auto path = drives.Path('C', "MSDOS.SYS");
    if (GetParam() == ReadOnlyBy::kDosAttrib) {
      // 0x7 is read-only, hidden and system together. The length 3 stores the text without a
      // terminating NUL.
      ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", "0x7", 3, 0), 0);
    } else {
      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    }
  }
};

TEST_P(HostDiskReadOnly, FileCannotBeEmptiedOrErased) {
  FileHandle file = -1;
  EXPECT_EQ(disk.Create("C:\\MSDOS.SYS", file), DosError::kAccessDenied);
  // On the host, removing a file depends on the permissions of its folder, not on those of the
  // file. The refusal therefore has to come from the disk's own check of the attributes.
  EXPECT_EQ(disk.Erase("C:\\msdos.sys"), DosError::kAccessDenied);
  EXPECT_EQ(drives.ReadFile('C', "MSDOS.SYS"), "BootGUI=1\r\n");
  // Reading it is allowed.
  EXPECT_EQ(ReadAll("C:\\MSDOS.SYS"), "BootGUI=1\r\n");
  std::uint8_t attributes = 0;
  ASSERT_EQ(disk.GetAttributes("C:\\MSDOS.SYS", attributes), DosError::kNone);
  EXPECT_NE(attributes & kAttrReadOnly, 0);
}

TEST_P(HostDiskReadOnly, ClearingReadOnlyAllowsErasing) {
  // Setting 0 has to undo both marks: the stored attribute and the missing write bits. If either
  // stayed, Erase would still be refused.
  ASSERT_EQ(disk.SetAttributes("C:\\MSDOS.SYS", 0), DosError::kNone);
  EXPECT_NE(WriteBits(drives.Path('C', "MSDOS.SYS")), 0u);
  EXPECT_EQ(disk.Erase("C:\\MSDOS.SYS"), DosError::kNone);
  EXPECT_FALSE(drives.Exists('C', "MSDOS.SYS"));
}

TEST_P(HostDiskReadOnly, FileIsRenamedKeepingItsAttributes) {
  std::uint8_t before = 0;
  ASSERT_EQ(disk.GetAttributes("C:\\MSDOS.SYS", before), DosError::kNone);
  // The raw state is kept besides the DOS attributes, because two different host states can give
  // the same ones. With the write bits as the mark there is no raw value, and renaming must not
  // create one.
  auto rawBefore = RawDosAttrib(drives.Path('C', "MSDOS.SYS"));
  mode_t bitsBefore = WriteBits(drives.Path('C', "MSDOS.SYS"));

  ASSERT_EQ(disk.Rename("C:\\MSDOS.SYS", "C:\\msdos.$$1"), DosError::kNone);

  EXPECT_EQ(HostNames(drives.Root('C')), std::set<std::string>{"MSDOS.$$1"});
  std::uint8_t after = 0;
  ASSERT_EQ(disk.GetAttributes("C:\\MSDOS.$$1", after), DosError::kNone);
  EXPECT_EQ(after, before);
  EXPECT_EQ(RawDosAttrib(drives.Path('C', "MSDOS.$$1")), rawBefore);
  EXPECT_EQ(WriteBits(drives.Path('C', "MSDOS.$$1")), bitsBefore);
  EXPECT_EQ(drives.ReadFile('C', "MSDOS.$$1"), "BootGUI=1\r\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, HostDiskReadOnly,
                         ::testing::Values(ReadOnlyBy::kDosAttrib, ReadOnlyBy::kWriteBits),
                         [](const ::testing::TestParamInfo<ReadOnlyBy>& info) {
                           return info.param == ReadOnlyBy::kDosAttrib ? "DosAttrib" : "WriteBits";
                         });

TEST_F(HostDiskTest, EmptyingTakesTheOtherAttributesAway) {
  // Read-only is left out of the three attributes, since with it Create would be refused before it
  // could take the others away.
  drives.WriteFile('C', "CONFIG.SYS", "old", kAttrHidden | kAttrSystem | kAttrArchive);
  ASSERT_EQ(WriteNew("C:\\CONFIG.SYS", "new"), DosError::kNone);
  // Starts at 0xFF so that a call which reports success without setting the value is not mistaken
  // for one that found no attributes. Several tests below do the same.
  std::uint8_t attributes = 0xFF;
  ASSERT_EQ(disk.GetAttributes("C:\\CONFIG.SYS", attributes), DosError::kNone);
  EXPECT_EQ(attributes, 0);
  // With no attributes left the extended attribute is removed, not stored as a zero.
  EXPECT_EQ(RawDosAttrib(drives.Path('C', "CONFIG.SYS")), std::nullopt);
  EXPECT_EQ(drives.ReadFile('C', "CONFIG.SYS"), "new");
}

TEST_F(HostDiskTest, RenameNeverReplaces) {
  drives.WriteFile('C', "A.TXT", "a");
  drives.WriteFile('C', "b.txt", "b");
  // B.TXT does not exist in this spelling, but b.txt is the same DOS name, so the target counts as
  // taken. A plain host rename would have made a second file next to it.
  EXPECT_EQ(disk.Rename("C:\\A.TXT", "C:\\B.TXT"), DosError::kAccessDenied);
  // The same file under another spelling exists as well.
  EXPECT_EQ(disk.Rename("C:\\A.TXT", "C:\\a.txt"), DosError::kAccessDenied);
  EXPECT_EQ(drives.ReadFile('C', "A.TXT"), "a");
  EXPECT_EQ(drives.ReadFile('C', "b.txt"), "b");
  EXPECT_EQ(HostNames(drives.Root('C')), (std::set<std::string>{"A.TXT", "b.txt"}));
}

TEST_F(HostDiskTest, RenameErrors) {
  drives.WriteFile('C', "A.TXT", "a");
  drives.WriteFile('C', "WINDOWS/WIN.COM", "MZ");
  struct Row {
    const char* from;
    const char* to;
    DosError error;
  };
  // A: is a mapped drive, so the second row is about two different drives and not about a missing
  // one. When both paths are on the unmapped Q:, the missing drive is what is reported.
  for (const Row& row : {Row{"C:\\MISSING.TXT", "C:\\B.TXT", DosError::kFileNotFound},
                         Row{"C:\\A.TXT", "A:\\B.TXT", DosError::kNotSameDevice},
                         Row{"C:\\A.TXT", "C:\\NOWHERE\\B.TXT", DosError::kPathNotFound},
                         Row{"Q:\\A.TXT", "Q:\\B.TXT", DosError::kPathNotFound},
                         Row{"C:\\WINDOWS", "C:\\WIN95", DosError::kAccessDenied}}) {
    EXPECT_EQ(disk.Rename(row.from, row.to), row.error) << row.from << " to " << row.to;
  }
  // All five refusals ran against the same folders, so one look at the end shows that none of them
  // moved or created anything.
  EXPECT_EQ(HostNames(drives.Root('C')), (std::set<std::string>{"A.TXT", "WINDOWS"}));
  EXPECT_TRUE(HostNames(drives.Root('A')).empty());
  // Within the drive a file may go to another folder.
  ASSERT_EQ(disk.Rename("C:\\A.TXT", "C:\\windows\\a.txt"), DosError::kNone);
  // The target was given in lower case, and the file has the upper-case name of a new DOS file in
  // its new folder.
  EXPECT_EQ(drives.ReadFile('C', "WINDOWS/A.TXT"), "a");
}

TEST_F(HostDiskTest, AttributesAreStoredAsHexInTheExtendedAttribute) {
  struct Row {
    std::uint8_t attributes;
    std::optional<std::string> raw;
    bool writable;
  };
  drives.WriteFile('C', "F.TXT", "f");
  auto path = drives.Path('C', "F.TXT");
  // The rows run on one file, so each one also has to undo the one before: after 0x07 the write
  // bits must come back for 0x20, and 0x00 must remove the value stored for 0x21. Only the values
  // with bit 0x01 set take the write bits away.
  for (const Row& row : {Row{0x07, "0x7", false}, Row{0x20, "0x20", true}, Row{0x02, "0x2", true},
                         Row{0x21, "0x21", false}, Row{0x00, std::nullopt, true}}) {
    SCOPED_TRACE(int(row.attributes));
    ASSERT_EQ(disk.SetAttributes("C:\\F.TXT", row.attributes), DosError::kNone);
    EXPECT_EQ(RawDosAttrib(path), row.raw);
    EXPECT_EQ(WriteBits(path) != 0, row.writable);
    std::uint8_t read = 0xFF;
    ASSERT_EQ(disk.GetAttributes("C:\\F.TXT", read), DosError::kNone);
    EXPECT_EQ(read, row.attributes);
  }
}

TEST_F(HostDiskTest, ReadsAttributesOtherProgramsStored) {
  struct Row {
    const char* name;
    std::string raw;
    mode_t mode;
    std::uint8_t attributes;
  };
  // Strings holding a NUL need their length given, or they would end at the NUL: "0x20\0" with 5
  // keeps it. The sizes past 256 and 2000 bytes call for a reader that copes with values of
  // different lengths. In the last row the stored 0x02 and the missing write bits combine to 0x03.
  const Row rows[] = {
      {"plain", "0x7", 0644, 0x07},
      {"capital X and digits", "0X21", 0644, 0x21},
      {"with its NUL", std::string("0x20\0", 5), 0644, 0x20},
      // A longer blob: the hex text, its NUL, then binary data of its own.
      {"blob", std::string("0x22\0", 5) + std::string(200, '\x03'), 0644, 0x22},
      // Longer than any fixed buffer would hold.
      {"blob past 256 bytes", std::string("0x7\0", 4) + std::string(400, '\x05'), 0644, 0x07},
      {"blob of 2000 bytes", std::string("0x21\0", 5) + std::string(1995, 'b'), 0644, 0x21},
      {"not hex", "junk", 0644, 0x00},
      {"no digits", "0x", 0644, 0x00},
      {"no prefix", "7", 0644, 0x00},
      {"host read-only", "0x2", 0444, 0x03},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    drives.WriteFile('C', "F.TXT", "f");
    auto path = drives.Path('C', "F.TXT");
    // Done before the chmod, because writing a user attribute needs write permission on the file,
    // which the 0444 row then takes away.
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", row.raw.data(), row.raw.size(), 0), 0);
    ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
    std::uint8_t attributes = 0xFF;
    ASSERT_EQ(disk.GetAttributes("C:\\F.TXT", attributes), DosError::kNone);
    EXPECT_EQ(attributes, row.attributes);
    // Each row starts from a new file, so that neither the mode nor the attribute of the previous
    // row can carry over.
    std::filesystem::remove(path);
  }
}

TEST_F(HostDiskTest, FoldersCarryTheDirectoryBit) {
  drives.WriteFile('C', "WINDOWS/WIN.COM", "MZ");
  std::uint8_t attributes = 0;
  ASSERT_EQ(disk.GetAttributes("C:\\WINDOWS", attributes), DosError::kNone);
  // The directory bit comes from the entry being a folder; nothing was stored for it here.
  EXPECT_EQ(attributes, 0x10);
  // The directory bit is accepted for a folder, so attributes that were read can be written back
  // with one bit added. The same bit for a file is refused, as the last line checks.
  ASSERT_EQ(disk.SetAttributes("C:\\WINDOWS", 0x10 | kAttrHidden), DosError::kNone);
  ASSERT_EQ(disk.GetAttributes("C:\\WINDOWS", attributes), DosError::kNone);
  EXPECT_EQ(attributes, 0x10 | kAttrHidden);
  EXPECT_EQ(disk.SetAttributes("C:\\WINDOWS\\WIN.COM", 0x10), DosError::kAccessDenied);
}

TEST_F(HostDiskTest, NewFilesHaveNoAttributes) {
  ASSERT_EQ(WriteNew("C:\\NEW.SYS", "x"), DosError::kNone);
  // A new file gets no archive bit either, and nothing is stored on the host for it.
  EXPECT_EQ(RawDosAttrib(drives.Path('C', "NEW.SYS")), std::nullopt);
  std::uint8_t attributes = 0xFF;
  ASSERT_EQ(disk.GetAttributes("C:\\NEW.SYS", attributes), DosError::kNone);
  EXPECT_EQ(attributes, 0);
}

// `content` is what is stored on the host and what binary mode must give back in full; `text` is
// the part before the first Ctrl-Z.
struct TextCase {
  const char* name;
  std::string content;
  std::string text;  // what text mode gives
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class HostDiskTextMode : public HostDiskTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(HostDiskTextMode, EndsAtTheFirstCtrlZ) {
  const TextCase& c = GetParam();
  drives.WriteFile('C', "F.TXT", c.content);
  std::string text = ReadAll("C:\\F.TXT");
  // The sizes are compared first and give a readable message. The strings are compared inside
  // EXPECT_TRUE, so that a failure does not print several buffer loads of text.
  EXPECT_EQ(text.size(), c.text.size());
  EXPECT_TRUE(text == c.text);
  EXPECT_TRUE(ReadAll("C:\\F.TXT", ReadMode::kBinary) == c.content);

  // Character by character gives the same.
  FileHandle file = -1;
  ASSERT_EQ(disk.OpenRead("C:\\F.TXT", ReadMode::kText, file), DosError::kNone);
  std::string byChars;
  for (;;) {
    char ch = 0;
    std::size_t got = 0;
    ASSERT_EQ(disk.Read(file, &ch, 1, got), DosError::kNone);
    // The end of the text is no error: Read succeeds and gives no characters.
    if (got == 0) break;
    byChars += ch;
  }
  EXPECT_TRUE(byChars == c.text);
  // The end must hold once it is reached. In the rows with text behind the Ctrl-Z, a line read now
  // must not pick it up. "unset" shows whether the call wrote to the string at all.
  std::string line = "unset";
  ASSERT_EQ(disk.ReadLine(file, 255, line), DosError::kNone);
  EXPECT_EQ(line, "");
  EXPECT_EQ(disk.Close(file), DosError::kNone);
}

// HighBytesPass has the two neighbours of 0x1A and bytes above 0x7F, which a wrong range or a
// signed comparison could take for the end. AtTheBufferEdge fills one buffer load exactly, so its
// Ctrl-Z is the first byte of the next; in BeyondTheBuffer it is the sixth byte there.
INSTANTIATE_TEST_SUITE_P(
    Table, HostDiskTextMode,
    ::testing::Values(TextCase{"NoCtrlZ", "FILES=40\r\n", "FILES=40\r\n"},
                      TextCase{"InTheMiddle", "AB" + kEof + "CD" + kEof, "AB"},
                      TextCase{"First", kEof + "CD", ""}, TextCase{"Empty", "", ""},
                      TextCase{"HighBytesPass", "\x80\xff\x1b\x19\x1b", "\x80\xff\x1b\x19\x1b"},
                      // Behind the first buffer load, and right at its edge.
                      TextCase{"BeyondTheBuffer", std::string(kBuffer + 5, 'x') + kEof + "y",
                               std::string(kBuffer + 5, 'x')},
                      TextCase{"AtTheBufferEdge", std::string(kBuffer, 'x') + kEof + "y",
                               std::string(kBuffer, 'x')}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST_F(HostDiskTest, ReadsMixingSizesGiveTheFileInOrder) {
  std::string content;
  // The letters run through the alphabet over and over, so a piece that is lost, doubled or out of
  // order shifts what follows and shows up in the comparison.
  for (std::size_t i = 0; content.size() < 3 * kBuffer + 17; ++i) content += char('a' + i % 26);
  drives.WriteFile('C', "F.TXT", content);
  FileHandle file = -1;
  ASSERT_EQ(disk.OpenRead("C:\\F.TXT", ReadMode::kBinary, file), DosError::kNone);
  std::string read;
  std::vector<char> chunk(kBuffer + 3);
  for (int step = 0;; ++step) {
    std::size_t got = 0;
    // A single character, a small piece, a piece larger than the buffer.
    std::size_t size = step % 3 == 0 ? 1 : step % 3 == 1 ? 100 : chunk.size();
    ASSERT_EQ(disk.Read(file, chunk.data(), size, got), DosError::kNone);
    if (got == 0) break;
    read.append(chunk.data(), got);
  }
  EXPECT_EQ(read.size(), content.size());
  EXPECT_TRUE(read == content);
  EXPECT_EQ(disk.Close(file), DosError::kNone);
}

TEST_F(HostDiskTest, OpeningAgainStartsFromTheBeginning) {
  drives.WriteFile('C', "F.TXT", "abc");
  FileHandle first = -1, second = -1;
  ASSERT_EQ(disk.OpenRead("C:\\F.TXT", ReadMode::kText, first), DosError::kNone);
  char c = 0;
  std::size_t got = 0;
  ASSERT_EQ(disk.Read(first, &c, 1, got), DosError::kNone);
  ASSERT_EQ(disk.Read(first, &c, 1, got), DosError::kNone);
  // The second open comes while the first handle stands behind "ab". Each handle has a position of
  // its own: the new one gives 'a', and the old one then goes on with 'c'.
  ASSERT_EQ(disk.OpenRead("C:\\F.TXT", ReadMode::kText, second), DosError::kNone);
  ASSERT_EQ(disk.Read(second, &c, 1, got), DosError::kNone);
  EXPECT_EQ(c, 'a');
  ASSERT_EQ(disk.Read(first, &c, 1, got), DosError::kNone);
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(disk.Close(first), DosError::kNone);
  EXPECT_EQ(disk.Close(second), DosError::kNone);
}

// `max` is the most characters a line may give. The rest of a longer line is dropped and does not
// turn up as the next one.
struct LineCase {
  const char* name;
  std::string content;
  std::size_t max;
  std::vector<std::string> lines;  // then empty lines for ever
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class HostDiskReadLine : public HostDiskTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(HostDiskReadLine, SplitsAtCrWithItsLf) {
  const LineCase& c = GetParam();
  drives.WriteFile('C', "F.TXT", c.content);
  FileHandle file = -1;
  ASSERT_EQ(disk.OpenRead("C:\\F.TXT", ReadMode::kText, file), DosError::kNone);
  // Two more reads than there are lines: past the end, ReadLine must go on succeeding with an
  // empty line. A blank line and the end of the text therefore look the same to the caller.
  for (std::size_t i = 0; i < c.lines.size() + 2; ++i) {
    std::string line = "unset";
    ASSERT_EQ(disk.ReadLine(file, c.max, line), DosError::kNone);
    std::string expected = i < c.lines.size() ? c.lines[i] : "";
    EXPECT_EQ(line.size(), expected.size()) << "line " << i;
    EXPECT_TRUE(line == expected) << "line " << i;
  }
  EXPECT_EQ(disk.Close(file), DosError::kNone);
}

// In "a\r\rb" the first CR ends "a" and the second ends an empty line, as no LF follows the first.
// In ExactlyMax the CR and LF behind "abc" must be consumed although the line is already full, or
// an empty line would come next. In CrLfAcrossTheBuffer the CR is at index kBuffer - 1, and the LF
// must still be taken with it after the next load.
INSTANTIATE_TEST_SUITE_P(
    Table, HostDiskReadLine,
    ::testing::Values(LineCase{"CrLf", "ab\r\ncd\r\n", 255, {"ab", "cd"}},
                      LineCase{"LastLineUnended", "ab\r\ncd", 255, {"ab", "cd"}},
                      LineCase{"LfAloneIsACharacter", "ab\ncd\r\n", 255, {"ab\ncd"}},
                      LineCase{"LfBeforeCr", "a\n\r\nb", 255, {"a\n", "b"}},
                      LineCase{"CrAloneEndsALine", "a\r\rb\r\n", 255, {"a", "", "b"}},
                      LineCase{"CrCrLf", "a\r\r\nb", 255, {"a", "", "b"}},
                      LineCase{"RestOfALongLineSkipped", "abcdef\r\nxy\r\n", 3, {"abc", "xy"}},
                      LineCase{"ExactlyMax", "abc\r\nxy", 3, {"abc", "xy"}},
                      LineCase{"CtrlZEndsTheText", "ab" + kEof + "\r\ncd\r\n", 255, {"ab"}},
                      LineCase{"Empty", "", 255, {}},
                      // The CR is the last byte of one buffer load, its LF the first of the next.
                      LineCase{"CrLfAcrossTheBuffer",
                               std::string(kBuffer - 1, 'x') + "\r\nnext",
                               73,
                               {std::string(73, 'x'), "next"}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST_F(HostDiskTest, HandlesThatAreNotOpen) {
  drives.WriteFile('C', "F.TXT", "abc");
  // Its number was valid until the Close, so it shows that closing really gives the handle up. The
  // other numbers in the loop lie outside the range or were not opened here.
  FileHandle closed = -1;
  ASSERT_EQ(disk.OpenRead("C:\\F.TXT", ReadMode::kText, closed), DosError::kNone);
  ASSERT_EQ(disk.Close(closed), DosError::kNone);
  for (FileHandle handle :
       {closed, FileHandle{-1}, FileHandle{0}, FileHandle{4}, FileHandle{999}}) {
    SCOPED_TRACE(handle);
    char buffer[4];
    std::size_t got = 0;
    std::string line;
    EXPECT_EQ(disk.Read(handle, buffer, sizeof buffer, got), DosError::kFileNotOpen);
    EXPECT_EQ(disk.ReadLine(handle, 255, line), DosError::kFileNotOpen);
    EXPECT_EQ(disk.Write(handle, "x"), DosError::kFileNotOpen);
    EXPECT_EQ(disk.Flush(handle), DosError::kFileNotOpen);
    EXPECT_EQ(disk.Close(handle), DosError::kFileNotOpen);
  }
}

TEST_F(HostDiskTest, ReadingAndWritingTheWrongWay) {
  drives.WriteFile('C', "F.TXT", "abc");
  FileHandle in = -1, out = -1;
  ASSERT_EQ(disk.OpenRead("C:\\F.TXT", ReadMode::kText, in), DosError::kNone);
  ASSERT_EQ(disk.Create("C:\\G.TXT", out), DosError::kNone);
  char buffer[4];
  std::size_t got = 0;
  std::string line;
  // A handle open the other way has errors of its own, different from the one for a handle that is
  // not open. Both input calls and both output calls are tried.
  EXPECT_EQ(disk.Read(out, buffer, sizeof buffer, got), DosError::kNotOpenForInput);
  EXPECT_EQ(disk.ReadLine(out, 255, line), DosError::kNotOpenForInput);
  EXPECT_EQ(disk.Write(in, "x"), DosError::kNotOpenForOutput);
  EXPECT_EQ(disk.Flush(in), DosError::kNotOpenForOutput);
  // The misuse changed neither file.
  EXPECT_EQ(disk.Close(in), DosError::kNone);
  EXPECT_EQ(disk.Close(out), DosError::kNone);
  EXPECT_EQ(drives.ReadFile('C', "F.TXT"), "abc");
  EXPECT_EQ(drives.ReadFile('C', "G.TXT"), "");
}

TEST_F(HostDiskTest, TooManyOpenFiles) {
  drives.WriteFile('C', "F.TXT", "abc");
  drives.WriteFile('C', "KEEP.TXT", "keep");
  std::vector<FileHandle> handles;
  // Opens the same file again and again: the limit counts handles, not files.
  for (int i = 0; i < HostDisk::kMaxOpenFiles; ++i) {
    FileHandle file = -1;
    ASSERT_EQ(disk.OpenRead("C:\\F.TXT", ReadMode::kText, file), DosError::kNone);
    handles.push_back(file);
  }
  // Putting the handles in a set drops equal ones, so equal sizes mean that no number was given
  // out twice.
  EXPECT_EQ(std::set<FileHandle>(handles.begin(), handles.end()).size(), handles.size());
  FileHandle file = -1;
  EXPECT_EQ(disk.OpenRead("C:\\F.TXT", ReadMode::kText, file), DosError::kTooManyOpenFiles);
  // Creating an existing file empties it. The free handle must therefore be looked for first, or
  // the refusal would already have cost the content of KEEP.TXT.
  EXPECT_EQ(disk.Create("C:\\KEEP.TXT", file), DosError::kTooManyOpenFiles);
  EXPECT_EQ(disk.Create("C:\\NEW.TXT", file), DosError::kTooManyOpenFiles);
  EXPECT_EQ(drives.ReadFile('C', "KEEP.TXT"), "keep");
  EXPECT_FALSE(drives.Exists('C', "NEW.TXT"));
  // A closed handle is free again.
  ASSERT_EQ(disk.Close(handles.back()), DosError::kNone);
  EXPECT_EQ(disk.OpenRead("C:\\F.TXT", ReadMode::kText, file), DosError::kNone);
}

/// Counts the calls that reach the host file behind a FolderVolume.
class CountingVolume : public Volume {
 public:
  // The counters live in the test and the volume keeps a reference. They can be read after the
  // disk is gone, and reset without reaching into it.
  struct Counts {
    int reads = 0;
    int writes = 0;
    int syncs = 0;
  };

  CountingVolume(std::filesystem::path root, Counts& counts) : inner_(root), counts_(counts) {}

  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    // The inner call fills `file` while the argument is worked out, so Wrap already sees the
    // opened file through the reference and can put the counting one in its place.
    return Wrap(inner_.OpenRead(path, file), file);
  }
  DosError Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    return Wrap(inner_.Create(path, file), file);
  }
  DosError Erase(const DosPath& path) override { return inner_.Erase(path); }
  DosError Rename(const DosPath& from, const DosPath& to) override {
    return inner_.Rename(from, to);
  }
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override {
    return inner_.GetAttributes(path, attributes);
  }
  DosError SetAttributes(const DosPath& path, std::uint8_t attributes) override {
    return inner_.SetAttributes(path, attributes);
  }
  DosError Find(const DosPath& path, std::string& storedName) override {
    return inner_.Find(path, storedName);
  }

 private:
  // Takes over the real file and passes every call on. Reads, writes and syncs are counted before
  // the call, so one that fails or meets the end of the file counts as well.
  class File : public VolumeFile {
   public:
    File(std::unique_ptr<VolumeFile> inner, Counts& counts)
        : inner_(std::move(inner)), counts_(counts) {}
    DosError Read(char* buffer, std::size_t size, std::size_t& got) override {
      ++counts_.reads;
      return inner_->Read(buffer, size, got);
    }
    DosError Write(const char* data, std::size_t size) override {
      ++counts_.writes;
      return inner_->Write(data, size);
    }
    DosError Sync() override {
      ++counts_.syncs;
      return inner_->Sync();
    }
    DosError Close() override { return inner_->Close(); }

   private:
    std::unique_ptr<VolumeFile> inner_;
    Counts& counts_;
  };

  DosError Wrap(DosError e, std::unique_ptr<VolumeFile>& file) {
    // Wraps only after success; after an error there need not be a file to take over.
    if (e == DosError::kNone) file = std::make_unique<File>(std::move(file), counts_);
    return e;
  }

  FolderVolume inner_;
  Counts& counts_;
};

// Puts a CountingVolume between HostDisk and the folder. The tests can then see how often buffered
// calls reach the host, not just that the content is right.
class HostDiskBuffering : public ::testing::Test {
 protected:
  std::unique_ptr<HostDisk> CountingDisk() {
    // The disk takes ownership of the volumes, while the counters stay with the fixture and
    // outlive every disk a test makes.
    std::map<char, std::unique_ptr<Volume>> volumes;
    volumes['C'] = std::make_unique<CountingVolume>(drives.Root('C'), counts);
    return std::make_unique<HostDisk>(std::move(volumes));
  }

  TempDrives drives{"C"};
  CountingVolume::Counts counts;
};

TEST_F(HostDiskBuffering, SmallWritesAreGathered) {
  auto disk = CountingDisk();
  FileHandle file = -1;
  ASSERT_EQ(disk->Create("C:\\F.TXT", file), DosError::kNone);
  std::string expected;
  for (int i = 0; expected.size() < 3 * kBuffer; ++i) {
    std::string piece = "line " + std::to_string(i) + "\r\n";
    ASSERT_EQ(disk->Write(file, piece), DosError::kNone);
    expected += piece;
  }
  // Whatever reached the host so far is the beginning, not all of it.
  std::string early = drives.ReadFile('C', "F.TXT");
  // The last pieces are still in the buffer. If this were equal, each Write would have gone
  // straight to the host.
  EXPECT_LT(early.size(), expected.size());
  EXPECT_EQ(expected.compare(0, early.size(), early), 0);

  ASSERT_EQ(disk->Flush(file), DosError::kNone);
  EXPECT_TRUE(drives.ReadFile('C', "F.TXT") == expected);
  // Flush must do both: write what is buffered and sync the host file once.
  EXPECT_EQ(counts.syncs, 1);
  ASSERT_EQ(disk->Write(file, "tail"), DosError::kNone);
  ASSERT_EQ(disk->Close(file), DosError::kNone);
  EXPECT_TRUE(drives.ReadFile('C', "F.TXT") == expected + "tail");
  // With a little over three loads of text this allows 3 + 2 = 5 writes: three full loads, the
  // rest at Flush, and "tail" at Close. One write for each piece would be far above that.
  EXPECT_LE(counts.writes, static_cast<int>(expected.size() / kBuffer) + 2);
}

TEST_F(HostDiskBuffering, CharactersAndLinesAreReadInLoads) {
  std::string content;
  while (content.size() < 4 * kBuffer) content += "DEVICE=C:\\DOS\\HIMEM.SYS\r\n";
  drives.WriteFile('C', "F.TXT", content);
  auto disk = CountingDisk();
  // One read for each full load, one for the part left over and one that finds the end: four loads
  // and a bit allow six reads.
  const int loads = static_cast<int>(content.size() / kBuffer) + 2;

  FileHandle file = -1;
  ASSERT_EQ(disk->OpenRead("C:\\F.TXT", ReadMode::kText, file), DosError::kNone);
  std::size_t chars = 0;
  char c = 0;
  // `got` starts at 1 so that the loop is entered, and ends it at 0. The body runs once for each
  // character read.
  for (std::size_t got = 1; disk->Read(file, &c, 1, got) == DosError::kNone && got == 1;) ++chars;
  EXPECT_EQ(chars, content.size());
  EXPECT_LE(counts.reads, loads);
  ASSERT_EQ(disk->Close(file), DosError::kNone);

  // Assigned in place, so the volume, which refers to the same object, goes on counting from zero.
  counts = {};
  ASSERT_EQ(disk->OpenRead("C:\\F.TXT", ReadMode::kText, file), DosError::kNone);
  std::string line = "DEVICE";
  int lines = 0;
  // The line starts with some text just to enter the loop, which ends at the first empty line,
  // here the end of the file.
  for (; !line.empty(); ++lines) ASSERT_EQ(disk->ReadLine(file, 255, line), DosError::kNone);
  // Each line of the file is 25 bytes with its CR and LF. One is taken off because the loop also
  // counts the empty line that ended it.
  EXPECT_EQ(lines - 1, static_cast<int>(content.size() / 25));
  EXPECT_LE(counts.reads, loads);
  ASSERT_EQ(disk->Close(file), DosError::kNone);
}

TEST_F(HostDiskBuffering, TextStillBufferedIsLostWithTheDisk) {
  {
    auto disk = CountingDisk();
    FileHandle file = -1;
    ASSERT_EQ(disk->Create("C:\\F.TXT", file), DosError::kNone);
    // Short enough to stay in the buffer. The handle is left open, and the end of the block
    // destroys the disk with the text still in it.
    ASSERT_EQ(disk->Write(file, "never written"), DosError::kNone);
  }
  // Create makes the host file at once; only the text waits. Destroying the disk writes nothing,
  // so the file stays empty.
  EXPECT_TRUE(drives.Exists('C', "F.TXT"));
  EXPECT_EQ(drives.ReadFile('C', "F.TXT"), "");
  EXPECT_EQ(counts.writes, 0);
}

/// Runs `body` in a child process whose files may grow to `limit` bytes and
/// no further, so that writes past it come out short and then fail as on a
/// full disk. Returns the child's exit code: what `body` returned.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    // By default this signal ends a process that writes past the limit. When it is ignored, the
    // write fails with an error instead, which is what the body is meant to see.
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(200);
    // _exit ends the child without running exit handlers or writing out stream buffers copied from
    // the parent, which would otherwise act on the test program's state twice.
    _exit(body());
  }
  int status = 0;
  // A failed fork, a failed wait and a child killed by a signal all give -1, which no exit code
  // can be.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(HostDiskTest, ShortWriteIsADiskFull) {
  constexpr rlim_t kLimit = 1000;
  struct Row {
    const char* name;
    std::size_t size;  // written in one go
    bool flush;        // Flush, else Close, after the write
  };
  // In the first two rows 5000 bytes fit in the buffer, so Write succeeds and the error has to
  // come from Close or Flush. The third row asks for more than the buffer holds, so the limit may
  // already be met in Write.
  for (const Row& row :
       {Row{"buffered text at close", 5000, false}, Row{"buffered text at flush", 5000, true},
        Row{"a write larger than the buffer", 2 * kBuffer, false}}) {
    SCOPED_TRACE(row.name);
    // Removed by the parent before each row, so that the content checked below was written by this
    // row's child.
    std::filesystem::remove(drives.Path('C', "FULL.TXT"));
    int code = WithFileSizeLimit(kLimit, [&] {
      // Built inside the child, so that no buffer or open file is shared with the disk of the
      // fixture.
      HostDisk childDisk(FolderVolumes(drives.Map()));
      FileHandle file = -1;
      if (childDisk.Create("C:\\FULL.TXT", file) != DosError::kNone) return 201;
      // The first failing step's error is the child's exit code.
      if (DosError e = childDisk.Write(file, std::string(row.size, 'x')); e != DosError::kNone) {
        return ErrorNumber(e);
      }
      DosError e = row.flush ? childDisk.Flush(file) : childDisk.Close(file);
      return ErrorNumber(e);
    });
    // The number DOS programs see for a full disk, written out rather than taken from the enum. An
    // exit code holds 8 bits, which is enough for it, and 200 and 201 are kept for failures of the
    // setup.
    EXPECT_EQ(code, 101);
    // The part that fitted was stored.
    EXPECT_EQ(drives.ReadFile('C', "FULL.TXT"), std::string(kLimit, 'x'));
  }
}

TEST_F(HostDiskTest, LongAttributeValueStillProtectsTheFile) {
  drives.WriteFile('C', "MSDOS.SYS", "BootGUI=1\r\n");
  // 304 bytes in all, with the read-only bit in the text at the front. A reader that treats a
  // value too long for its buffer as no value would let both calls below destroy the file.
  const std::string raw = std::string("0x7\0", 4) + std::string(300, '\x01');
  auto path = drives.Path('C', "MSDOS.SYS");
  ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", raw.data(), raw.size(), 0), 0);
  FileHandle file = -1;
  EXPECT_EQ(disk.Create("C:\\MSDOS.SYS", file), DosError::kAccessDenied);
  EXPECT_EQ(disk.Erase("C:\\MSDOS.SYS"), DosError::kAccessDenied);
  EXPECT_EQ(drives.ReadFile('C', "MSDOS.SYS"), "BootGUI=1\r\n");
}

/// Runs `body` in a child process that a stuck call cannot keep for more
/// than a few seconds, and gives what it returned; -1 when the child did not
/// end by itself. With `dropRoot` the child has no powers of root (it runs
/// as nobody when the test runs as root), so that permission bits count.
int InChild(const std::function<int()>& body, bool dropRoot = false) {
  pid_t pid = fork();
  if (pid == 0) {
    // The order matters: groups first, then the group id, the user id last. Once the user id is
    // given up, the process may no longer change the others. If a step fails, the child ends with
    // 200 instead of running the body with root's powers.
    if (dropRoot && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
         setresuid(65534, 65534, 65534) != 0)) {
      _exit(200);
    }
    // Nothing handles the alarm, so it kills a child that is still running after 20 seconds. The
    // parent then sees no normal exit and returns -1.
    alarm(20);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(HostDiskFolderErrors, AFolderThatCannotBeReadIsAnErrorNotAbsence) {
  TempDrives drives("C");
  drives.WriteFile('C', "CONFIG.SYS", "FILES=40\r\n");
  drives.WriteFile('C', "WINDOWS/WIN.COM", "MZ");
  drives.WriteFile('C', "WINDOWS/COMMAND/ATTRIB.EXE", "MZ");
  // The child may run as another user, who must be able to pass through the folder above the
  // drive. Otherwise it would be refused there and not at the folder under test.
  ASSERT_EQ(chmod(drives.Base().c_str(), 0755), 0);
  struct Row {
    const char* name;
    // Relative to the root of C:, so an empty string means the root itself.
    const char* unreadable;  // the host folder that cannot be listed
    std::function<DosError(HostDisk&)> call;
  };
  const Row rows[] = {
      {"the root, opened", "",
       [](HostDisk& disk) {
         FileHandle file = -1;
         return disk.OpenRead("C:\\CONFIG.SYS", ReadMode::kText, file);
       }},
      {"the root, attributes", "",
       [](HostDisk& disk) {
         std::uint8_t attributes = 0;
         return disk.GetAttributes("C:\\CONFIG.SYS", attributes);
       }},
      {"the root, found", "",
       [](HostDisk& disk) {
         std::string stored;
         return disk.Find("C:\\CONFIG.SYS", stored);
       }},
      {"the root, renamed", "",
       [](HostDisk& disk) { return disk.Rename("C:\\CONFIG.SYS", "C:\\CONF.$$1"); }},
      {"a folder on the way", "WINDOWS",
       [](HostDisk& disk) {
         std::string stored;
         return disk.Find("C:\\WINDOWS\\COMMAND\\ATTRIB.EXE", stored);
       }},
      {"the file's folder", "WINDOWS",
       [](HostDisk& disk) {
         FileHandle file = -1;
         return disk.OpenRead("C:\\WINDOWS\\WIN.COM", ReadMode::kBinary, file);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto folder = drives.Path('C', row.unreadable);
    // Others may pass through the folder but not list it, and so may its owner.
    ASSERT_EQ(chmod(folder.c_str(), 0111), 0);
    int code = InChild(
        [&] {
          // A new disk for each row: it has no listing from before the chmod, so it has to meet
          // the folder as it is now.
          HostDisk disk(FolderVolumes(drives.Map()));
          return ErrorNumber(row.call(disk));
        },
        true);
    // Given back before the result is checked, so that the next row and the removal of the
    // temporary drive find a folder they can use.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(code, ErrorNumber(DosError::kAccessDenied));
  }
  EXPECT_EQ(drives.ReadFile('C', "CONFIG.SYS"), "FILES=40\r\n");
}

/// A file outside the drive, its content, mode and attributes.
struct OutsideFile {
  std::string content;
  mode_t mode = 0;
  std::optional<std::string> raw;
  // Compares content, mode and stored attribute in one step, so a test can keep the state from
  // before and require that nothing about the file changed.
  bool operator==(const OutsideFile&) const = default;
};

// The mode is printed in octal, as it is written in the tests. The stream is set back to decimal
// because the setting would otherwise stay for what is printed after it.
void PrintTo(const OutsideFile& f, std::ostream* os) {
  *os << "{\"" << f.content << "\", mode " << std::oct << f.mode << std::dec << ", "
      << (f.raw ? *f.raw : "no DOSATTRIB") << "}";
}

OutsideFile Outside(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  struct stat st {};
  stat(path.c_str(), &st);
  // The mask keeps the permission bits and drops the file type, so the mode can be compared with
  // the value given to chmod.
  return {std::string(std::istreambuf_iterator<char>(in), {}), st.st_mode & 07777,
          RawDosAttrib(path)};
}

enum class LinkedWrite { kCreate, kSetAttributes };

struct HardLinkCase {
  const char* name;
  LinkedWrite write;
};

void PrintTo(const HardLinkCase& c, std::ostream* os) {
  *os << c.name << (c.write == LinkedWrite::kCreate ? " emptied" : " attributes set");
}

class HostDiskHardLinks : public HostDiskTest,
                          public ::testing::WithParamInterface<HardLinkCase> {};

TEST_P(HostDiskHardLinks, NeverWriteTheOtherName) {
  const HardLinkCase& c = GetParam();
  const auto outside = drives.Base() / "outside.txt";
  { std::ofstream(outside) << "outside"; }
  ASSERT_EQ(chmod(outside.c_str(), 0640), 0);
  const OutsideFile before = Outside(outside);
  const auto inside = drives.Path('C', c.name);
  // Both names now stand for one host file: text, mode and extended attributes written through the
  // drive's name would show under the outside name as well.
  ASSERT_EQ(link(outside.c_str(), inside.c_str()), 0);
  const std::string path = std::string("C:\\") + c.name;

  if (c.write == LinkedWrite::kCreate) {
    // The call has to leave the outside file alone and give the drive a file of its own under the
    // same name. Truncating the existing one would empty both names.
    ASSERT_EQ(WriteNew(path, "Installed"), DosError::kNone);
    EXPECT_EQ(drives.ReadFile('C', c.name), "Installed");
  } else {
    ASSERT_EQ(disk.SetAttributes(path, kAttrReadOnly | kAttrHidden | kAttrSystem), DosError::kNone);
    // Setting attributes is no reason to lose text: the drive's own file must start with the
    // content of the shared one.
    EXPECT_EQ(drives.ReadFile('C', c.name), "outside");
    EXPECT_EQ(RawDosAttrib(inside), "0x7");
    EXPECT_EQ(WriteBits(inside), 0u);
  }
  // Attributes set afterwards go to the drive's own file as well.
  ASSERT_EQ(disk.SetAttributes(path, kAttrReadOnly | kAttrHidden), DosError::kNone);
  EXPECT_EQ(Outside(outside), before);
  struct stat st {};
  ASSERT_EQ(stat(outside.c_str(), &st), 0);
  // One link left means that the drive's name no longer refers to the outside file, so the two are
  // separate from here on and not just equal.
  EXPECT_EQ(st.st_nlink, 1u);
  std::uint8_t attributes = 0;
  ASSERT_EQ(disk.GetAttributes(path, attributes), DosError::kNone);
  EXPECT_EQ(attributes, kAttrReadOnly | kAttrHidden);
  // Nothing but the file itself is left in the drive's root.
  EXPECT_EQ(HostNames(drives.Root('C')), std::set<std::string>{c.name});
}

INSTANTIATE_TEST_SUITE_P(Table, HostDiskHardLinks,
                         ::testing::Values(HardLinkCase{"CHECKUP.$$1", LinkedWrite::kCreate},
                                           HardLinkCase{"CHECKUP.$$1", LinkedWrite::kSetAttributes},
                                           HardLinkCase{"NEW.SYS", LinkedWrite::kCreate},
                                           HardLinkCase{"NEW.SYS", LinkedWrite::kSetAttributes},
                                           HardLinkCase{"UP.DAT", LinkedWrite::kCreate},
                                           HardLinkCase{"UP.DAT", LinkedWrite::kSetAttributes}),
                         [](const ::testing::TestParamInfo<HardLinkCase>& info) {
                           // The file names hold a dot and some hold dollar signs, which test
                           // names may not. CHECKUP.$$1 is cut at the dot, and the suffix tells
                           // the two kinds of write apart: CHECKUPCreate and CHECKUPSetAttributes.
                           std::string name = info.param.name;
                           name = name.substr(0, name.find('.'));
                           return name + (info.param.write == LinkedWrite::kCreate
                                              ? "Create"
                                              : "SetAttributes");
                         });

using Resolution = FolderVolume::Resolution;

// Runs each test with both ways the volume can resolve a path, so that the fallback gives the same
// protection as the preferred one.
class HostDiskSwappedLinks : public ::testing::TestWithParam<Resolution> {
 protected:
  std::unique_ptr<HostDisk> Disk() {
    std::map<char, std::unique_ptr<Volume>> volumes;
    volumes['C'] = std::make_unique<FolderVolume>(drives.Root('C'), GetParam());
    return std::make_unique<HostDisk>(std::move(volumes));
  }
  TempDrives drives{"C"};
};

// A link put in place of a file or folder after the program looked it up
// is met by the write itself: the write then finds a link where it expects
// the entry, which is the state set up here from the start, so no race has
// to be won for the test to mean something.
TEST_P(HostDiskSwappedLinks, AFileThatIsALinkOutsideIsNeverWrittenThrough) {
  const auto outside = drives.Base() / "outside.txt";
  { std::ofstream(outside) << "outside"; }
  // Taken before any call, with mode and attributes, because SetAttributes through the link would
  // change those and leave the text as it was.
  const OutsideFile before = Outside(outside);
  std::filesystem::create_symlink(outside, drives.Path('C', "CHECKUP.$$1"));
  auto disk = Disk();
  FileHandle file = -1;
  // Each of these may be refused; what counts is the file outside.
  if (disk->Create("C:\\CHECKUP.$$1", file) == DosError::kNone) {
    (void)disk->Write(file, "Not Installed");
    (void)disk->Close(file);
  }
  (void)disk->SetAttributes("C:\\CHECKUP.$$1", kAttrReadOnly | kAttrHidden);
  (void)disk->SetAttributes("C:\\CHECKUP.$$1", 0);
  (void)disk->Erase("C:\\CHECKUP.$$1");
  EXPECT_EQ(Outside(outside), before);
}

TEST_P(HostDiskSwappedLinks, AFolderThatIsALinkOutsideIsNeverWrittenInto) {
  const auto outside = drives.Base() / "elsewhere";
  std::filesystem::create_directory(outside);
  std::filesystem::create_symlink(outside, drives.Path('C', "WINDOWS"));
  auto disk = Disk();
  FileHandle file = -1;
  // Any error will do here; which one comes back depends on how the volume resolves the path. What
  // must hold is that nothing is made in the folder outside.
  EXPECT_NE(disk->Create("C:\\WINDOWS\\NEW.SYS", file), DosError::kNone);
  drives.WriteFile('C', "A.TXT", "a");
  // The source is a plain file inside the drive, so the only thing that can be refused is the
  // target folder.
  EXPECT_NE(disk->Rename("C:\\A.TXT", "C:\\WINDOWS\\A.TXT"), DosError::kNone);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_P(HostDiskSwappedLinks, LinksThatStayInsideAreFollowedOthersNot) {
  drives.WriteFile('C', "REAL/CONFIG.SYS", "FILES=40\r\n");
  { std::ofstream(drives.Base() / "SECRET.TXT") << "host"; }
  // Relative targets start from the folder holding the link, so this one and REAL stay within the
  // drive, while ../SECRET.TXT leads out of it.
  std::filesystem::create_symlink("REAL/CONFIG.SYS", drives.Path('C', "CONFIG.SYS"));
  std::filesystem::create_symlink("../SECRET.TXT", drives.Path('C', "UP.TXT"));
  std::filesystem::create_symlink("REAL", drives.Path('C', "WINDOWS"));
  auto disk = Disk();
  FileHandle file = -1;
  // Only a kernel that resolves beneath a folder in one step follows a link
  // safely; one name at a time, no link is followed.
  const bool follows = GetParam() == Resolution::kBest;
  // A link that is not followed counts as an entry DOS cannot see. As the last name this is a
  // missing file; as a folder on the way, in the second open, it is a missing path.
  const DosError found = follows ? DosError::kNone : DosError::kFileNotFound;
  EXPECT_EQ(disk->OpenRead("C:\\CONFIG.SYS", ReadMode::kText, file), found);
  if (found == DosError::kNone) {
    EXPECT_EQ(disk->Close(file), DosError::kNone);
  }
  EXPECT_EQ(disk->OpenRead("C:\\WINDOWS\\CONFIG.SYS", ReadMode::kText, file),
            follows ? DosError::kNone : DosError::kPathNotFound);
  if (follows) {
    EXPECT_EQ(disk->Close(file), DosError::kNone);
  }
  // This link leads out of the drive, so the answer is the same for both ways of resolving. The
  // name is still taken on the host, which is why Create is refused rather than given a new file.
  EXPECT_EQ(disk->OpenRead("C:\\UP.TXT", ReadMode::kText, file), DosError::kFileNotFound);
  EXPECT_EQ(disk->Create("C:\\UP.TXT", file), DosError::kAccessDenied);
  EXPECT_EQ(Outside(drives.Base() / "SECRET.TXT").content, "host");
}

INSTANTIATE_TEST_SUITE_P(Ways, HostDiskSwappedLinks,
                         ::testing::Values(Resolution::kBest, Resolution::kByComponent),
                         [](const ::testing::TestParamInfo<Resolution>& info) {
                           return info.param == Resolution::kBest ? "InOneStep" : "ByComponent";
                         });

/// The first line of /proc/PID/syscall: the number of the system call the
/// process is in, then its arguments.
long SystemCallOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  // Stays -1 when the process is gone and the file cannot be opened. For a process that is
  // running, the kernel writes a word instead of a number, and the failed read then gives 0.
  // Neither equals SYS_openat2, the value the caller looks for.
  long number = -1;
  in >> number;
  return number;
}

TEST(HostDiskFolderListings, EachFolderIsListedOnceInARun) {
  // Names the host spells in lower case, and names that are not there, each
  // looked up again and again by the status report.
  KESTROBEL_NEED_PROGRAMS("strace");
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace allowed)";
  TempDrives drives("C");
  drives.WriteFile('C', "config.sys", "FILES=40\r\n");
  drives.WriteFile('C', "autoexec.bat", "@ECHO OFF\r\n");
  drives.WriteFile('C', "msdos.sys", "[Options]\r\nBootGUI=1\r\n");
  drives.WriteFile('C', "windows/command/attrib.exe", "MZ");
  // More entries in the root, so that its listing is worth keeping and reading it again for each
  // name would be the kind of cost this test guards against.
  for (int i = 0; i < 20; ++i) drives.WriteFile('C', "file" + std::to_string(i) + ".txt", "x");
  const auto log = drives.Base() / "calls.log";
  // Follows child processes too and logs only the call that reads folder entries, so that each
  // line of the log about it belongs to a listing.
  std::vector<std::string> traced = {"strace",
                                     "-f",
                                     "-o",
                                     log.string(),
                                     "-e",
                                     "trace=getdents64",
                                     KESTROBEL_BINARY,
                                     "--status",
                                     "--drive",
                                     "C=" + drives.Root('C').string()};
  // The status command may end with 0 or 1 here; anything higher means that the program or strace
  // failed and the log says nothing.
  ASSERT_LE(RunProgram(traced, {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"}).status, 1);
  // A listing reads on until a read gives nothing more.
  int listings = 0;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // A long folder takes several reads, but each complete listing ends with exactly one that
    // returns 0. Counting those counts listings, whatever the size of the folder.
    if (line.find("getdents64(") != std::string::npos && line.ends_with(" = 0")) ++listings;
  }
  // The root, WINDOWS and WINDOWS\COMMAND at most.
  EXPECT_GE(listings, 1);
  EXPECT_LE(listings, 3);
}

TEST(HostDiskSpecialFiles, AFifoSwappedInJustBeforeTheOpenIsNeverWaitedFor) {
  // Swapped in between the lookup and the open, a FIFO would block an open
  // for reading until a writer came. strace holds the program at the open of
  // CONFIG.SYS while the FIFO takes its place, so the window is always hit.
  KESTROBEL_NEED_PROGRAMS("strace");
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace allowed)";
  TempDrives drives("C");
  drives.WriteFile('C', "CONFIG.SYS", "FILES=40\r\n");
  drives.WriteFile('C', "MSDOS.SYS", "[Options]\r\nBootGUI=1\r\n");
  const std::string drive = "C=" + drives.Root('C').string();
  const auto log = drives.Base() / "calls.log";
  std::vector<std::string> status = {KESTROBEL_BINARY, "--status", "--drive", drive};

  // Which open of the traced kind is that of CONFIG.SYS.
  std::vector<std::string> traced = {"strace", "-o", log.string(), "-e", "trace=openat2"};
  traced.insert(traced.end(), status.begin(), status.end());
  // The leak checker of a sanitizer build cannot work under a tracer.
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
  ASSERT_LE(RunProgram(traced, environment).status, 1);
  // Counts from 1, as the `when` option of strace does, so the number can be handed to the second
  // run as it is. This relies on the program making its opens in the same order both times.
  int open = 0, calls = 0;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line) && open == 0;) {
    // This run does not follow children, so a line starts with the name of the call and no process
    // number comes before it.
    if (line.rfind("openat2(", 0) != 0) continue;
    ++calls;
    if (line.find("\"CONFIG.SYS\"") != std::string::npos) open = calls;
  }
  ASSERT_GT(open, 0) << "the program never opened CONFIG.SYS";

  // The delay is in microseconds, 3 seconds in all, and comes on entry: the kernel has not begun
  // to look up the name while the program is held. Only the open with the number found above is
  // delayed.
  std::vector<std::string> held = {
      "strace",
      "-o",
      "/dev/null",
      "-e",
      "trace=openat2",
      "-e",
      "inject=openat2:delay_enter=3000000:when=" + std::to_string(open)};
  held.insert(held.end(), status.begin(), status.end());
  // The spawn call wants arrays of char pointers that end with a null one. They point into the
  // strings of `held` and `environment`, so neither may change until the process is started.
  std::vector<char*> argv;
  for (std::string& arg : held) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t tracer = -1;
  // Started directly and not with RunProgram, because the test has to act while the program is
  // still running.
  ASSERT_EQ(posix_spawnp(&tracer, "strace", &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // The program, once strace holds it in that open (strace starts children
  // of its own too, to probe what the kernel can do).
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t program = 0;
  while (std::chrono::steady_clock::now() < until) {
    const std::string t = std::to_string(tracer);
    std::ifstream children("/proc/" + t + "/task/" + t + "/children");
    for (pid_t child; program == 0 && children >> child;) {
      std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
      const std::string line(std::istreambuf_iterator<char>(cmdline), {});
      // The arguments of strace itself include --status, and a child that has not yet become the
      // program still shows them. Such a child is passed over by its first word, and the next
      // round looks again.
      if (line.find("--status") != std::string::npos && line.rfind("strace", 0) != 0) {
        program = child;
      }
    }
    // Held, not passing through one of its many quick opens: still in it a
    // while later (strace holds it 3 s, an open takes microseconds).
    if (program > 0 && SystemCallOf(program) == SYS_openat2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (SystemCallOf(program) == SYS_openat2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Checked again after the loop, which may also have ended because its 20 seconds were over.
  const bool heldAtOpen = program > 0 && SystemCallOf(program) == SYS_openat2;
  const auto fifo = drives.Path('C', ".fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // The FIFO is made under another name and renamed over the file, which swaps them in one step.
  // At no moment is CONFIG.SYS missing, so the program cannot get out of the open with a plain
  // "not found".
  ASSERT_EQ(rename(fifo.c_str(), drives.Path('C', "CONFIG.SYS").c_str()), 0);
  // Still held there: the open has not looked at the name yet.
  const bool window = heldAtOpen && SystemCallOf(program) == SYS_openat2;

  int code = -1;
  until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls with a time limit instead of waiting for the end, since a program blocked at the FIFO
  // would otherwise block the test as well.
  while (std::chrono::steady_clock::now() < until) {
    int wait = 0;
    if (waitpid(tracer, &wait, WNOHANG) == tracer) {
      // A death by signal becomes 128 plus its number, so it cannot be taken for one of the two
      // exit codes accepted below.
      code = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running after 30 seconds. Both are killed, because ending strace alone need not end a
  // program that waits in an open, and then the tracer is collected.
  if (code < 0) {
    kill(tracer, SIGKILL);
    if (program > 0) kill(program, SIGKILL);
    waitpid(tracer, nullptr, 0);
  }
  // Checked only after the processes are gone, since a failed ASSERT leaves the test at once and
  // would leave them running. Without the window, a good exit code would prove nothing about the
  // swap.
  ASSERT_TRUE(window) << "the program was not held at the open of CONFIG.SYS";
  EXPECT_TRUE(code == 0 || code == 1)
      << "the program was stuck at the FIFO (or ended with " << code << ")";
}

TEST(HostDiskSpecialFiles, AFifoStandingThereIsNoDosFile) {
  TempDrives drives("C");
  ASSERT_EQ(mkfifo(drives.Path('C', "CONFIG.SYS").c_str(), 0666), 0);
  HostDisk disk(FolderVolumes(drives.Map()));
  FileHandle file = -1;
  EXPECT_EQ(disk.OpenRead("C:\\CONFIG.SYS", ReadMode::kText, file), DosError::kFileNotFound);
  // For reading, the FIFO does not exist; for creating, its name is taken. The refusal keeps it
  // from being opened for writing or replaced.
  EXPECT_EQ(disk.Create("C:\\CONFIG.SYS", file), DosError::kAccessDenied);
  EXPECT_EQ(disk.Rename("C:\\CONFIG.SYS", "C:\\CONF.$$1"), DosError::kFileNotFound);
}

TEST(HostDiskSpecialFiles, AnInvisibleEntrySpelledAsDosLeavesTheNameToAnotherSpelling) {
  // The upper-case spelling wins only when DOS can see it: else the name
  // belongs to the next one, in the root as in a folder.
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Row rows[] = {
      {"a FIFO", [](const std::filesystem::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
      {"a link to nowhere",
       [](const std::filesystem::path& at) {
         std::filesystem::create_symlink("/nonexistent", at);
       }},
      {"a link out of the drive",
       [](const std::filesystem::path& at) { std::filesystem::create_symlink("/etc/passwd", at); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new drive for each row, because the rename at the end of the loop changes the root.
    TempDrives drives("C");
    drives.WriteFile('C', "config.sys", "FILES=40\r\n");
    drives.WriteFile('C', "WINDOWS/win.ini", "[windows]\r\n");
    row.make(drives.Path('C', "CONFIG.SYS"));
    row.make(drives.Path('C', "WINDOWS/WIN.INI"));
    HostDisk disk(FolderVolumes(drives.Map()));
    for (const auto& [path, stored] : {std::pair{"C:\\CONFIG.SYS", "config.sys"},
                                       std::pair{"C:\\WINDOWS\\WIN.INI", "win.ini"}}) {
      std::string found;
      EXPECT_EQ(disk.Find(path, found), DosError::kNone) << path;
      EXPECT_EQ(found, stored);
    }
    // The name must lead to the same file here as in Find. If the rename took the invisible
    // upper-case entry, the text of config.sys would not turn up under the new name.
    ASSERT_EQ(disk.Rename("C:\\CONFIG.SYS", "C:\\CONF.$$1"), DosError::kNone);
    EXPECT_EQ(drives.ReadFile('C', "CONF.$$1"), "FILES=40\r\n");
  }
}

TEST_F(HostDiskTest, RenamedAwayAndBackKeepsItsHostSpelling) {
  drives.WriteFile('C', "config.sys", "FILES=40\r\n");
  drives.WriteFile('C', "Readme.Txt", "read me");
  drives.WriteFile('C', "autoexec.bat", "PROMPT $P$G\r\n");
  drives.WriteFile('C', "msdos.sys", "BootGUI=1\r\n");
  drives.WriteFile('C', "WINDOWS/win.ini", "[windows]\r\n");
  ASSERT_EQ(disk.Rename("C:\\CONFIG.SYS", "C:\\CONF.$$1"), DosError::kNone);
  ASSERT_EQ(disk.Rename("C:\\README.TXT", "C:\\README.$$1"), DosError::kNone);
  ASSERT_EQ(disk.Rename("C:\\AUTOEXEC.BAT", "C:\\AUTO.$$1"), DosError::kNone);
  // A second rename on the way: the remembered spelling has to follow the file from AUTO.$$1 to
  // AUTO.$$2 and not stay with the first temporary name.
  ASSERT_EQ(disk.Rename("C:\\AUTO.$$1", "C:\\AUTO.$$2"), DosError::kNone);
  ASSERT_EQ(disk.Rename("C:\\MSDOS.SYS", "C:\\MSDOS.$$1"), DosError::kNone);
  ASSERT_EQ(disk.Rename("C:\\WINDOWS\\WIN.INI", "C:\\WIN.$$1"), DosError::kNone);
  EXPECT_EQ(HostNames(drives.Root('C')),
            (std::set<std::string>{"CONF.$$1", "README.$$1", "AUTO.$$2", "MSDOS.$$1", "WIN.$$1",
                                   "WINDOWS"}));
  // The program's own file takes the name meanwhile, and goes again.
  ASSERT_EQ(WriteNew("C:\\CONFIG.SYS", "[menu]\r\n"), DosError::kNone);
  EXPECT_TRUE(drives.Exists('C', "CONFIG.SYS"));
  ASSERT_EQ(disk.Erase("C:\\CONFIG.SYS"), DosError::kNone);

  // The names asked for are the old ones again in the same folder, so the files get config.sys,
  // Readme.Txt and autoexec.bat back, not the upper-case spelling of a new name.
  ASSERT_EQ(disk.Rename("C:\\CONF.$$1", "C:\\CONFIG.SYS"), DosError::kNone);
  ASSERT_EQ(disk.Rename("C:\\README.$$1", "C:\\README.TXT"), DosError::kNone);
  ASSERT_EQ(disk.Rename("C:\\AUTO.$$2", "C:\\AUTOEXEC.BAT"), DosError::kNone);
  // Another name is spelled as DOS makes names; so is the old name in
  // another folder.
  ASSERT_EQ(disk.Rename("C:\\MSDOS.$$1", "C:\\MSDOS.BAK"), DosError::kNone);
  // This file was win.ini in WINDOWS. In the root the name is a new one, so it becomes WIN.INI.
  ASSERT_EQ(disk.Rename("C:\\WIN.$$1", "C:\\WIN.INI"), DosError::kNone);
  EXPECT_EQ(HostNames(drives.Root('C')),
            (std::set<std::string>{"config.sys", "Readme.Txt", "autoexec.bat", "MSDOS.BAK",
                                   "WIN.INI", "WINDOWS"}));
  EXPECT_EQ(drives.ReadFile('C', "config.sys"), "FILES=40\r\n");
  // A file erased is forgotten: a new one of its name is a new file.
  ASSERT_EQ(disk.Rename("C:\\CONFIG.SYS", "C:\\CONF.$$1"), DosError::kNone);
  ASSERT_EQ(disk.Erase("C:\\CONF.$$1"), DosError::kNone);
  ASSERT_EQ(WriteNew("C:\\CONF.$$1", "new"), DosError::kNone);
  ASSERT_EQ(disk.Rename("C:\\CONF.$$1", "C:\\CONFIG.SYS"), DosError::kNone);
  EXPECT_TRUE(drives.Exists('C', "CONFIG.SYS"));
  EXPECT_FALSE(HostNames(drives.Root('C')).count("config.sys"));
}

// `named` holds the spellings the message has to mention, so that the user can tell which entries
// clash. When it is empty, the folder must be accepted.
struct RefusalCase {
  const char* name;
  std::vector<std::string> files;  // host names in the root; a trailing '/' is a folder
  std::vector<std::string> named;  // what the refusal names; none: accepted
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class FolderDriveRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FolderDriveRefusal, NamesDosSeesAsOne) {
  const RefusalCase& c = GetParam();
  TempDrives drives("C");
  for (const std::string& name : c.files) {
    if (name.back() == '/') {
      std::filesystem::create_directory(drives.Path('C', name));
    } else {
      drives.WriteFile('C', name, "x");
    }
  }
  // Entries DOS never sees take part in no clash.
  std::filesystem::create_symlink("/nonexistent", drives.Path('C', "Config.Sys"));
  ASSERT_EQ(mkfifo(drives.Path('C', "MSDOS.sys").c_str(), 0666), 0);
  FolderVolume volume(drives.Root('C'));
  const std::string why = volume.Refusal();
  if (c.named.empty()) {
    EXPECT_EQ(why, "");
  } else {
    for (const std::string& name : c.named) {
      // The quotes belong to the search: without them CONFIG.SYS could also be found inside a
      // longer name or a path.
      EXPECT_NE(why.find("'" + name + "'"), std::string::npos) << why;
    }
    EXPECT_NE(why.find("one name"), std::string::npos) << why;
  }
  const auto names = HostNames(drives.Root('C'));
  // The files of the row plus the link and the FIFO added above. Refusal only looks and must not
  // rename or remove one of the clashing entries.
  EXPECT_EQ(names.size(), c.files.size() + 2);  // looking changed nothing
}

// A file and a folder clash just as two files do, since DOS would see one name for both.
// config.sys.bak is no DOS name and so does not clash with CONFIG.SYS, although it begins the same
// way.
INSTANTIATE_TEST_SUITE_P(
    Table, FolderDriveRefusal,
    ::testing::Values(
        RefusalCase{"ConfigSys",
                    {"config.sys", "CONFIG.SYS", "AUTOEXEC.BAT"},
                    {"config.sys", "CONFIG.SYS"}},
        RefusalCase{"MsdosSys", {"MSDOS.SYS", "msdos.sys"}, {"msdos.sys", "MSDOS.SYS"}},
        RefusalCase{"MixedCase", {"Readme.txt", "README.TXT"}, {"README.TXT", "Readme.txt"}},
        RefusalCase{"Folders", {"windows/", "WINDOWS/"}, {"windows", "WINDOWS"}},
        RefusalCase{"FileAndFolder", {"win95", "WIN95/"}, {"win95", "WIN95"}},
        RefusalCase{"OneSpellingEach", {"config.sys", "AUTOEXEC.BAT", "MSDOS.SYS"}, {}},
        RefusalCase{"LongNamesDosCannotSee", {"config.sys.bak", "CONFIG.SYS"}, {}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(FolderDriveRefusal, AFolderThatCannotBeOpened) {
  TempDrives drives("C");
  FolderVolume volume(drives.Base() / "gone");
  // The reason has to name the folder, here by the last part of its path.
  EXPECT_NE(volume.Refusal().find("gone"), std::string::npos);
}

TEST(TempDrivesFixture, FailsWhenItCannotDoWhatItIsAsked) {
  TempDrives drives("C");
  // Files the fixture wrote read-only are written again, whoever runs the test.
  drives.WriteFile('C', "CHECKUP.$$1", "Not Installed", kAttrReadOnly | kAttrHidden);
  // The first write left the file read-only, so the fixture has to get past its own protection to
  // write it again.
  drives.WriteFile('C', "CHECKUP.$$1", "Installed", kAttrReadOnly | kAttrHidden);
  EXPECT_EQ(drives.ReadFile('C', "CHECKUP.$$1"), "Installed");
  EXPECT_EQ(drives.Attributes('C', "CHECKUP.$$1"), kAttrReadOnly | kAttrHidden);
  // A step that fails fails the test rather than leaving a fixture that is
  // not what the test asked for.
  EXPECT_THROW(drives.SetAttributes('C', "MISSING.TXT", kAttrHidden), std::exception);
  EXPECT_THROW(drives.Attributes('C', "MISSING.TXT"), std::exception);
  drives.WriteFile('C', "FILE.TXT", "x");
  // FILE.TXT is a file and cannot serve as a folder, so the path for the second one cannot be
  // made.
  EXPECT_THROW(drives.WriteFile('C', "FILE.TXT/INNER.TXT", "y"), std::exception);
  std::filesystem::create_directory(drives.Path('C', "FOLDER.TXT"));
  // The entry inside makes the folder more than an empty one, so writing a file of the same name
  // over it must fail rather than drop KEEP.TXT.
  drives.WriteFile('C', "FOLDER.TXT/KEEP.TXT", "keep");
  EXPECT_THROW(drives.WriteFile('C', "FOLDER.TXT", "z"), std::exception);
}
}  // namespace
// A file closed to be durable at the volume's flush is held open until
// then, whatever becomes of its name meanwhile, and let go by the flush.
TEST(FolderVolumeFlush, HoldsFilesClosedToBeDurableUntilItSyncsThem) {
  TempDrives drives("C");
  FolderVolume volume(drives.Root('C'));
  // Counts the open descriptors of the test process. Listing the folder opens one itself, but it
  // does so in each count, so it cancels out when two counts are compared.
  auto openFiles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  DosPath made, renamed;
  // Only the name is set and no folder, so both paths mean files in the root.
  made.name = "NEW.SYS";
  renamed.name = "MSDOS.SYS";
  std::uint8_t attributes = 0;
  ASSERT_EQ(volume.GetAttributes(made, attributes), DosError::kFileNotFound);  // the root opened
  // Counted after the look-up above, so that a descriptor the volume keeps for the root is part of
  // the starting number and is not taken for the held file.
  const auto before = openFiles();
  std::unique_ptr<VolumeFile> file;
  ASSERT_EQ(volume.Create(made, file), DosError::kNone);
  ASSERT_EQ(file->Write("BootGUI=0\r\n", 11), DosError::kNone);
  ASSERT_EQ(file->CloseDurableAtFlush(), DosError::kNone);
  // The file object is gone from here on, so the one extra descriptor must be held by the volume.
  file.reset();
  EXPECT_EQ(openFiles(), before + 1);
  // The rename comes between the close and the flush: the volume has to sync the file through its
  // open descriptor, as the name it was created under no longer exists.
  ASSERT_EQ(volume.Rename(made, renamed), DosError::kNone);
  EXPECT_EQ(volume.Flush(), DosError::kNone);
  EXPECT_EQ(openFiles(), before);
  EXPECT_EQ(drives.ReadFile('C', "MSDOS.SYS"), "BootGUI=0\r\n");
  // Nothing is waiting any more, and a flush without work succeeds.
  EXPECT_EQ(volume.Flush(), DosError::kNone);
}

}  // namespace kestrobel::test
