// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/setup_floppy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>

#include "dos/dos_error.h"
#include "dos/host_disk.h"
#include "drives/folder_volume.h"
#include "host/demo_machine.h"
#include "support/temp_drives.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

TEST(SetupFloppy, FoundBesideTheProgramAsInstalledOrBuilt) {
  TempDrives base("");
  const fs::path installed = base.Base() / "usr";
  ASSERT_EQ(WriteSetupFloppy(installed / "share/kestrobel/floppy"), "");
  fs::create_directories(installed / "bin");
  // Installed, the program sits in bin and share lies beside that folder; in a build tree share
  // lies directly in the program's folder.
  EXPECT_EQ(FindSetupFloppy(installed / "bin"), installed / "share/kestrobel/floppy");

  const fs::path build = base.Base() / "build";
  ASSERT_EQ(WriteSetupFloppy(build / "share/kestrobel/floppy"), "");
  EXPECT_EQ(FindSetupFloppy(build), build / "share/kestrobel/floppy");

  // A share folder without the floppy's files is no floppy.
  const fs::path bare = base.Base() / "bare";
  fs::create_directories(bare / "bin");
  fs::create_directories(bare / "share/kestrobel/floppy");
  EXPECT_EQ(FindSetupFloppy(bare / "bin"), std::nullopt);
}

TEST(SetupFloppy, TheFloppyHoldsTheDemoMachinesFiles) {
  TempDrives base("");
  ASSERT_EQ(PrepareDemoMachine(base.Base() / "demo"), "");
  ASSERT_EQ(WriteSetupFloppy(base.Base() / "floppy"), "");
  for (const char* name : {"INTRO.EXE", "GLAVO.EXE", "PRUNEK.EXE", "UPGRADE.EXE", "README.TXT"}) {
    SCOPED_TRACE(name);
    std::ifstream demo(base.Base() / "demo/A" / name, std::ios::binary);
    std::ifstream floppy(base.Base() / "floppy" / name, std::ios::binary);
    // Without this check, a file missing from both folders would read as empty twice and pass as
    // equal.
    ASSERT_TRUE(floppy.good());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(floppy), {}),
              std::string(std::istreambuf_iterator<char>(demo), {}));
  }
  // The loop proves the five names are there; the count proves nothing else is.
  EXPECT_EQ(std::distance(fs::directory_iterator(base.Base() / "floppy"), {}), 5);
}

TEST(SetupFloppy, WriteProtectedRefusesEveryChangeWithError5) {
  TempDrives drives("A");
  drives.WriteFile('A', "README.TXT", "read me\r\n");
  drives.WriteFile('A', "INTRO.EXE", "MZ");
  std::map<char, std::unique_ptr<Volume>> volumes;
  // The wrapper takes over the folder volume, while drives keeps its own way to the same folder
  // for the checks at the end.
  volumes['A'] = WriteProtected(std::make_unique<FolderVolume>(drives.Root('A')));
  HostDisk disk(std::move(volumes));

  // Reading works as on any floppy.
  FileHandle file = -1;
  ASSERT_EQ(disk.OpenRead("A:\\readme.txt", ReadMode::kBinary, file), DosError::kNone);
  char buffer[32];
  std::size_t got = 0;
  EXPECT_EQ(disk.Read(file, buffer, sizeof buffer, got), DosError::kNone);
  EXPECT_EQ(std::string(buffer, got), "read me\r\n");
  EXPECT_EQ(disk.Close(file), DosError::kNone);
  std::string stored;
  EXPECT_EQ(disk.Find("A:\\INTRO.EXE", stored), DosError::kNone);
  // Starts with all bits set, so the call must write a value for the low three (read-only, hidden,
  // system) to come out clear.
  std::uint8_t attributes = 0xFF;
  EXPECT_EQ(disk.GetAttributes("A:\\INTRO.EXE", attributes), DosError::kNone);
  EXPECT_EQ(attributes & 0x07, 0);

  // No change gets through, to a file that is there or one that is not.
  EXPECT_EQ(disk.Create("A:\\README.TXT", file), DosError::kAccessDenied);
  EXPECT_EQ(disk.Create("A:\\UP.DAT", file), DosError::kAccessDenied);
  EXPECT_EQ(disk.Erase("A:\\INTRO.EXE"), DosError::kAccessDenied);
  EXPECT_EQ(disk.Rename("A:\\INTRO.EXE", "A:\\OUTRO.EXE"), DosError::kAccessDenied);
  EXPECT_EQ(disk.SetAttributes("A:\\INTRO.EXE", 0x01), DosError::kAccessDenied);
  EXPECT_EQ(drives.ReadFile('A', "README.TXT"), "read me\r\n");
  EXPECT_EQ(drives.ReadFile('A', "INTRO.EXE"), "MZ");
  EXPECT_FALSE(fs::exists(drives.Path('A', "UP.DAT")));
  EXPECT_FALSE(fs::exists(drives.Path('A', "OUTRO.EXE")));
  struct stat info {};
  ASSERT_EQ(stat(drives.Path('A', "INTRO.EXE").c_str(), &info), 0);
  // The owner's write bit must survive the refused SetAttributes, which asked for read-only.
  EXPECT_NE(info.st_mode & S_IWUSR, 0u) << "the host file's mode was changed";
}

}  // namespace
}  // namespace kestrobel::test
