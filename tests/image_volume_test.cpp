// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/image_volume.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "dos/host_disk.h"
#include "support/fat_image.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

// The three bits a DOS user can see on a protected file. The archive bit is left out on purpose,
// so a test that masks with this value says nothing about archive.
constexpr std::uint8_t kRHS = kAttrReadOnly | kAttrHidden | kAttrSystem;
// Lines end in CR LF, and binary reads are compared with this text byte for byte, so a line-end
// conversion on the way would show.
const std::string kMsdos = "[Options]\r\nBootGUI=1\r\n";
// The order of the two lines matters to the ReadLine test, which expects FILES=40 from a first
// read and BUFFERS=30 from a second.
const std::string kConfig = "FILES=40\r\nBUFFERS=30\r\n";

// What a read came to: the error that ended it, or kNone at the end of the file, and the bytes
// collected up to then.
struct ReadResult {
  DosError error = DosError::kNone;
  std::string text;
};

// Reads a file through the disk in blocks until a read succeeds with zero bytes, which is how the
// end of the file shows. A short file such as "small" therefore takes at least two reads, one for
// data and one that returns nothing.
ReadResult ReadAll(Disk& disk, std::string_view path, ReadMode mode = ReadMode::kBinary) {
  ReadResult result;
  FileHandle file = 0;
  result.error = disk.OpenRead(path, mode, file);
  // A failed open leaves no handle to close and an empty text, which is why the tables of failing
  // paths expect "" as their content.
  if (result.error != DosError::kNone) return result;
  char buffer[4096];
  std::size_t got = 0;
  do {
    result.error = disk.Read(file, buffer, sizeof buffer, got);
    result.text.append(buffer, got);
  } while (result.error == DosError::kNone && got > 0);
  // Checked here instead of being put in the result, so that a close that fails does not hide the
  // error of the read.
  EXPECT_EQ(disk.Close(file), DosError::kNone);
  return result;
}

// Creates or replaces a file with the given text and gives the first error met on the way. No
// expectation is made here, because several tests call it for a write that must fail.
DosError WriteAll(Disk& disk, std::string_view path, std::string_view text) {
  FileHandle file = 0;
  if (DosError e = disk.Create(path, file); e != DosError::kNone) return e;
  if (DosError e = disk.Write(file, text); e != DosError::kNone) {
    (void)disk.Close(file);  // the write's error is the one to give
    return e;
  }
  // The result of the close is passed on, since data may reach the image only at this point and a
  // failure to store it may show nowhere else.
  return disk.Close(file);
}

// Opens the file system that starts at the given byte offset of the image. On failure the test is
// marked failed with the volume's own message, and a null pointer goes back to the caller.
std::unique_ptr<ImageVolume> OpenImage(const fs::path& file, std::uint64_t offset = 0) {
  std::string error;
  auto volume = ImageVolume::Open(DiskImage{file, offset}, error);
  EXPECT_TRUE(volume) << error;
  return volume;
}

/// A boot floppy as other FAT tools leave one: system files with their
/// attributes, a long name, a mixed-case name that got a long name, and a
/// lower-case short name; with C: on it through an image volume.
class ImageVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "fsck.fat");
    // Set only after the programs are known to be there; TearDown takes an empty path to mean that
    // no image was made.
    image_ = images_.Floppy("c.img");
    at_ = FatImages::At(image_);
    // The archive bit is on as well without being asked for: later tests expect the letters ASHR
    // for this file.
    images_.Put(at_, "MSDOS.SYS", kMsdos, {"+r", "+h", "+s"});
    images_.Put(at_, "CONFIG.SYS", kConfig);
    // Twelve letters before the dot do not fit a short name, so the entry gets the short name
    // LONGFI~1.TXT that the tests use.
    images_.Put(at_, "longfilename.txt", "long");
    images_.Put(at_, "a.txt", "small");
    images_.Folder(at_, "WINDOWS");
    images_.Folder(at_, "WINDOWS/COMMAND");
    images_.Put(at_, "WINDOWS/COMMAND/Attrib.exe", "MZ");
    // Comes last, because the helper writes to the image without the volume's knowledge, and a
    // volume may go on using a listing it has already read.
    OpenDisk();
  }

  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp stopped early, and then there is no image to check.
    if (!image_.empty()) {
      // With this check here, each test of the fixture also shows that its changes left a
      // consistent file system, without saying so itself.
      EXPECT_EQ(images_.Fsck(image_), 0);
    }
  }

  // Replaces the disk with one on a newly opened volume that remembers nothing. Tests call it
  // after they put files into the image directly, or to compare what an old volume believed with
  // what the image holds.
  void OpenDisk() {
    // The old volume goes first, so two volumes are not at work on one image at the same time.
    // From here until the assignment below, volume_ points to nothing usable.
    disk_.reset();
    std::map<char, std::unique_ptr<Volume>> volumes;
    auto volume = OpenImage(image_);
    ASSERT_TRUE(volume);
    // Taken before ownership moves into the map and on into the disk. Moving the unique_ptr does
    // not move the volume, so the address stays good for as long as this disk_ lives.
    volume_ = volume.get();
    volumes['C'] = std::move(volume);
    disk_ = std::make_unique<HostDisk>(std::move(volumes));
  }

  std::uint8_t Attributes(std::string_view path) {
    // Starts with every bit set, so that a call that leaves the value alone cannot pass for a file
    // without attributes.
    std::uint8_t attributes = 0xFF;
    EXPECT_EQ(disk_->GetAttributes(path, attributes), DosError::kNone) << path;
    return attributes;
  }

  // Declared before disk_, so it is destroyed after it: the volume is gone before the helper that
  // made its image.
  FatImages images_;
  fs::path image_;
  // The image as mtools is told of it after its -i option; the tests use it to look at the drive
  // without going through the volume.
  std::string at_;
  std::unique_ptr<HostDisk> disk_;
  // Not owned: it points into disk_, and each OpenDisk replaces it. It gives access to what the
  // Disk interface does not offer, such as the count of mtools calls.
  ImageVolume* volume_ = nullptr;
};

TEST_F(ImageVolumeTest, FindsFilesByTheirShortNamesInAnyCase) {
  struct Case {
    std::string path;
    DosError error;
    std::string text;
  };
  // The rows show how errors are told apart. A missing last part is file not found, a missing
  // folder or a file used as a folder is path not found, and opening a folder is access denied.
  // Blanks at the end are dropped, and ".." above the root stays at the root.
  const Case cases[] = {
      {"C:\\CONFIG.SYS", DosError::kNone, kConfig},
      {"c:\\config.sys", DosError::kNone, kConfig},
      {"C:\\CONFIG.SYS   ", DosError::kNone, kConfig},
      {"C:\\WINDOWS\\..\\..\\CONFIG.SYS", DosError::kNone, kConfig},
      {"C:\\MSDOS.SYS", DosError::kNone, kMsdos},  // hidden and system files are there too
      {"C:\\WINDOWS\\COMMAND\\attrib.EXE", DosError::kNone, "MZ"},
      {"C:\\A.TXT", DosError::kNone, "small"},
      {"C:\\LONGFI~1.TXT", DosError::kNone, "long"},
      {"C:\\LONGFILENAME.TXT", DosError::kFileNotFound, ""},  // DOS cuts it to LONGFILE.TXT
      {"C:\\MISSING.TXT", DosError::kFileNotFound, ""},
      {"C:\\NOWHERE\\CONFIG.SYS", DosError::kPathNotFound, ""},
      {"C:\\CONFIG.SYS\\X", DosError::kPathNotFound, ""},
      {"C:\\WINDOWS\\NOWHERE\\X.TXT", DosError::kPathNotFound, ""},
      {"C:\\CONFIG.SYS\\X\\Y", DosError::kPathNotFound, ""},
      {"C:\\WINDOWS\\COMMAND\\NONE\\X", DosError::kPathNotFound, ""},
      {"C:\\WINDOWS", DosError::kAccessDenied, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ReadResult read = ReadAll(*disk_, c.path);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.text, c.text);
  }

  // Find gives back the name as the directory entry stores it, in upper case, whatever the case of
  // the question.
  const std::pair<std::string, std::string> stored[] = {
      {"c:\\windows\\command\\attrib.exe", "ATTRIB.EXE"},
      {"C:\\a.txt", "A.TXT"},
      {"C:\\longfi~1.txt", "LONGFI~1.TXT"},
  };
  for (const auto& [path, name] : stored) {
    std::string found;
    EXPECT_EQ(disk_->Find(path, found), DosError::kNone) << path;
    EXPECT_EQ(found, name);
  }
  std::string found;
  // Find is for files: a folder counts as not found here, although GetAttributes does answer for
  // the same path.
  EXPECT_EQ(disk_->Find("C:\\WINDOWS", found), DosError::kFileNotFound);
}

TEST_F(ImageVolumeTest, SeesFilesOfEveryHourOfTheDay) {
  // A retail Windows 95 dates its system files 09:50; the hours around ten
  // and midnight are where a listing's columns shift.
  const std::pair<std::string, std::string> dated[] = {
      {"IO.SYS", "1995-07-11 09:50"},   {"MIDNIGHT.TXT", "2001-01-01 00:00"},
      {"NOON.TXT", "2001-01-01 12:00"}, {"LATE.TXT", "2001-12-31 23:59"},
      {"NINE.TXT", "2001-01-01 09:59"}, {"TEN.TXT", "2001-01-01 10:00"},
  };
  // Each file holds its own name as its content, so a listing row taken for another file's would
  // show as the wrong text.
  for (const auto& [name, stamp] : dated) images_.PutDated(at_, name, name, stamp);
  OpenDisk();
  for (const auto& [name, stamp] : dated) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadAll(*disk_, "C:\\" + name).text, name);
  }
}

TEST_F(ImageVolumeTest, ReadsEveryByteAndTextEndsAtCtrlZ) {
  std::string bytes;
  // Byte 26 is Ctrl-Z, in the middle of the data, so a binary read has to go past it to get the
  // rest.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += "\r\nafter";
  images_.Put(at_, "BYTES.BIN", bytes);
  OpenDisk();
  EXPECT_EQ(ReadAll(*disk_, "C:\\BYTES.BIN").text, bytes);
  // Bytes 0 to 25 come before Ctrl-Z, which makes 26 bytes, and the Ctrl-Z itself is not part of
  // the text. The single 0x0A and 0x0D among them must come back unchanged.
  EXPECT_EQ(ReadAll(*disk_, "C:\\BYTES.BIN", ReadMode::kText).text, bytes.substr(0, 26));
}

TEST_F(ImageVolumeTest, CreatesUpperCaseShortNamesWithoutLongNames) {
  EXPECT_EQ(WriteAll(*disk_, "C:\\new.sys", "fresh\r\n"), DosError::kNone);
  EXPECT_EQ(WriteAll(*disk_, "c:\\windows\\Win.ini", "[windows]\r\n"), DosError::kNone);
  EXPECT_EQ(WriteAll(*disk_, "C:\\Auto.$$1", "@ECHO OFF\r\n"), DosError::kNone);

  // Read back with mtools and not through the volume, so the result does not depend on what the
  // volume remembers of its own writes.
  EXPECT_EQ(images_.Get(at_, "NEW.SYS"), "fresh\r\n");
  EXPECT_EQ(images_.Get(at_, "WINDOWS/WIN.INI"), "[windows]\r\n");
  EXPECT_EQ(images_.Get(at_, "AUTO.$$1"), "@ECHO OFF\r\n");
  std::string root = images_.Dir(at_, "");
  // A line of its own, with no long name behind the time.
  EXPECT_NE(root.find("\nNEW      SYS         7 "), std::string::npos) << root;
  // The columns are name, extension and size: "@ECHO OFF" and its CR LF make 11 bytes, as "fresh"
  // and its CR LF make 7 above.
  EXPECT_NE(root.find("\nAUTO     $$1        11 "), std::string::npos) << root;
  // The names were given as new.sys and Auto.$$1; either spelling anywhere in the listing would
  // mean that the caller's case was kept.
  for (const char* lower : {"new", "New", "Auto", "auto"}) {
    EXPECT_EQ(root.find(lower), std::string::npos) << root;
  }
  EXPECT_EQ(images_.Dir(at_, "WINDOWS").find("Win.ini"), std::string::npos);
  // Masked, so that the test does not decide whether a new file has the archive bit.
  EXPECT_EQ(Attributes("C:\\NEW.SYS") & kRHS, 0);
}

// A file made anew goes into the image whole, at its first flush or close:
// until then the image holds the old one (and one command puts it there).
TEST_F(ImageVolumeTest, CreateReplacesAFileWholeAndTakesItsAttributes) {
  // Hidden and system, but not read-only, because Create refuses a read-only file and there would
  // be nothing to replace.
  images_.Put(at_, "OLD.TXT", "old text", {"+h", "+s"});
  OpenDisk();
  FileHandle file = 0;
  ASSERT_EQ(disk_->Create("C:\\OLD.TXT", file), DosError::kNone);
  // Create has succeeded, yet the old content is still there: a program that stops before its
  // first flush leaves the old file whole.
  EXPECT_EQ(images_.Get(at_, "OLD.TXT"), "old text");
  EXPECT_EQ(disk_->Write(file, "new"), DosError::kNone);
  EXPECT_EQ(disk_->Flush(file), DosError::kNone);
  EXPECT_EQ(images_.Get(at_, "OLD.TXT"), "new");
  // After the flush the handle stays in use. What the close stores must hold both parts, "new" and
  // " and more", and not just the bytes written since the flush.
  EXPECT_EQ(disk_->Write(file, " and more"), DosError::kNone);
  EXPECT_EQ(disk_->Close(file), DosError::kNone);
  EXPECT_EQ(images_.Get(at_, "OLD.TXT"), "new and more");
  // None of the three letters may be left from the old file. An A for archive may appear, as it is
  // not looked for.
  EXPECT_EQ(images_.Attrib(at_, "OLD.TXT").find_first_of("HSR"), std::string::npos);
  EXPECT_EQ(Attributes("C:\\OLD.TXT") & kRHS, 0);
}

TEST_F(ImageVolumeTest, CreateFailsWhereDosWould) {
  struct Case {
    std::string path;
    DosError error;
  };
  // The root itself and a name with a wildcard count as bad paths, while a read-only file or a
  // folder that is already there denies access.
  const Case cases[] = {
      {"C:\\MSDOS.SYS", DosError::kAccessDenied},  // read-only
      {"C:\\WINDOWS", DosError::kAccessDenied},    // a folder
      {"C:\\NOWHERE\\NEW.TXT", DosError::kPathNotFound}, {"C:\\", DosError::kPathNotFound},
      {"C:\\BAD*.TXT", DosError::kPathNotFound},
  };
  for (const Case& c : cases) {
    FileHandle file = 0;
    EXPECT_EQ(disk_->Create(c.path, file), c.error) << c.path;
  }
  // A refused Create must not have emptied the file or touched its attributes on the way to the
  // refusal.
  EXPECT_EQ(images_.Get(at_, "MSDOS.SYS"), kMsdos);
  EXPECT_EQ(images_.Attrib(at_, "MSDOS.SYS"), "ASHR");
}

TEST_F(ImageVolumeTest, EraseRefusesReadOnlyFilesAndFolders) {
  struct Case {
    std::string path;
    DosError error;
  };
  // The rows run in order on one volume: the last one expects the file that the row before it has
  // erased to be gone.
  const Case cases[] = {
      {"C:\\MSDOS.SYS", DosError::kAccessDenied},
      {"C:\\WINDOWS", DosError::kAccessDenied},
      {"C:\\MISSING.TXT", DosError::kFileNotFound},
      {"C:\\NOWHERE\\CONFIG.SYS", DosError::kPathNotFound},
      {"C:\\config.sys", DosError::kNone},
      {"C:\\CONFIG.SYS", DosError::kFileNotFound},  // gone now
  };
  for (const Case& c : cases) EXPECT_EQ(disk_->Erase(c.path), c.error) << c.path;
  // Get gives nullopt for a file that is not there, which is different from the empty string it
  // gives for an empty file.
  EXPECT_EQ(images_.Get(at_, "CONFIG.SYS"), std::nullopt);
  EXPECT_EQ(images_.Get(at_, "MSDOS.SYS"), kMsdos);
  EXPECT_EQ(images_.Get(at_, "WINDOWS/COMMAND/ATTRIB.EXE"), "MZ");
}

TEST_F(ImageVolumeTest, EraseEachTakesTheFilesInOneCommandOrNone) {
  // EraseEach is a call of the volume and takes parsed paths, so the text that the disk would
  // parse has to be parsed here first.
  auto path = [](const std::string& name) {
    DosPath p;
    EXPECT_EQ(ParseDosPath("C:\\" + name, p), DosError::kNone);
    return p;
  };
  // A read-only or missing file among them: nothing is erased.
  for (const char* refused : {"MSDOS.SYS", "MISSING.TXT"}) {
    SCOPED_TRACE(refused);
    // A.TXT stands first in the list. Files erased one by one would lose it before the refused
    // name was reached, so its survival shows that the whole list is checked beforehand.
    EXPECT_NE(volume_->EraseEach({path("A.TXT"), path(refused)}), DosError::kNone);
    EXPECT_EQ(images_.Get(at_, "A.TXT"), "small");
  }
  const int calls = volume_->MtoolsCalls();
  EXPECT_EQ(volume_->EraseEach({path("A.TXT"), path("CONFIG.SYS"), path("LONGFI~1.TXT")}),
            DosError::kNone);
  // One call for three files is the point of EraseEach; a call per file would raise the count by
  // three.
  EXPECT_EQ(volume_->MtoolsCalls(), calls + 1);
  for (const char* name : {"A.TXT", "CONFIG.SYS", "longfilename.txt"}) {
    EXPECT_EQ(images_.Get(at_, name), std::nullopt) << name;
    // Asks the volume that did the erasing, so its own picture of the root is tested and not just
    // the image.
    EXPECT_EQ(disk_->Erase(std::string("C:\\") + name), DosError::kFileNotFound) << name;
  }
  EXPECT_EQ(images_.Get(at_, "MSDOS.SYS"), kMsdos);
}

TEST_F(ImageVolumeTest, RenameKeepsAttributesAndNeverReplaces) {
  struct Case {
    std::string from, to;
    DosError error;
  };
  // Order matters. The refused renames come first and have to leave CONFIG.SYS in place, or the
  // last row would find nothing to move. A target that exists, file or folder, is denied, and so
  // is renaming a folder.
  const Case cases[] = {
      {"C:\\CONFIG.SYS", "C:\\MSDOS.SYS", DosError::kAccessDenied},
      {"C:\\CONFIG.SYS", "C:\\windows", DosError::kAccessDenied},
      {"C:\\MISSING.SYS", "C:\\OTHER.SYS", DosError::kFileNotFound},
      {"C:\\CONFIG.SYS", "C:\\NOWHERE\\CONFIG.SYS", DosError::kPathNotFound},
      {"C:\\WINDOWS", "C:\\WIN", DosError::kAccessDenied},
      {"C:\\msdos.sys", "C:\\msdos.old", DosError::kNone},  // read-only may be renamed
      {"C:\\CONFIG.SYS", "C:\\WINDOWS\\conf.$$1", DosError::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(disk_->Rename(c.from, c.to), c.error) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(images_.Get(at_, "MSDOS.SYS"), std::nullopt);
  EXPECT_EQ(images_.Get(at_, "MSDOS.OLD"), kMsdos);
  EXPECT_EQ(images_.Attrib(at_, "MSDOS.OLD"), "ASHR");
  EXPECT_EQ(images_.Get(at_, "CONFIG.SYS"), std::nullopt);
  EXPECT_EQ(images_.Get(at_, "WINDOWS/CONF.$$1"), kConfig);
  EXPECT_NE(images_.Dir(at_, "WINDOWS").find("\nCONF     $$1"), std::string::npos);
  // Compared with the full mask, so all three bits must have come along; a test for a nonzero
  // result would pass with one of them.
  EXPECT_EQ(Attributes("C:\\MSDOS.OLD") & kRHS, kRHS);
  EXPECT_EQ(ReadAll(*disk_, "C:\\WINDOWS\\CONF.$$1").text, kConfig);
}

TEST_F(ImageVolumeTest, AttributesAreThoseOfTheDirectoryEntry) {
  EXPECT_EQ(Attributes("C:\\MSDOS.SYS"), kRHS | kAttrArchive);
  // 0x10 is the directory bit of a FAT entry, and it is the only bit expected on a plain folder.
  EXPECT_EQ(Attributes("C:\\WINDOWS"), 0x10);
  EXPECT_EQ(Attributes("C:\\CONFIG.SYS"), kAttrArchive);

  struct Case {
    std::string path;
    std::uint8_t attributes;
    DosError error;
    std::string letters;  // as mattrib shows them afterwards
  };
  // The value given replaces the whole set of bits and is not added to it. Setting 0 on MSDOS.SYS
  // clears its archive bit too, and CONFIG.SYS goes from A to HR, without the A it had.
  const Case cases[] = {
      {"C:\\MSDOS.SYS", 0, DosError::kNone, ""},
      {"C:\\CONFIG.SYS", kAttrReadOnly | kAttrHidden, DosError::kNone, "HR"},
      {"C:\\A.TXT", kAttrSystem | kAttrArchive, DosError::kNone, "AS"},
      {"C:\\WINDOWS", 0x10 | kAttrHidden, DosError::kNone, "DH"},
      {"C:\\LONGFI~1.TXT", 0x08, DosError::kAccessDenied, "A"},  // no volume labels
      {"C:\\LONGFI~1.TXT", 0x10, DosError::kAccessDenied, "A"},  // a file stays a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(disk_->SetAttributes(c.path, c.attributes), c.error);
    // The first three characters are the drive, colon and backslash, so "C:\A.TXT" becomes
    // "A.TXT", a path within the image.
    EXPECT_EQ(images_.Attrib(at_, c.path.substr(3)), c.letters);
  }
  EXPECT_EQ(disk_->SetAttributes("C:\\MISSING", 0), DosError::kFileNotFound);
  EXPECT_EQ(Attributes("C:\\CONFIG.SYS"), kAttrReadOnly | kAttrHidden);
  FileHandle file = 0;
  // The read-only bit set above counts at once for the same volume, without opening the image
  // again.
  EXPECT_EQ(disk_->Create("C:\\CONFIG.SYS", file), DosError::kAccessDenied);
}

TEST_F(ImageVolumeTest, WhatTheVolumeKeepsInMindMatchesTheImage) {
  // After a mix of changes, a volume that reads the image afresh sees what
  // the one that made them believes.
  FileHandle file = 0;
  // Needed before the erase two lines on, which is refused for a read-only file.
  ASSERT_EQ(disk_->SetAttributes("C:\\MSDOS.SYS", 0), DosError::kNone);
  ASSERT_EQ(WriteAll(*disk_, "C:\\NEW.SYS", "x"), DosError::kNone);
  ASSERT_EQ(disk_->Erase("C:\\MSDOS.SYS"), DosError::kNone);
  // Puts a new file on a name that was erased a moment ago, where leftovers of the old entry would
  // do harm.
  ASSERT_EQ(disk_->Rename("C:\\NEW.SYS", "C:\\MSDOS.SYS"), DosError::kNone);
  ASSERT_EQ(disk_->SetAttributes("C:\\MSDOS.SYS", kRHS), DosError::kNone);
  ASSERT_EQ(disk_->Rename("C:\\CONFIG.SYS", "C:\\CONF.$$1"), DosError::kNone);
  // Opened and closed without a write: an empty file has to reach the image as well.
  ASSERT_EQ(disk_->Create("C:\\CONFIG.SYS", file), DosError::kNone);
  ASSERT_EQ(disk_->Close(file), DosError::kNone);
  ASSERT_EQ(disk_->SetAttributes("C:\\WINDOWS", 0x10 | kAttrSystem), DosError::kNone);
  ASSERT_EQ(disk_->SetAttributes("C:\\A.TXT", kAttrHidden), DosError::kNone);
  // Hidden by the line before and then made anew, which takes the hidden bit away; the volume must
  // have noted that.
  ASSERT_EQ(WriteAll(*disk_, "C:\\A.TXT", "rewritten"), DosError::kNone);

  const char* paths[] = {
      "C:\\MSDOS.SYS", "C:\\NEW.SYS", "C:\\CONF.$$1",     "C:\\CONFIG.SYS",
      "C:\\WINDOWS",   "C:\\A.TXT",   "C:\\LONGFI~1.TXT", "C:\\WINDOWS\\COMMAND\\ATTRIB.EXE"};
  std::map<std::string, std::pair<DosError, int>> before;
  for (const char* path : paths) {
    std::uint8_t attributes = 0;
    DosError e = disk_->GetAttributes(path, attributes);
    // The -1 stands for no attributes at all, a value that no 8-bit set of attributes can have.
    before[path] = {e, e == DosError::kNone ? attributes : -1};
  }
  std::map<std::string, std::string> contents;
  // A folder or a missing file gives an empty text here, and the second round must give the same.
  for (const char* path : paths) contents[path] = ReadAll(*disk_, path).text;

  // Has to come after both maps are filled, since it throws away the volume whose beliefs they
  // record.
  OpenDisk();
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    std::uint8_t attributes = 0;
    DosError e = disk_->GetAttributes(path, attributes);
    EXPECT_EQ(e, before[path].first);
    if (e == DosError::kNone) {
      EXPECT_EQ(attributes, before[path].second);
    }
    EXPECT_EQ(ReadAll(*disk_, path).text, contents[path]);
  }
  // Two volumes that agree could still be wrong together, so two results are checked against known
  // values: the content "x" went along with the rename, and the old name is gone.
  EXPECT_EQ(contents["C:\\MSDOS.SYS"], "x");
  EXPECT_EQ(before["C:\\NEW.SYS"].first, DosError::kFileNotFound);
}

// A large file is copied out as far as its start at first: reading it in
// pieces, from two handles at once, across where the first copy ends, gives
// every byte as the image holds it, and its size needs no copy at all.
TEST_F(ImageVolumeTest, ALargeFileReadsWholeThoughOnlyItsStartIsCopiedFirst) {
  std::string pattern;
  // The length is three times the first copy and 123 bytes more, so the end does not fall on a
  // multiple of it.
  for (std::size_t i = 0; pattern.size() < 3 * ImageVolume::kPrefixBytes + 123; ++i) {
    // The i / 251 part keeps the data from repeating every 256 bytes. Byte 256 is (1792 + 1) &
    // 0xFF = 1, where i * 7 alone would give 0 again, as at byte 0. A block read from the wrong
    // place therefore shows.
    pattern += static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  images_.Put(at_, "BIG.DAT", pattern);
  OpenDisk();
  FileHandle first = 0, second = 0;
  // Counted after the volume is open, so the calls that opening makes are left out of the sums
  // below.
  const int calls = volume_->MtoolsCalls();
  ASSERT_EQ(disk_->OpenRead("C:\\BIG.DAT", ReadMode::kBinary, first), DosError::kNone);
  char start[1000];
  std::size_t got = 0;
  ASSERT_EQ(disk_->Read(first, start, sizeof start, got), DosError::kNone);
  EXPECT_EQ(std::string(start, got), pattern.substr(0, sizeof start));
  // Opening and reading the first 1000 bytes cost one call together, the copy of the start.
  EXPECT_EQ(volume_->MtoolsCalls(), calls + 1);
  std::uint64_t size = 0;
  DosPath path;
  // Only the name is set, which makes this a path in the root folder.
  path.name = "BIG.DAT";
  EXPECT_EQ(volume_->GetFileSize(path, size), DosError::kNone);
  EXPECT_EQ(size, pattern.size());
  EXPECT_EQ(volume_->MtoolsCalls(), calls + 1);

  // A second handle runs past the end of the first copy while the first handle is still open, and
  // this is what makes the volume fetch the whole file.
  EXPECT_EQ(ReadAll(*disk_, "C:\\BIG.DAT").text, pattern);
  std::string rest;
  do {
    char piece[3000];
    ASSERT_EQ(disk_->Read(first, piece, sizeof piece, got), DosError::kNone);
    rest.append(piece, got);
  } while (got > 0);
  // The first handle stopped at byte 1000, so the rest begins there; a position lost in the change
  // from one copy to the other would shift the text.
  EXPECT_EQ(rest, pattern.substr(sizeof start));
  // Each handle went on from the start copied to the whole file, once.
  EXPECT_EQ(volume_->MtoolsCalls(), calls + 2);
  ASSERT_EQ(disk_->OpenRead("C:\\BIG.DAT", ReadMode::kBinary, second), DosError::kNone);
  // Opened after the whole file was copied, this handle uses that copy and costs no call.
  EXPECT_EQ(volume_->MtoolsCalls(), calls + 2);
  EXPECT_EQ(disk_->Close(first), DosError::kNone);
  EXPECT_EQ(disk_->Close(second), DosError::kNone);
}

// A handle that holds only the start of a file does not go on into what the
// file holds after a change: its next read past the start fails.
TEST_F(ImageVolumeTest, AStartCopiedBeforeAChangeIsNotContinuedFromTheNewFile) {
  // Twice the size of the first copy, so half of the file is still uncopied when it changes.
  const std::string old(2 * ImageVolume::kPrefixBytes, 'o');
  images_.Put(at_, "BIG.DAT", old);
  OpenDisk();
  FileHandle reading = 0;
  ASSERT_EQ(disk_->OpenRead("C:\\BIG.DAT", ReadMode::kBinary, reading), DosError::kNone);
  std::string buffer(ImageVolume::kPrefixBytes, '\0');
  std::size_t got = 0;
  // Asks for no more than the first copy holds, so the handle has no reason yet to fetch the whole
  // file.
  ASSERT_EQ(disk_->Read(reading, buffer.data(), buffer.size(), got), DosError::kNone);
  EXPECT_EQ(buffer.substr(0, got), old.substr(0, got));
  // The new content has the same length as the old, so a comparison of sizes could not tell that
  // the file changed.
  ASSERT_EQ(WriteAll(*disk_, "C:\\BIG.DAT", std::string(2 * ImageVolume::kPrefixBytes, 'n')),
            DosError::kNone);
  // An error is the right answer here: going on would give the reader 'o' bytes followed by 'n'
  // bytes, a file that never existed.
  EXPECT_EQ(disk_->Read(reading, buffer.data(), buffer.size(), got), DosError::kAccessDenied);
  EXPECT_EQ(disk_->Close(reading), DosError::kNone);
}

TEST_F(ImageVolumeTest, ReadsOfOneFileShareOneCopyUntilItChanges) {
  FileHandle first = 0, second = 0;
  int calls = volume_->MtoolsCalls();  // the root is listed already
  ASSERT_EQ(disk_->OpenRead("C:\\CONFIG.SYS", ReadMode::kBinary, first), DosError::kNone);
  ASSERT_EQ(disk_->OpenRead("C:\\CONFIG.SYS", ReadMode::kBinary, second), DosError::kNone);
  // Two handles open on the file, and one copy out of the image serves both.
  EXPECT_EQ(volume_->MtoolsCalls(), calls + 1);
  std::string one, two;
  ASSERT_EQ(disk_->ReadLine(first, 255, one), DosError::kNone);
  ASSERT_EQ(disk_->ReadLine(first, 255, one), DosError::kNone);
  // The first handle is already at its second line, yet this one gets the first: the copy is
  // shared, the position is not.
  ASSERT_EQ(disk_->ReadLine(second, 255, two), DosError::kNone);
  EXPECT_EQ(one, "BUFFERS=30");
  EXPECT_EQ(two, "FILES=40");
  EXPECT_EQ(disk_->Close(first), DosError::kNone);
  EXPECT_EQ(disk_->Close(second), DosError::kNone);

  // Writing makes the shared copy out of date, and the read that follows must not be served from
  // it.
  ASSERT_EQ(WriteAll(*disk_, "C:\\CONFIG.SYS", "changed"), DosError::kNone);
  EXPECT_EQ(ReadAll(*disk_, "C:\\CONFIG.SYS").text, "changed");
  // A.TXT has to move away first, as a rename onto a taken name is refused. Afterwards the name
  // A.TXT belongs to what was CONFIG.SYS, so anything remembered has to follow the file and not
  // the name.
  ASSERT_EQ(disk_->Rename("C:\\A.TXT", "C:\\B.TXT"), DosError::kNone);
  ASSERT_EQ(disk_->Rename("C:\\CONFIG.SYS", "C:\\A.TXT"), DosError::kNone);
  EXPECT_EQ(ReadAll(*disk_, "C:\\A.TXT").text, "changed");
  EXPECT_EQ(ReadAll(*disk_, "C:\\B.TXT").text, "small");
}

TEST_F(ImageVolumeTest, AFileChangedBehindTheVolumesBackIsSeenAfterAFailure) {
  ASSERT_EQ(ReadAll(*disk_, "C:\\CONFIG.SYS").text, kConfig);  // listed and copied
  // Goes straight to the image with mdel, so the volume's listing still shows a file that is no
  // longer there.
  images_.Must({"mdel", "-i", at_, "::/LONGFI~1.TXT"});
  images_.Put(at_, "LATE.TXT", "late");
  // Comes before the read of LATE.TXT on purpose: the volume listed the root before that file was
  // put there, and this failure is its cue that the listing is out of date.
  EXPECT_EQ(ReadAll(*disk_, "C:\\LONGFI~1.TXT").error, DosError::kFileNotFound);
  EXPECT_EQ(ReadAll(*disk_, "C:\\LATE.TXT").text, "late");
}

TEST_F(ImageVolumeTest, EachEntryHasItsOwnAttributesWhateverItsLongName) {
  // Long names that share a shown form once converted to code page 437, or
  // that differ from their short names by a blank or by case alone; each
  // with attributes of its own, so that a swap shows.
  struct Case {
    std::string longName;
    std::vector<std::string> flags;
    std::uint8_t attributes;
  };
  // Archive is on unless "-a" takes it off, so {"+r"} alone is expected as read-only plus archive.
  // The two names starting "Long name" shorten to the same first letters and differ in their
  // numbered tails.
  const Case cases[] = {
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", {"+r"}, kAttrReadOnly | kAttrArchive},  // U+65E5 U+672C
      {"\xE4\xB8\xAD\xE6\x96\x87.txt", {"+h", "-a"}, kAttrHidden},             // U+4E2D U+6587
      {"caf\xC3\xA9.txt", {"+s", "-a"}, kAttrSystem},
      {"AB CD.TXT", {"+h", "+s"}, kAttrHidden | kAttrSystem | kAttrArchive},
      {"AB.TXT", {"-a"}, 0},
      {"Long name one.txt", {"+r", "+h"}, kAttrReadOnly | kAttrHidden | kAttrArchive},
      {"Long name two.txt", {"-a", "+s", "+r"}, kAttrSystem | kAttrReadOnly},
  };
  for (const Case& c : cases) images_.Put(at_, c.longName, c.longName, c.flags);
  OpenDisk();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.longName);
    // Asked of mtools and not written into the table, because the short form of such names is
    // chosen when the file is stored.
    std::string shortName = images_.ShortName(at_, c.longName);
    ASSERT_FALSE(shortName.empty());
    EXPECT_EQ(Attributes("C:\\" + shortName), c.attributes) << shortName;
    // The content is the file's own long name, so a mix-up between entries shows here even where
    // the attributes happen to agree.
    EXPECT_EQ(ReadAll(*disk_, "C:\\" + shortName).text, c.longName) << shortName;
  }
}

TEST_F(ImageVolumeTest, AnEmptyRootIsEmptyAndAVolumeLabelIsNoFile) {
  fs::path empty = images_.Floppy("empty.img");
  std::string at = FatImages::At(empty);
  {
    // The inner block ends this volume before mlabel changes the image, and the volume opened
    // afterwards reads the root with the label in it.
    std::map<char, std::unique_ptr<Volume>> volumes;
    volumes['E'] = OpenImage(empty);
    ASSERT_TRUE(volumes['E']);
    HostDisk disk(std::move(volumes));
    // A root without entries is still a folder that exists, so the answer is file not found and
    // not path not found.
    EXPECT_EQ(ReadAll(disk, "E:\\CONFIG.SYS").error, DosError::kFileNotFound);
    EXPECT_EQ(WriteAll(disk, "E:\\CONFIG.SYS", "made"), DosError::kNone);
  }
  EXPECT_EQ(images_.Get(at, "CONFIG.SYS"), "made");
  images_.Must({"mlabel", "-i", at, "::WIN95"});
  std::map<char, std::unique_ptr<Volume>> volumes;
  volumes['E'] = OpenImage(empty);
  HostDisk disk(std::move(volumes));
  std::uint8_t attributes = 0;
  // A label is stored as an entry of the root directory, so it has a name like a file's and must
  // be passed over when names are looked up.
  EXPECT_EQ(disk.GetAttributes("E:\\WIN95", attributes), DosError::kFileNotFound);
  EXPECT_EQ(disk.GetAttributes("E:\\CONFIG.SYS", attributes), DosError::kNone);
  // TearDown checks the fixture's own image and not this one.
  EXPECT_EQ(images_.Fsck(empty), 0);
}

TEST_F(ImageVolumeTest, AFileRenamedAwayAndBackKeepsItsLongName) {
  // Windows 95 keeps "Config.sys" as a long name over the short CONFIG.SYS.
  images_.Put(at_, "Config.sys", kConfig, {"+h"});
  images_.Put(at_, "ReadMe.txt", "users");
  images_.Put(at_, "Checkup.$$1", "marker");
  OpenDisk();
  // The rest of the test means something only if the image really holds the mixed-case name to
  // begin with, so this stops the test if it does not.
  ASSERT_EQ(images_.LongName(at_, "CONFIG.SYS"), "Config.sys");

  // Away and back within a run, both ways: renamed back, or a new file made
  // on the name while the old one is away, and then the old one put back.
  EXPECT_EQ(disk_->Rename("C:\\README.TXT", "C:\\README.$$1"), DosError::kNone);
  // The new file takes README.TXT while the user's file is away; erasing it and renaming back must
  // still bring back the spelling ReadMe.txt.
  EXPECT_EQ(WriteAll(*disk_, "C:\\README.TXT", "setup copy"), DosError::kNone);
  EXPECT_EQ(disk_->Erase("C:\\README.TXT"), DosError::kNone);
  EXPECT_EQ(disk_->Rename("C:\\README.$$1", "C:\\README.TXT"), DosError::kNone);

  EXPECT_EQ(disk_->Rename("C:\\CONFIG.SYS", "C:\\CONF.$$1"), DosError::kNone);
  EXPECT_EQ(images_.LongName(at_, "CONF.$$1"), "");  // the long name is not carried
  EXPECT_EQ(WriteAll(*disk_, "C:\\CONFIG.SYS", "menu"), DosError::kNone);
  // A new file made on the name gets the old spelling too, although the file that had it now lies
  // under CONF.$$1.
  EXPECT_EQ(images_.LongName(at_, "CONFIG.SYS"), "Config.sys");
  // Replaced in place, without a rename: the long name has to survive that as well.
  EXPECT_EQ(WriteAll(*disk_, "C:\\CHECKUP.$$1", "replaced"), DosError::kNone);

  struct Case {
    std::string shortName, shown, content;
  };
  const Case cases[] = {
      {"README.TXT", "ReadMe.txt", "users"},
      {"CONFIG.SYS", "Config.sys", "menu"},
      {"CHECKUP.$$1", "Checkup.$$1", "replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortName);
    EXPECT_EQ(images_.LongName(at_, c.shortName), c.shown);
    EXPECT_EQ(images_.Get(at_, c.shortName), c.content);
  }

  // The next run (Uninstall) learns the spelling from the file it erases.
  OpenDisk();
  // This volume has not seen the earlier renames, so the long name of the "menu" file, still in
  // the image, is its one source for the spelling.
  EXPECT_EQ(disk_->Erase("C:\\CONFIG.SYS"), DosError::kNone);
  EXPECT_EQ(disk_->Rename("C:\\CONF.$$1", "C:\\CONFIG.SYS"), DosError::kNone);
  EXPECT_EQ(images_.LongName(at_, "CONFIG.SYS"), "Config.sys");
  EXPECT_EQ(images_.Get(at_, "CONFIG.SYS"), kConfig);
  // The hidden bit of the original file has lasted through both renames, away and back.
  EXPECT_EQ(images_.Attrib(at_, "CONFIG.SYS"), "AH");
  // Opened once more, so that the last two checks come from a new reading of the image and not
  // from memory.
  OpenDisk();
  EXPECT_EQ(Attributes("C:\\CONFIG.SYS"), kAttrHidden | kAttrArchive);
  EXPECT_EQ(ReadAll(*disk_, "C:\\CONFIG.SYS").text, kConfig);
}

TEST_F(ImageVolumeTest, ARenameOntoATakenNameAsksNothingAndChangesNothing) {
  // Neither a short name nor another file's long name is taken over, and
  // mtools is never left to ask about it.
  images_.Put(at_, "Other.txt", "long");  // OTHER.TXT, with a long name
  OpenDisk();
  const std::pair<std::string, std::string> clashes[] = {
      {"C:\\CONFIG.SYS", "C:\\A.TXT"},
      {"C:\\CONFIG.SYS", "C:\\OTHER.TXT"},
      {"C:\\A.TXT", "C:\\WINDOWS"},
  };
  for (const auto& [from, to] : clashes) {
    // A taken name gives access denied, whether a file or a folder has it.
    EXPECT_EQ(disk_->Rename(from, to), DosError::kAccessDenied) << from << " -> " << to;
  }
  EXPECT_EQ(images_.Get(at_, "CONFIG.SYS"), kConfig);
  EXPECT_EQ(images_.Get(at_, "A.TXT"), "small");
  EXPECT_EQ(images_.Get(at_, "OTHER.TXT"), "long");
}

TEST(ImageVolume, AWriteTheDiskCannotTakeIsError101AndLeavesTheImageSound) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "fsck.fat");
  FatImages images;
  fs::path image = images.Floppy("small.img", 360);
  std::string at = FatImages::At(image);
  images.Put(at, "KEEP.TXT", "keep");
  images.Put(at, "BIG.TXT", "old");
  std::map<char, std::unique_ptr<Volume>> volumes;
  // No fixture here: the test uses a smaller floppy, so it builds its own disk and calls Fsck
  // itself.
  volumes['C'] = OpenImage(image);
  HostDisk disk(std::move(volumes));

  // The text is 400 * 1024 = 409600 bytes, more than this floppy holds. The error may come from
  // the write or the close, and WriteAll passes on either.
  EXPECT_EQ(WriteAll(disk, "C:\\BIG.TXT", std::string(400 * 1024, 'b')), DosError::kDiskFull);
  EXPECT_EQ(images.Fsck(image), 0);
  // Neither the old text nor the part that would have fitted is left, just an empty file.
  EXPECT_EQ(images.Get(at, "BIG.TXT"), "");  // as its creation left it
  EXPECT_EQ(images.Get(at, "KEEP.TXT"), "keep");
  // The volume still knows the drive: the file is there and can be written.
  EXPECT_EQ(ReadAll(disk, "C:\\BIG.TXT").text, "");
  // The failed write must have given its space back, or at least left enough of it for a small
  // file.
  EXPECT_EQ(WriteAll(disk, "C:\\BIG.TXT", "fits"), DosError::kNone);
  EXPECT_EQ(images.Get(at, "BIG.TXT"), "fits");
  EXPECT_EQ(images.Fsck(image), 0);
}

// mcopy can store less than it was given and still exit 0 (its "Short
// write"); here an mcopy that gets only the first 100 bytes stands for it.
TEST(ImageVolume, AWriteThatTheImageHoldsOnlyInPartIsAnError) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "fsck.fat", "sh", "head");
  FatImages images;
  fs::path image = images.Floppy("short.img", 360);
  std::string at = FatImages::At(image);
  images.Folder(at, "WINDOWS");
  images.Put(at, "WINDOWS/WIN.INI", "old");
  const fs::path wrappers = images.Base() / "bin";
  fs::create_directory(wrappers);
  const char* path = std::getenv("PATH");
  // Kept as a string of its own, because the pointer from getenv need not outlast the setenv calls
  // below.
  const std::string realPath = path ? path : "/usr/bin:/bin";
  {
    // The inner block closes the stream, so the script is complete on disk and no longer open for
    // writing when it is run.
    std::ofstream script(wrappers / "mcopy");
    // The script sets the real PATH before it calls mcopy; with the wrapper's folder still in
    // front it would find itself again. The pipeline's exit status is that of mcopy, so the
    // cut-off write looks like a success.
    script << "#!/bin/sh\nPATH='" << realPath << "'\nhead -c 100 | mcopy \"$@\"\n";
  }
  fs::permissions(wrappers / "mcopy", fs::perms::owner_all);
  // mtools is found in the PATH of when the volume opens.
  ASSERT_EQ(setenv("PATH", (wrappers.string() + ":" + realPath).c_str(), 1), 0);
  std::map<char, std::unique_ptr<Volume>> volumes;
  volumes['C'] = OpenImage(image);
  // Put back before the test's own helper runs mtools again, so that its reads and checks use the
  // real programs.
  setenv("PATH", realPath.c_str(), 1);
  HostDisk disk(std::move(volumes));
  const DosError shortWrite = WriteAll(disk, "C:\\WINDOWS\\WIN.INI", std::string(5000, 'w'));
  // Exactly 100 bytes pass through the wrapper whole, which shows that the write before failed for
  // its missing bytes and not because of the wrapper.
  const DosError fullWrite = WriteAll(disk, "C:\\WINDOWS\\WIN.INI", std::string(100, 'f'));

  EXPECT_EQ(shortWrite, DosError::kAccessDenied);
  EXPECT_EQ(images.Get(at, "WINDOWS/WIN.INI"), std::string(100, 'f'));
  EXPECT_EQ(fullWrite, DosError::kNone);
  EXPECT_EQ(images.Fsck(image), 0);
}

// An mtools command can exit 0 without having done its work; here stand-ins
// that do nothing (mattrib still lists) take the place of mdel, mren and
// mattrib in turn. The volume finds the image unchanged and fails the
// operation, and it goes on telling the drive as it is.
TEST(ImageVolume, AnEffectThatMtoolsClaimsButDidNotMakeIsAnError) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mattrib", "mdel", "mren", "sh");
  struct Case {
    const char* command;
    const char* script;  // after the real PATH is set
    std::function<DosError(Disk&)> operation;
  };
  const Case cases[] = {
      {"mdel", "exit 0\n", [](Disk& disk) { return disk.Erase("C:\\CONFIG.SYS"); }},
      {"mren", "exit 0\n",
       [](Disk& disk) { return disk.Rename("C:\\CONFIG.SYS", "C:\\CONF.$$1"); }},
      {"mattrib", "case \" $* \" in *\" -X \"*) exec mattrib \"$@\";; esac\nexit 0\n",
       [](Disk& disk) { return disk.SetAttributes("C:\\CONFIG.SYS", kAttrReadOnly); }},
  };
  const char* path = std::getenv("PATH");
  const std::string realPath = path ? path : "/usr/bin:/bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    FatImages images;
    fs::path image = images.Floppy("c.img");
    std::string at = FatImages::At(image);
    images.Put(at, "CONFIG.SYS", kConfig);
    // The whole image, byte for byte, for the comparison at the end of the round.
    const std::string before = FatImages::ReadHostFile(image);
    const fs::path wrappers = images.Base() / "bin";
    fs::create_directory(wrappers);
    // The temporary stream is closed at the end of this statement, before anything can try to run
    // the script.
    std::ofstream(wrappers / c.command) << "#!/bin/sh\nPATH='" << realPath << "'\n" << c.script;
    fs::permissions(wrappers / c.command, fs::perms::owner_all);
    // mtools is found in the PATH of when the volume runs it.
    ASSERT_EQ(setenv("PATH", (wrappers.string() + ":" + realPath).c_str(), 1), 0);
    {
      std::map<char, std::unique_ptr<Volume>> volumes;
      volumes['C'] = OpenImage(image);
      HostDisk disk(std::move(volumes));
      // The program said 0 and the operation still has to fail, which it can only do by looking at
      // the image.
      EXPECT_EQ(c.operation(disk), DosError::kAccessDenied);
      std::uint8_t attributes = 0;
      EXPECT_EQ(disk.GetAttributes("C:\\CONFIG.SYS", attributes), DosError::kNone);
      // Still the value from before: a volume that noted the change without checking it would say
      // read-only here.
      EXPECT_EQ(attributes, kAttrArchive);
      // Matters most for mren, where a volume that trusted the exit code would now list the new
      // name.
      EXPECT_EQ(disk.GetAttributes("C:\\CONF.$$1", attributes), DosError::kFileNotFound);
      EXPECT_EQ(ReadAll(disk, "C:\\CONFIG.SYS").text, kConfig);
    }
    setenv("PATH", realPath.c_str(), 1);
    // Written as a plain comparison, so that a failure prints this short message and not two whole
    // images.
    EXPECT_TRUE(FatImages::ReadHostFile(image) == before) << "the image changed";
  }
}

TEST(ImageVolume, WorksOnItsPartitionAndLeavesTheOthersAlone) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "fsck.fat");
  FatImages images;
  fs::path image = images.Base() / "hd.img";
  // Gives back the byte offset at which each file system starts; the same numbers serve mtools,
  // the volume and fsck.
  auto offsets = images.HardDisk("hd.img", {{0x06, 32768, 16}, {0x0C, 81920, 32}});
  std::string first = FatImages::At(image, offsets[0]);
  std::string second = FatImages::At(image, offsets[1]);
  // The same name on both partitions with different content, so work on the wrong one shows at
  // once.
  images.Put(first, "CONFIG.SYS", "first");
  images.Put(second, "CONFIG.SYS", "second");
  // Everything in front of the second partition, with the first partition in it, kept to compare
  // after the changes.
  std::string untouched = FatImages::ReadHostFile(image).substr(0, offsets[1]);

  std::map<char, std::unique_ptr<Volume>> volumes;
  volumes['D'] = OpenImage(image, offsets[1]);
  HostDisk disk(std::move(volumes));
  EXPECT_EQ(ReadAll(disk, "D:\\CONFIG.SYS").text, "second");
  EXPECT_EQ(disk.Rename("D:\\CONFIG.SYS", "D:\\CONF.$$1"), DosError::kNone);
  EXPECT_EQ(WriteAll(disk, "D:\\CONFIG.SYS", "menu"), DosError::kNone);

  EXPECT_EQ(images.Get(second, "CONF.$$1"), "second");
  EXPECT_EQ(images.Get(second, "CONFIG.SYS"), "menu");
  EXPECT_EQ(FatImages::ReadHostFile(image).substr(0, offsets[1]), untouched);
  EXPECT_EQ(images.Fsck(image, offsets[0]), 0);
  EXPECT_EQ(images.Fsck(image, offsets[1]), 0);
}

TEST(ImageVolume, NamesAreInCodePage437) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy");
  FatImages images;
  fs::path image = images.Floppy("cp.img");
  std::string at = FatImages::At(image);
  // The helper takes names in UTF-8, while the disk below takes them as code page 437 bytes, so
  // the same name is written in two ways in this test.
  images.Put(at,
             "\xC2\xA2"
             "OLD.TXT",
             "cent");  // U+00A2, 0x9B in code page 437
  {
    std::map<char, std::unique_ptr<Volume>> volumes;
    volumes['C'] = OpenImage(image);
    HostDisk disk(std::move(volumes));
    EXPECT_EQ(ReadAll(disk, "C:\\\x9BOLD.TXT").text, "cent");
    EXPECT_EQ(WriteAll(disk, "C:\\CAF\x90.TXT", "e"), DosError::kNone);  // 0x90: E acute
  }
  // The byte 0x90 given to the disk has become U+00C9, whose UTF-8 form is C3 89.
  EXPECT_EQ(images.Get(at, "CAF\xC3\x89.TXT"), "e");
  std::map<char, std::unique_ptr<Volume>> volumes;
  volumes['C'] = OpenImage(image);
  HostDisk disk(std::move(volumes));
  std::string stored;
  // The plain letters match in either case, while the byte 0x90 is already the capital and stays
  // as it is.
  EXPECT_EQ(disk.Find("C:\\caf\x90.txt", stored), DosError::kNone);
  EXPECT_EQ(stored, "CAF\x90.TXT");
}

TEST(ImageVolume, OpenSaysWhenMtoolsCannotBeRun) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat");
  FatImages images;
  fs::path image = images.Floppy("f.img");
  // Copied into a string before PATH is changed, since the pointer from getenv may not stay good
  // after that.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // A PATH of just the helper's folder, where no mtools program lies.
  setenv("PATH", images.Base().c_str(), 1);
  std::string error;
  auto volume = ImageVolume::Open(DiskImage{image, 0}, error);
  // Restored before the expectations, so a failure here does not spoil the tests that run after it
  // in the same process.
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(volume);
  EXPECT_NE(error.find("cannot run mshortname"), std::string::npos) << error;
}

TEST(ImageVolume, OpenRefusesWhatMtoolsCannotRead) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mdir");
  FatImages images;
  fs::path image = images.Floppy("f.img");
  std::string error;
  // A file system that starts elsewhere than the volume is told.
  EXPECT_FALSE(ImageVolume::Open(DiskImage{image, 512}, error));
  EXPECT_NE(error.find("mtools cannot read the file system"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestrobel::test
