// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/folder_nesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/run_program.h"
#include "support/fat_image.h"
#include "support/temp_drives.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

// Checks that no drive's folder may lie inside another drive's and that a folder may not contain
// itself through a mount. NestedFolderDrives is first asked directly with maps of drive letters to
// paths, where an empty answer means no refusal. The built program is then run on such folders and
// has to end with status 64 and the reason on its error stream. Each case also has a harmless
// neighbour or two that must be let through, apart from the plain nested run.
TEST(FolderNesting, AFolderInsideAnotherDrivesFolderIsRefused) {
  TempDrives drives("C");
  const fs::path c = drives.Root('C');
  fs::create_directories(c / "FLOPPY");
  fs::create_directories(drives.Base() / "other");
  struct Case {
    std::map<char, fs::path> drives;
    std::string says;  // empty: no refusal
  } cases[] = {
      {{{'A', c / "FLOPPY"}, {'C', c}},
       "drive A: '" + (c / "FLOPPY").string() + "' lies inside the folder of drive C: '" +
           c.string()},
      {{{'C', c / "FLOPPY"}, {'D', drives.Base()}},
       "drive C: '" + (c / "FLOPPY").string() + "' lies inside the folder of drive D:"},
      // By another spelling of the same folder.
      {{{'A', c / ".." / fs::path(c.filename()) / "FLOPPY"}, {'C', c}}, "lies inside"},
      {{{'A', drives.Base() / "other"}, {'C', c}}, ""},
      {{{'C', c}}, ""},
      // A disk image is no folder; the FAT's own checks take it.
      {{{'C', c}, {'D', c / "disk.img"}}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.says);
    std::string said = NestedFolderDrives(k.drives);
    if (k.says.empty()) {
      EXPECT_EQ(said, "");
    } else {
      // The cases give only a piece of the message, so it is searched for: the spelling case names
      // no path at all.
      EXPECT_NE(said.find(k.says), std::string::npos) << said;
    }
  }
}

TEST(FolderNesting, TheProgramRefusesNestedDrivesBeforeItsFirstScreen) {
  TempDrives drives("AC");
  fs::create_directories(drives.Root('C') / "FLOPPY");
  const std::string c = drives.Root('C').string(), a = c + "/FLOPPY";
  const fs::path screens = drives.Base() / "screens";
  for (const bool status : {false, true}) {
    SCOPED_TRACE(status ? "--status" : "a run");
    std::vector<std::string> argv = {KESTROBEL_BINARY, "--drive", "C=" + c, "--drive", "A=" + a};
    if (status) {
      argv.push_back("--status");
    } else {
      // The screens folder does not exist yet, so its absence after the run shows that the refusal
      // came before any screen was written.
      argv.insert(argv.end(), {"--keys", "/dev/null", "--screens", screens.string()});
    }
    ProgramResult run = RunProgram(argv, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.errors.find("lies inside the folder of drive C:"), std::string::npos)
        << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(fs::exists(screens));
  }
}

// Only root can mount, but in a user and mount namespace of its own anyone can.
TEST(FolderNesting, AFolderHoldingAMountOfItselfIsRefused) {
  KESTROBEL_NEED_PROGRAMS("unshare", "mount", "sh");
  if (RunProgram({"unshare", "-rm", "true"}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}).status != 0) {
    GTEST_SKIP() << "no user namespaces here";
  }
  TempDrives drives("C");
  const fs::path c = drives.Root('C');
  fs::create_directories(c / "WINDOWS" / "LOOP");
  fs::create_directories(drives.Base() / "elsewhere");
  struct Case {
    fs::path mounted;  // on C:\WINDOWS\LOOP
    const char* says;
  } cases[] = {
      {c, "contains itself: '"},
      {drives.Base(), "contains itself: '"},
      {drives.Base() / "elsewhere", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mounted.string());
    // The sh after the script is its $0, so $1 is the folder to mount, $2 the mount point, $3 the
    // program and $4 drive C's folder. exec hands the program's own status back, and the mount
    // goes away with the namespace.
    const std::string script =
        "mount --bind \"$1\" \"$2\" && exec \"$3\" --status --drive \"C=$4\"";
    ProgramResult run =
        RunProgram({"unshare", "-rm", "sh", "-c", script, "sh", k.mounted.string(),
                    (c / "WINDOWS" / "LOOP").string(), KESTROBEL_BINARY, c.string()},
                   {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
    // Mounting the base folder loops as well, because C's root lies in it. The unrelated folder
    // passes, and the run gets as far as missing MSDOS.SYS.
    if (k.says) {
      EXPECT_EQ(run.status, 64) << run.errors;
      EXPECT_NE(run.errors.find(k.says + (c / "WINDOWS" / "LOOP").string()), std::string::npos)
          << run.errors;
    } else {
      EXPECT_EQ(run.errors, "");
      EXPECT_EQ(run.output, "no drive with an MSDOS.SYS\n");
    }
  }
}

}  // namespace
}  // namespace kestrobel::test
