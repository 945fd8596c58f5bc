// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Recovery from journals that are out of date with the drive or forged, in
// the program's own format with a right check sum: each is left alone with
// the drive, with a message that names what does not agree, on a host folder
// and on a FAT image alike. A journal that the drive does agree with is
// carried out, so that the checks can fail.

#include "dos/journal_recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/journal.h"
#include "drives/folder_volume.h"
#include "drives/image_volume.h"
#include "run/procedure_files.h"
#include "support/fat_image.h"
#include "support/journal_file.h"
#include "support/temp_drives.h"
#include "support/tree_snapshot.h"

namespace kestrobel::test {
namespace {

/// The size and sum of `bytes` as a record gives them.
std::string Content(std::string_view bytes) {
  ContentSum sum;
  sum.Add(bytes.data(), bytes.size());
  const Fingerprint content = sum.Value();
  char text[40];
  std::snprintf(text, sizeof text, "%llu %016llX", static_cast<unsigned long long>(content.bytes),
                static_cast<unsigned long long>(content.sum));
  return text;
}

/// A journal file of `procedure` holding `lines`, its check sum right.
std::string Journal(const std::string& procedure, const std::vector<std::string>& lines,
                    std::size_t ahead = 0, bool finished = false) {
  return JournalFile(procedure, lines, 1, ahead, finished);
}

const std::string kUsersReadme = "my own notes\r\n";
const std::string kFloppyReadme = "UNDOING THE INSTALL BY HAND\r\n";
const std::string kUsersConfig = "FILES=40\r\n";
const std::string kMsdos = "[Options]\r\nBootGUI=1\r\n";
const std::string kMarker = "Not Installed";

struct File {
  const char* name;
  std::string content;
  std::uint8_t attributes = 0;
};

struct Case {
  const char* name;
  std::vector<File> drive;  // beside the journal
  std::string journal;      // UNDO.$J1
  const char* said;         // in the message
  // The drive the journal agrees with: the recovery acts, and `after` is
  // the drive then; otherwise it is left as it was.
  bool acts = false;
  std::vector<File> after = {};
};

const Case kCases[] = {
    {"AHelpJournalLeftOverBesideTheUsersReadme",
     {{"README.TXT", kUsersReadme}},
     Journal("Help", {"new \\README.TXT " + Content(kFloppyReadme)}),
     "\\README.TXT is not the file it made"},
    {"AHelpJournalWrittenAheadBesideTheUsersReadme",
     {{"README.TXT", kUsersReadme}},
     Journal("Help", {"new \\README.TXT"}, 1),
     "\\README.TXT is a file it did not make"},
    {"ANewRecordAloneOverTheUsersConfig",
     {{"CONFIG.SYS", kUsersConfig}},
     Journal("Install", {"new \\CONFIG.SYS"}),
     "\\CONFIG.SYS is a file it did not make"},
    {"InstallWrittenAheadAfterItFinished",
     {{"MSDOS.SYS", "[Options]\r\nBootGUI=0\r\n", 0x07},
      {"CHECKUP.$$1", "Installed", 0x03},
      {"CONF.$$1", kUsersConfig},
      {"CONFIG.SYS", "[menu]\r\n"},
      {"NEW.SYS", "the user's own NEW.SYS\r\n"}},
     Journal("Install",
             {"attributes \\CHECKUP.$$1 07", "attributes \\MSDOS.SYS 07", "new \\NEW.SYS",
              "kept \\MSDOS.SYS \\UNDO.$00 " + Content(kMsdos), "rename \\NEW.SYS \\MSDOS.SYS",
              "rename \\CONFIG.SYS \\CONF.$$1 " + Content(kUsersConfig), "new \\CONFIG.SYS",
              "kept \\CHECKUP.$$1 \\UNDO.$01 " + Content(kMarker)},
             8),
     "does not hold what its journal recorded"},
    {"AMarkerPassedOffAsABackup",
     {{"CHECKUP.$$1", kMarker, 0x07}, {"CONFIG.SYS", kUsersConfig}},
     Journal("Install", {"kept \\CONFIG.SYS \\CHECKUP.$$1 " + Content(kMarker)}),
     "no procedure of this program makes"},
    {"AFinishedJournalAndAFileOfTheRecordedSize",
     {{"UNDO.$00", std::string(kMsdos.size(), 'x')}},
     Journal("Install", {"kept \\MSDOS.SYS \\UNDO.$00 " + Content(kMsdos)}, 0, true),
     "is not the file the journal set aside"},
    {"AttributesThatAreNotWhatItSet",
     {{"MSDOS.SYS", kMsdos, 0x07}},
     Journal("Install", {"attributes \\MSDOS.SYS 00 01"}),
     "the attributes of \\MSDOS.SYS are not those it recorded"},
    {"AProcedureOfNoSuchName",
     {{"CONFIG.SYS", kUsersConfig}},
     Journal("Format", {"new \\CONFIG.SYS"}),
     "names no procedure of this program"},
    {"AChangeThatItsProcedureDoesNotMake",
     {{"CONF.$$1", kUsersConfig}},
     Journal("Help", {"rename \\CONFIG.SYS \\CONF.$$1 " + Content(kUsersConfig)}),
     "a change that Help does not make"},
    {"ARenameBackOverAFileOfTheUsers",
     {{"README.$$1", kUsersReadme}, {"README.TXT", "written since\r\n"}},
     Journal("Help", {"rename \\README.TXT \\README.$$1 " + Content(kUsersReadme)}),
     "\\README.TXT is a file it did not make"},
    // The drive as the journal says: undone.
    {"AHelpJournalTheDriveAgreesWith",
     {{"README.$$1", kUsersReadme}, {"README.TXT", kFloppyReadme}},
     Journal("Help", {"rename \\README.TXT \\README.$$1 " + Content(kUsersReadme),
                      "new \\README.TXT " + Content(kFloppyReadme)}),
     "the drive is back as it was before Help",
     true,
     {{"README.TXT", kUsersReadme}}},
    {"AFinishedJournalWithItsOwnBackup",
     {{"UNDO.$00", kMsdos}, {"MSDOS.SYS", "[Options]\r\nBootGUI=0\r\n"}},
     Journal("Install", {"kept \\MSDOS.SYS \\UNDO.$00 " + Content(kMsdos)}, 0, true),
     "they are cleared now",
     true,
     {{"MSDOS.SYS", "[Options]\r\nBootGUI=0\r\n"}}},
};

class FoundJournal : public ::testing::TestWithParam<Case> {};

TEST_P(FoundJournal, OnAFolderActsOnlyWhereTheDriveAgrees) {
  const Case& c = GetParam();
  TempDrives drives("C");
  for (const File& file : c.drive) drives.WriteFile('C', file.name, file.content, file.attributes);
  drives.WriteFile('C', "UNDO.$J1", c.journal);
  const auto before = TreeSnapshot(drives.Root('C'));
  FolderVolume volume(drives.Root('C'));
  // What a look at the drive (--status) makes of it, changing nothing.
  const JournalFinding finding = InspectJournal(volume, ProcedureFiles());
  EXPECT_EQ(finding.kind == JournalFinding::Kind::kUntrusted, !c.acts) << finding.why;
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(drives.Root('C'))), "");
  const std::string said = RecoverDrive(volume, 'C', ProcedureFiles());
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
  if (!c.acts) {
    EXPECT_NE(said.find("left as it is, and so is the drive"), std::string::npos) << said;
    EXPECT_EQ(TreeDifference(before, TreeSnapshot(drives.Root('C'))), "");
    return;
  }
  TempDrives expected("C");
  for (const File& file : c.after)
    expected.WriteFile('C', file.name, file.content, file.attributes);
  EXPECT_EQ(TreeDifference(TreeSnapshot(expected.Root('C')), TreeSnapshot(drives.Root('C'))), "");
}

TEST_P(FoundJournal, OnAnImageActsOnlyWhereTheDriveAgrees) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mattrib", "mtype");
  const Case& c = GetParam();
  FatImages images;
  const std::filesystem::path image = images.Floppy("c.img");
  const std::string at = FatImages::At(image);
  auto put = [&](const File& file) {
    std::vector<std::string> flags;
    if (file.attributes & kAttrReadOnly) flags.push_back("+r");
    if (file.attributes & kAttrHidden) flags.push_back("+h");
    if (file.attributes & kAttrSystem) flags.push_back("+s");
    images.Put(at, file.name, file.content, flags);
  };
  for (const File& file : c.drive) put(file);
  images.Put(at, "UNDO.$J1", c.journal);
  const std::string before = FatImages::ReadHostFile(image);
  std::string said;
  {
    std::string error;
    std::unique_ptr<ImageVolume> volume = ImageVolume::Open(DiskImage{image, 0}, error);
    ASSERT_TRUE(volume) << error;
    said = RecoverDrive(*volume, 'C', ProcedureFiles());
  }
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
  if (!c.acts) {
    EXPECT_EQ(FatImages::ReadHostFile(image) == before, true) << "the image changed";
    return;
  }
  for (const File& file : c.after) EXPECT_EQ(images.Get(at, file.name), file.content) << file.name;
  EXPECT_EQ(images.Get(at, "UNDO.$J1"), std::nullopt);
  EXPECT_EQ(images.Get(at, "UNDO.$00"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(StaleOrForged, FoundJournal, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrobel::test

namespace kestrobel::test {
namespace {

// Something DOS cannot see under a journal's name (a FIFO, a link leading
// out of the drive) takes the name all the same: a look at the drive says
// so, and no procedure starts with its journal there.
TEST(JournalNames, TakenByWhatDosCannotSeeAreInTheWay) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Row rows[] = {
      {"a FIFO", [](const std::filesystem::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
      {"a link out of the drive",
       [](const std::filesystem::path& at) { std::filesystem::create_symlink("/etc/passwd", at); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDrives drives("C");
    drives.WriteFile('C', "CONFIG.SYS", kUsersConfig);
    row.make(drives.Path('C', "UNDO.$J1"));
    FolderVolume volume(drives.Root('C'));
    const JournalFinding finding = InspectJournal(volume, ProcedureFiles());
    EXPECT_EQ(finding.kind, JournalFinding::Kind::kUntrusted);
    EXPECT_NE(finding.why.find("nothing DOS can see"), std::string::npos) << finding.why;
    kestrobel::Journal journal(volume);
    EXPECT_EQ(journal.Begin("Install", 'C'), "C:\\UNDO.$J1 is in the way of the undo journal.");
    EXPECT_EQ(drives.ReadFile('C', "CONFIG.SYS"), kUsersConfig);
  }
}

}  // namespace
}  // namespace kestrobel::test
