// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The undo journal on a host folder: what undoing gives back, what keeping
// leaves, and what the next run does with each journal it can find.

#include "dos/journal_volume.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/journal_format.h"
#include "dos/journal_recovery.h"
#include "drives/folder_volume.h"
#include "run/procedure_files.h"
#include "support/journal_file.h"
#include "support/temp_drives.h"
#include "support/tree_snapshot.h"

namespace kestrobel::test {
namespace {

DosPath Root(const char* name) {
  DosPath path;
  path.name = name;
  return path;
}

/// A volume that refuses to erase chosen names, to stop a journal halfway.
class RefusingVolume : public Volume {
 public:
  RefusingVolume(std::unique_ptr<Volume> inner, std::string refused)
      : inner_(std::move(inner)), refused_(std::move(refused)) {}
  DosError OpenRead(const DosPath& p, std::unique_ptr<VolumeFile>& f) override {
    return inner_->OpenRead(p, f);
  }
  DosError Create(const DosPath& p, std::unique_ptr<VolumeFile>& f) override {
    if (p.name && p.name->rfind(refused_, 0) == 0 && refuseCreate) return DosError::kAccessDenied;
    return inner_->Create(p, f);
  }
  DosError Erase(const DosPath& p) override {
    if (p.name && p.name->rfind(refused_, 0) == 0 && !refuseCreate) return DosError::kAccessDenied;
    return inner_->Erase(p);
  }
  DosError Rename(const DosPath& a, const DosPath& b) override {
    if (a.name && a.name->rfind(refused_, 0) == 0 && refuseRename) return DosError::kAccessDenied;
    return inner_->Rename(a, b);
  }
  DosError GetAttributes(const DosPath& p, std::uint8_t& a) override {
    if (p.name && *p.name == failLookUp) return DosError::kAccessDenied;
    return inner_->GetAttributes(p, a);
  }
  DosError SetAttributes(const DosPath& p, std::uint8_t a) override {
    return inner_->SetAttributes(p, a);
  }
  DosError Find(const DosPath& p, std::string& s) override { return inner_->Find(p, s); }
  bool refuseCreate = false;
  bool refuseRename = false;
  std::string failLookUp;  // a name whose look-ups fail

 private:
  std::unique_ptr<Volume> inner_;
  std::string refused_;
};

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() : drives_("C") {
    drives_.WriteFile('C', "MSDOS.SYS", "BootGUI=1\r\n", 0x07);
    drives_.WriteFile('C', "AUTOEXEC.BAT", "@ECHO OFF\r\n");
    // A name stored in small letters keeps them through an undo.
    drives_.WriteFile('C', "config.sys", "FILES=40\r\n");
    drives_.WriteFile('C', "CHECKUP.$$1", "Not Installed", 0x03);
  }

  /// Changes of each kind, as Install makes them.
  void Change(Volume& volume) {
    std::unique_ptr<VolumeFile> file;
    ASSERT_EQ(volume.SetAttributes(Root("MSDOS.SYS"), 0), DosError::kNone);
    ASSERT_EQ(volume.Create(Root("NEW.SYS"), file), DosError::kNone);
    ASSERT_EQ(file->Write("BootGUI=0\r\n", 11), DosError::kNone);
    ASSERT_EQ(file->Close(), DosError::kNone);
    ASSERT_EQ(volume.Erase(Root("MSDOS.SYS")), DosError::kNone);
    ASSERT_EQ(volume.Rename(Root("NEW.SYS"), Root("MSDOS.SYS")), DosError::kNone);
    ASSERT_EQ(volume.SetAttributes(Root("MSDOS.SYS"), 0x07), DosError::kNone);
    ASSERT_EQ(volume.Rename(Root("CONFIG.SYS"), Root("CONF.$$1")), DosError::kNone);
    ASSERT_EQ(volume.SetAttributes(Root("CHECKUP.$$1"), 0), DosError::kNone);
    ASSERT_EQ(volume.Create(Root("CHECKUP.$$1"), file), DosError::kNone);
    ASSERT_EQ(file->Write("Installed", 9), DosError::kNone);
    ASSERT_EQ(file->Close(), DosError::kNone);
    ASSERT_EQ(volume.Erase(Root("AUTOEXEC.BAT")), DosError::kNone);
  }

  std::string Read(const char* name) const { return drives_.ReadFile('C', name); }

  TempDrives drives_;
};

TEST_F(JournalTest, UndoGivesBackEveryFileByteNameAndAttribute) {
  const auto before = TreeSnapshot(drives_.Root('C'));
  JournalVolume volume(std::make_unique<FolderVolume>(drives_.Root('C')));
  ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
  Change(volume);
  ASSERT_NE(TreeDifference(before, TreeSnapshot(drives_.Root('C'))), "");
  EXPECT_EQ(volume.journal().Undo(), "");
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(drives_.Root('C'))), "");
}

TEST_F(JournalTest, TheNextRunUndoesWhatAKillLeft) {
  const auto before = TreeSnapshot(drives_.Root('C'));
  {
    JournalVolume volume(std::make_unique<FolderVolume>(drives_.Root('C')));
    ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
    Change(volume);
    // Gone without a word, as a killed run goes.
  }
  EXPECT_TRUE(drives_.Exists('C', "UNDO.$J1"));
  FolderVolume next(drives_.Root('C'));
  const std::string said = RecoverDrive(next, 'C', ProcedureFiles());
  EXPECT_NE(said.find("Install was cut short"), std::string::npos) << said;
  EXPECT_NE(said.find("back as it was before Install"), std::string::npos) << said;
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(drives_.Root('C'))), "");
  // Recovering twice changes nothing more.
  EXPECT_EQ(RecoverDrive(next, 'C', ProcedureFiles()), "");
}

TEST_F(JournalTest, KeepLeavesTheChangesAndNoBackupOrJournal) {
  JournalVolume volume(std::make_unique<FolderVolume>(drives_.Root('C')));
  ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
  Change(volume);
  EXPECT_EQ(volume.journal().Keep(), "");
  EXPECT_EQ(Read("MSDOS.SYS"), "BootGUI=0\r\n");
  EXPECT_EQ(Read("CHECKUP.$$1"), "Installed");
  EXPECT_EQ(Read("CONF.$$1"), "FILES=40\r\n");
  EXPECT_FALSE(drives_.Exists('C', "AUTOEXEC.BAT"));
  EXPECT_EQ(drives_.Attributes('C', "MSDOS.SYS"), 0x07);
  for (const auto& [name, value] : TreeSnapshot(drives_.Root('C'))) {
    EXPECT_EQ(name.rfind("UNDO.", 0), std::string::npos) << name << " left behind";
  }
}

// A replace whose rename fails leaves the replaced file under its own name:
// its backup is not the leftover that the end of the procedure erases.
TEST_F(JournalTest, AReplaceWhoseRenameFailsKeepsTheReplacedFile) {
  auto refusing = std::make_unique<RefusingVolume>(
      std::make_unique<FolderVolume>(drives_.Root('C')), "NEW.SYS");
  refusing->refuseRename = true;
  JournalVolume volume(std::move(refusing));
  ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
  std::unique_ptr<VolumeFile> file;
  ASSERT_EQ(volume.SetAttributes(Root("MSDOS.SYS"), 0), DosError::kNone);
  ASSERT_EQ(volume.Create(Root("NEW.SYS"), file), DosError::kNone);
  ASSERT_EQ(file->Write("BootGUI=0\r\n", 11), DosError::kNone);
  ASSERT_EQ(file->Close(), DosError::kNone);
  EXPECT_EQ(volume.Replace(Root("NEW.SYS"), Root("MSDOS.SYS")), DosError::kAccessDenied);
  EXPECT_EQ(Read("MSDOS.SYS"), "BootGUI=1\r\n");
  // A failed file operation keeps what the procedure did.
  EXPECT_EQ(volume.journal().Keep(), "");
  EXPECT_EQ(Read("MSDOS.SYS"), "BootGUI=1\r\n");
  EXPECT_EQ(Read("NEW.SYS"), "BootGUI=0\r\n");
}

TEST_F(JournalTest, AFinishedProcedureStoppedWhileClearingUpIsFinishedByTheNextRun) {
  auto refusing = std::make_unique<RefusingVolume>(
      std::make_unique<FolderVolume>(drives_.Root('C')), "UNDO.$0");
  JournalVolume volume(std::move(refusing));
  ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
  Change(volume);
  // A backup cannot go: the journal stays, saying the procedure finished.
  EXPECT_NE(volume.journal().Keep(), "");
  const auto kept = TreeSnapshot(drives_.Root('C'));
  FolderVolume next(drives_.Root('C'));
  const std::string said = RecoverDrive(next, 'C', ProcedureFiles());
  EXPECT_NE(said.find("Install had finished"), std::string::npos) << said;
  const auto after = TreeSnapshot(drives_.Root('C'));
  for (const auto& [name, value] : after) {
    EXPECT_EQ(name.rfind("UNDO.", 0), std::string::npos) << name << " left behind";
  }
  EXPECT_EQ(Read("MSDOS.SYS"), "BootGUI=0\r\n");
  EXPECT_EQ(Read("CHECKUP.$$1"), "Installed");
  EXPECT_NE(kept.size(), after.size());
}

// Changes written ahead in one version are undone from any point among
// them: however many of them were made when the run was killed, the next
// run puts the drive back as it was.
TEST_F(JournalTest, ChangesWrittenAheadAreUndoneFromEveryPointAmongThem) {
  auto record = [](JournalRecord::Kind kind, const char* path, const char* target = nullptr) {
    JournalRecord r;
    r.kind = kind;
    r.path = Root(path);
    if (target) r.target = Root(target);
    return r;
  };
  const std::vector<JournalRecord> phase = {
      record(JournalRecord::Kind::kAttributes, "MSDOS.SYS"),
      record(JournalRecord::Kind::kNew, "NEW.SYS"),
      record(JournalRecord::Kind::kKept, "MSDOS.SYS"),
      record(JournalRecord::Kind::kRename, "NEW.SYS", "MSDOS.SYS"),
  };
  const std::vector<std::function<void(Volume&)>> changes = {
      [](Volume& v) { ASSERT_EQ(v.SetAttributes(Root("MSDOS.SYS"), 0), DosError::kNone); },
      [](Volume& v) {
        std::unique_ptr<VolumeFile> file;
        ASSERT_EQ(v.Create(Root("NEW.SYS"), file), DosError::kNone);
        ASSERT_EQ(file->Write("BootGUI=0\r\n", 11), DosError::kNone);
        ASSERT_EQ(file->Close(), DosError::kNone);
      },
      [](Volume& v) { ASSERT_EQ(v.Erase(Root("MSDOS.SYS")), DosError::kNone); },
      [](Volume& v) { ASSERT_EQ(v.Rename(Root("NEW.SYS"), Root("MSDOS.SYS")), DosError::kNone); },
  };
  const auto before = TreeSnapshot(drives_.Root('C'));
  for (std::size_t made = 0; made <= changes.size(); ++made) {
    SCOPED_TRACE(std::to_string(made) + " of the changes made");
    {
      JournalVolume volume(std::make_unique<FolderVolume>(drives_.Root('C')));
      ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
      ASSERT_EQ(volume.journal().Expect(phase), DosError::kNone);
      for (std::size_t i = 0; i < made; ++i) {
        ASSERT_NO_FATAL_FAILURE(changes[i](volume));
        // A step that expects what is written ahead already writes nothing.
        ASSERT_EQ(volume.journal().Expect({phase.begin() + i + 1, phase.end()}), DosError::kNone);
      }
      // One version holds them all; the content of NEW.SYS, known once it is
      // written, takes one more.
      EXPECT_EQ(drives_.Exists('C', "UNDO.$J2"), made >= 2);
      // Gone without a word, as a killed run goes.
    }
    FolderVolume next(drives_.Root('C'));
    const std::string said = RecoverDrive(next, 'C', ProcedureFiles());
    EXPECT_NE(said.find("back as it was before Install"), std::string::npos) << said;
    EXPECT_EQ(TreeDifference(before, TreeSnapshot(drives_.Root('C'))), "");
  }
}

// Attributes that were as the procedure wanted them already are never set:
// a step that expects what follows them finds it written ahead all the same.
TEST_F(JournalTest, ExpectingAgainPassesOverAttributesThatWereNeverSet) {
  auto record = [](JournalRecord::Kind kind, const char* path) {
    JournalRecord r;
    r.kind = kind;
    r.path = Root(path);
    return r;
  };
  const auto before = TreeSnapshot(drives_.Root('C'));
  JournalVolume volume(std::make_unique<FolderVolume>(drives_.Root('C')));
  ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
  ASSERT_EQ(volume.journal().Expect({record(JournalRecord::Kind::kAttributes, "CHECKUP.$$1"),
                                     record(JournalRecord::Kind::kNew, "NEW.SYS"),
                                     record(JournalRecord::Kind::kKept, "AUTOEXEC.BAT")}),
            DosError::kNone);
  ASSERT_EQ(volume.journal().Expect({record(JournalRecord::Kind::kNew, "NEW.SYS"),
                                     record(JournalRecord::Kind::kKept, "AUTOEXEC.BAT")}),
            DosError::kNone);
  std::unique_ptr<VolumeFile> file;
  ASSERT_EQ(volume.Create(Root("NEW.SYS"), file), DosError::kNone);
  ASSERT_EQ(file->Close(), DosError::kNone);
  ASSERT_EQ(volume.journal().Expect({record(JournalRecord::Kind::kKept, "AUTOEXEC.BAT")}),
            DosError::kNone);
  ASSERT_EQ(volume.Erase(Root("AUTOEXEC.BAT")), DosError::kNone);
  // The first version, then NEW.SYS's content: nothing else was written.
  EXPECT_NE(drives_.ReadFile('C', "UNDO.$J2").find("sequence 2\r\n"), std::string::npos);
  EXPECT_NE(drives_.ReadFile('C', "UNDO.$J1").find("sequence 1\r\n"), std::string::npos);
  EXPECT_EQ(volume.journal().Undo(), "");
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(drives_.Root('C'))), "");
}

// A change that does not come as written ahead ends what was written ahead:
// from then on each change is noted on its own, and undone as ever.
TEST_F(JournalTest, AChangeOtherThanTheOneWrittenAheadIsNotedOnItsOwn) {
  const auto before = TreeSnapshot(drives_.Root('C'));
  JournalVolume volume(std::make_unique<FolderVolume>(drives_.Root('C')));
  ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
  JournalRecord rename;
  rename.kind = JournalRecord::Kind::kRename;
  rename.path = Root("AUTOEXEC.BAT");
  rename.target = Root("AUTO.$$1");
  ASSERT_EQ(volume.journal().Expect({rename}), DosError::kNone);
  Change(volume);
  EXPECT_TRUE(drives_.Exists('C', "UNDO.$J2"));
  EXPECT_EQ(volume.journal().Undo(), "");
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(drives_.Root('C'))), "");
}

// A change the journal cannot take is not made: without its record the next
// run could not undo it.
TEST_F(JournalTest, AChangeTheJournalCannotTakeIsNotMade) {
  auto refusing = std::make_unique<RefusingVolume>(
      std::make_unique<FolderVolume>(drives_.Root('C')), "UNDO.$J");
  refusing->refuseCreate = true;
  JournalVolume volume(std::move(refusing));
  ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
  const auto before = TreeSnapshot(drives_.Root('C'));
  std::unique_ptr<VolumeFile> file;
  EXPECT_NE(volume.SetAttributes(Root("MSDOS.SYS"), 0), DosError::kNone);
  EXPECT_NE(volume.Create(Root("NEW.SYS"), file), DosError::kNone);
  EXPECT_NE(volume.Erase(Root("AUTOEXEC.BAT")), DosError::kNone);
  EXPECT_NE(volume.Rename(Root("CONFIG.SYS"), Root("CONF.$$1")), DosError::kNone);
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(drives_.Root('C'))), "");
}

// A journal whose names are taken cannot be kept: the procedure must not
// start, and is told which file is in the way.
TEST_F(JournalTest, BeginSaysWhatIsInTheWay) {
  {
    drives_.WriteFile('C', "UNDO.$J2", "my own notes\r\n");
    JournalVolume volume(std::make_unique<FolderVolume>(drives_.Root('C')));
    EXPECT_EQ(volume.journal().Begin("Install", 'C'),
              "C:\\UNDO.$J2 is in the way of the undo journal.");
    EXPECT_FALSE(volume.journal().active());
    std::filesystem::remove(drives_.Path('C', "UNDO.$J2"));
  }
  {
    std::filesystem::create_directory(drives_.Path('C', "UNDO.$J1"));
    JournalVolume volume(std::make_unique<FolderVolume>(drives_.Root('C')));
    EXPECT_EQ(volume.journal().Begin("Install", 'C'),
              "C:\\UNDO.$J1 is in the way of the undo journal.");
    std::filesystem::remove(drives_.Path('C', "UNDO.$J1"));
  }
  {
    // Every backup name but three taken.
    for (int n = 3; n < kBackupNames; ++n) {
      const std::string name = *BackupName(Root("X"), n).name;
      if (name != "UNDO.$J1" && name != "UNDO.$J2") drives_.WriteFile('C', name, "");
    }
    JournalVolume volume(std::make_unique<FolderVolume>(drives_.Root('C')));
    const std::string problem = volume.journal().Begin("Install", 'C');
    EXPECT_NE(problem.find("C:\\UNDO.$00 to \\UNDO.$ZZ"), std::string::npos) << problem;
    EXPECT_FALSE(volume.journal().active());
  }
}

// A look-up that fails while a finished procedure clears its journal stops
// the clearing: the latest version stays, and the next run clears up from
// it, never from an older one.
TEST_F(JournalTest, AFailedLookUpWhileClearingLeavesTheLatestVersion) {
  for (const char* failing : {"UNDO.$J1", "UNDO.$J2", "UNDO.$00"}) {
    SCOPED_TRACE(failing);
    TempDrives drives("C");
    drives.WriteFile('C', "MSDOS.SYS", "BootGUI=1\r\n", 0x07);
    drives.WriteFile('C', "AUTOEXEC.BAT", "@ECHO OFF\r\n");
    drives.WriteFile('C', "CONFIG.SYS", "FILES=40\r\n");
    drives.WriteFile('C', "CHECKUP.$$1", "Not Installed", 0x03);
    auto refusing =
        std::make_unique<RefusingVolume>(std::make_unique<FolderVolume>(drives.Root('C')), "-");
    RefusingVolume& refuse = *refusing;
    JournalVolume volume(std::move(refusing));
    ASSERT_EQ(volume.journal().Begin("Install", 'C'), "");
    Change(volume);
    refuse.failLookUp = failing;
    EXPECT_NE(volume.journal().Keep(), "");
    FolderVolume next(drives.Root('C'));
    const std::string said = RecoverDrive(next, 'C', ProcedureFiles());
    EXPECT_NE(said.find("Install had finished"), std::string::npos) << said;
    EXPECT_EQ(drives.ReadFile('C', "MSDOS.SYS"), "BootGUI=0\r\n");
    EXPECT_EQ(drives.ReadFile('C', "CHECKUP.$$1"), "Installed");
    for (const auto& [name, value] : TreeSnapshot(drives.Root('C'))) {
      EXPECT_EQ(name.rfind("UNDO.", 0), std::string::npos) << name << " left behind";
    }
  }
}

/// A journal file that this program could have written, check sum and all.
std::string Written(std::vector<std::string> lines, bool finished = false, int sequence = 2) {
  return JournalFile("Install", lines, sequence, 0, finished);
}

struct UntrustedCase {
  const char* name;
  std::string text;  // of UNDO.$J1, written by hand
  const char* why;
};

class UntrustedJournal : public ::testing::TestWithParam<UntrustedCase> {};

TEST_P(UntrustedJournal, IsReportedAndLeftAloneWithTheDrive) {
  TempDrives drives("C");
  drives.WriteFile('C', "AUTO.$$1", "@ECHO OFF\r\n");
  drives.WriteFile('C', "UNDO.$J1", GetParam().text);
  const auto before = TreeSnapshot(drives.Root('C'));
  FolderVolume volume(drives.Root('C'));
  const std::string said = RecoverDrive(volume, 'C', ProcedureFiles());
  EXPECT_NE(said.find("C:\\UNDO.$J1"), std::string::npos) << said;
  EXPECT_NE(said.find(GetParam().why), std::string::npos) << said;
  EXPECT_NE(said.find("left as it is"), std::string::npos) << said;
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(drives.Root('C'))), "");
}

const std::string kWhole =
    "KESTROBEL UNDO JOURNAL 3\r\nsequence 2\r\nprocedure Install\r\n"
    "rename \\AUTOEXEC.BAT \\AUTO.$$1\r\n";

std::vector<std::string> Harmless(int n) {
  return std::vector<std::string>(n, "attributes \\AUTO.$$1 00");
}

const UntrustedCase kUntrusted[] = {
    // A later version, whole but for its check sum line, with no other file
    // beside it: something else cut it, not a first write.
    {"CutBeforeItsCheckSum", kWhole, "cut short"},
    {"WrongCheckSum", kWhole + "check 00000000\r\n", "cut short or damaged"},
    {"NewerVersion", "KESTROBEL UNDO JOURNAL 4\r\nsequence 1\r\n", "newer version"},
    {"NotAJournal", "my own notes\r\n", "not a journal of this program"},
    // Whole, with a right check sum, but naming what no procedure touches.
    {"ErasesAFileOutsideTheProcedures", Written({"new \\WINDOWS\\WIN.COM"}), "no procedure"},
    {"RestoresOverASystemFile", Written({"kept \\IO.SYS \\UNDO.$00 11"}), "no procedure"},
    {"RenamesMsdosSysAway", Written({"rename \\MSDOS.SYS \\MSDOS.OLD"}), "no procedure"},
    {"TakesTheProtectionOffCommandCom", Written({"attributes \\COMMAND.COM 00"}), "no procedure"},
    {"ReachesAFolder", Written({"new \\DOS\\AUTOEXEC.BAT"}), "no procedure"},
    {"KeptWithoutItsSize", Written({"kept \\AUTO.$$1 \\UNDO.$00"}), "no procedure"},
    {"TooManyRecords", Written(Harmless(65)), "more changes than any procedure makes"},
    {"AProcedureNameThatIsNoName",
     [] {
       std::string text = Written({});
       return text.replace(text.find("Install"), 7, "\x1b]0;x");
     }(),
     "damaged"},
};

INSTANTIATE_TEST_SUITE_P(Journals, UntrustedJournal, ::testing::ValuesIn(kUntrusted),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FirstJournalVersion, CutShortWhileWrittenMeansNothingChanged) {
  for (const std::string& text :
       {std::string(), std::string("KESTROBEL UNDO"),
        std::string("KESTROBEL UNDO JOURNAL 3\r\nsequence 1\r\nprocedure Ins")}) {
    TempDrives drives("C");
    drives.WriteFile('C', "AUTOEXEC.BAT", "@ECHO OFF\r\n");
    drives.WriteFile('C', "UNDO.$J1", text);
    FolderVolume volume(drives.Root('C'));
    const std::string said = RecoverDrive(volume, 'C', ProcedureFiles());
    EXPECT_NE(said.find("before it changed anything"), std::string::npos) << said;
    EXPECT_FALSE(drives.Exists('C', "UNDO.$J1"));
    EXPECT_EQ(drives.ReadFile('C', "AUTOEXEC.BAT"), "@ECHO OFF\r\n");
  }
}

}  // namespace
}  // namespace kestrobel::test

namespace kestrobel::test {
namespace {

// A journal that is whole but that the drive does not agree with (an old
// version left behind after its procedure finished and cleared up) is not
// obeyed: undoing from it would take MSDOS.SYS away.
TEST(StaleJournal, ThatTheDriveDoesNotAgreeWithIsLeftAloneWithTheDrive) {
  TempDrives drives("C");
  drives.WriteFile('C', "MSDOS.SYS", "BootGUI=0\r\n", 0x07);
  drives.WriteFile('C', "CONFIG.SYS", "[menu]\r\n");
  ContentSum old;
  old.Add("BootGUI=1\r\n", 11);
  char content[40];
  std::snprintf(content, sizeof content, "11 %016llX",
                static_cast<unsigned long long>(old.Value().sum));
  drives.WriteFile('C', "UNDO.$J1",
                   Written({"attributes \\MSDOS.SYS 07", "new \\NEW.SYS",
                            std::string("kept \\MSDOS.SYS \\UNDO.$00 ") + content,
                            "rename \\NEW.SYS \\MSDOS.SYS"}));
  const auto before = TreeSnapshot(drives.Root('C'));
  FolderVolume volume(drives.Root('C'));
  const std::string said = RecoverDrive(volume, 'C', ProcedureFiles());
  EXPECT_NE(said.find("does not hold what its journal recorded"), std::string::npos) << said;
  EXPECT_NE(said.find("MSDOS.SYS is a file it did not make"), std::string::npos) << said;
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(drives.Root('C'))), "");
  // A backup of another size is no backup of the journal's either.
  drives.WriteFile('C', "UNDO.$00", "BootGUI=1\r\nmore\r\n");
  const auto withBackup = TreeSnapshot(drives.Root('C'));
  const std::string again = RecoverDrive(volume, 'C', ProcedureFiles());
  EXPECT_NE(again.find("does not hold what its journal recorded"), std::string::npos) << again;
  EXPECT_EQ(TreeDifference(withBackup, TreeSnapshot(drives.Root('C'))), "");
}

// A journal whose two files are no two versions in a row of one procedure
// is no journal of this program's.
TEST(StaleJournal, TwoFilesThatAreNoTwoVersionsInARowAreLeftAlone) {
  TempDrives drives("C");
  drives.WriteFile('C', "AUTO.$$1", "@ECHO OFF\r\n");
  drives.WriteFile('C', "UNDO.$J1", Written({"rename \\AUTOEXEC.BAT \\AUTO.$$1"}, false, 2));
  drives.WriteFile('C', "UNDO.$J2", Written({"rename \\AUTOEXEC.BAT \\AUTO.$$1"}, false, 7));
  const auto before = TreeSnapshot(drives.Root('C'));
  FolderVolume volume(drives.Root('C'));
  const std::string said = RecoverDrive(volume, 'C', ProcedureFiles());
  EXPECT_NE(said.find("no two versions in a row"), std::string::npos) << said;
  EXPECT_EQ(TreeDifference(before, TreeSnapshot(drives.Root('C'))), "");
}

}  // namespace
}  // namespace kestrobel::test
