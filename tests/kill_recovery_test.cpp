// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// A run killed outright (SIGKILL before a file-changing system call, one
// call after another, injected by strace) leaves what the next run needs:
// one run that quits at once brings the boot drive to the state before the
// procedure or after it, byte for byte and attribute for attribute. On a
// host folder and on a FAT disk image, for Install, Uninstall, Upgrade and
// Help.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/procedure_machine.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

struct Counts {
  int before = 0, atOutcome = 0, afterProcedure = 0, afterRun = 0, elsewhere = 0;
};

struct KillCase {
  int procedure;  // in kProcedures
  bool image;
};

class KilledRun : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRun, RecoversToTheDriveBeforeOrAfter) {
  KESTROBEL_NEED_PROGRAMS("strace", "mkfs.fat", "mcopy", "cp");
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace allowed)";
  const bool image = GetParam().image;
  const Procedure& procedure = kProcedures[GetParam().procedure];
  FatImages images;
  // The file-changing calls of the program itself; on an image every change
  // is an mtools command, started by a clone.
  const std::vector<std::string> calls =
      image ? std::vector<std::string>{"clone", "clone3", "vfork", "fsync"}
            : std::vector<std::string>{"openat", "write",    "renameat2", "rename",
                                       "unlink", "unlinkat", "setxattr",  "removexattr",
                                       "chmod",  "fchmodat", "fsync"};
  {
    const fs::path start = images.Base() / (std::string(procedure.name) + "-start");
    Machine machine(start, image, images);
    machine.Make();
    ASSERT_EQ(machine.Run(FirstRun(procedure.installedBefore)).status, 0);
    const std::string before = machine.Snapshot();

    const fs::path work = images.Base() / "work";
    Machine copy(work, image, images);
    machine.CopyTo(work);
    ASSERT_EQ(copy.Run(ToMenu('2') + procedure.keysToEnd).status, 255);
    const std::string afterProcedure = copy.Snapshot();
    // Past the outcome, before the step that protects the marker.
    std::string atOutcome = afterProcedure;
    if (procedure.keysToOutcome) {
      machine.CopyTo(work);
      ASSERT_EQ(copy.Run(ToMenu('2') + procedure.keysToOutcome).status, 255);
      atOutcome = copy.Snapshot();
      ASSERT_NE(atOutcome, before);
    }
    machine.CopyTo(work);
    ASSERT_EQ(copy.Run(ToMenu('2') + procedure.keys).status, 0);
    const std::string afterRun = copy.Snapshot();
    // Upgrade and Help take away what they made.
    if (procedure.installedBefore || std::string(procedure.name) == "Install") {
      ASSERT_NE(before, afterRun);
    }

    Counts counts;
    for (const std::string& call : calls) {
      // A kill before an open for reading changes nothing a kill elsewhere
      // does not: only the opens that write are tried.
      std::vector<int> only;
      if (call == "openat") {
        machine.CopyTo(work);
        const fs::path log = images.Base() / "openat.log";
        copy.Run(ToMenu('2') + procedure.keys,
                 {"strace", "-o", log.string(), "-e", "trace=openat"});
        only = WritingOpens(log);
        ASSERT_FALSE(only.empty());
      }
      for (int n = 1;; ++n) {
        if (!only.empty()) {
          if (n > only.back() + 1) break;
          if (n <= only.back() && std::find(only.begin(), only.end(), n) == only.end()) continue;
        }
        machine.CopyTo(work);
        ProgramResult killed =
            copy.Run(ToMenu('2') + procedure.keys,
                     {"strace", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                      "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n)});
        if (killed.status == 0) break;  // the run got past its last such call
        ASSERT_EQ(killed.status, -1) << call << " #" << n << ": " << killed.errors;
        ProgramResult recovery = copy.Run("q\n");
        ASSERT_EQ(recovery.status, 0) << recovery.errors;
        // mtools left nothing half done that a checker would find.
        if (image) {
          EXPECT_EQ(images.Fsck(work / "c.img"), 0) << call << " #" << n;
        }
        const std::string now = copy.Snapshot();
        if (now == before) {
          ++counts.before;
        } else if (now == atOutcome) {
          ++counts.atOutcome;
        } else if (now == afterProcedure) {
          ++counts.afterProcedure;
        } else if (now == afterRun) {
          ++counts.afterRun;
        } else {
          ++counts.elsewhere;
          ADD_FAILURE() << "killed before " << call << " #" << n << ", recovery said \""
                        << recovery.errors << "\"; against the drive before:\n"
                        << LineDifference(before, now) << "against the drive after:\n"
                        << LineDifference(afterProcedure, now);
        }
        ASSERT_LT(n, 400) << "the run never got past " << call;
      }
    }
    EXPECT_EQ(counts.elsewhere, 0);
    std::printf(
        "%s on %s: %d kills, recovered to the state before %d times, its outcome %d times, "
        "after the procedure %d times, after the whole run %d times, elsewhere %d times\n",
        procedure.name, image ? "an image" : "a folder",
        counts.before + counts.atOutcome + counts.afterProcedure + counts.afterRun +
            counts.elsewhere,
        counts.before, counts.atOutcome, counts.afterProcedure, counts.afterRun, counts.elsewhere);
  }
}

// After a kill in the middle of Install and the recovery, Install and then
// Uninstall run to their ends, and the drive is as it was at the start.
TEST(KilledRunRecovered, InstallAndUninstallWorkAgain) {
  KESTROBEL_NEED_PROGRAMS("strace", "mkfs.fat", "mcopy", "cp");
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace allowed)";
  FatImages images;
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "image" : "folder");
    Machine machine(images.Base() / (image ? "image" : "folder"), image, images);
    machine.Make();
    ASSERT_EQ(machine.Run(ToMenu('1') + "5\n\n").status, 0);
    const std::string start = machine.Snapshot();
    // The second move of Install: the boot files are half moved aside.
    const std::string call = image ? "clone3" : "renameat2";
    ProgramResult killed =
        machine.Run(ToMenu('2') + kProcedures[0].keys,
                    {"strace", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                     "inject=" + call + ":signal=SIGKILL:when=" + (image ? "12" : "3")});
    ASSERT_EQ(killed.status, -1) << killed.errors;
    ProgramResult recovered = machine.Run(ToMenu('2') + kProcedures[0].keys);
    EXPECT_EQ(recovered.status, 0) << recovered.errors;
    EXPECT_NE(recovered.errors.find("back as it was before Install"), std::string::npos)
        << recovered.errors;
    EXPECT_NE(machine.Snapshot(), start);
    ProgramResult uninstalled = machine.Run(ToMenu('2') + kProcedures[1].keys);
    EXPECT_EQ(uninstalled.status, 0) << uninstalled.errors;
    EXPECT_EQ(machine.Snapshot(), start);
  }
}

// Ctrl-Break on an image undoes what Install did there, as on a folder;
// after the outcome (at GLAVO's picture) what Install did stands.
TEST(CtrlBreakOnAnImage, LeavesTheImageAsInstallFoundItOrInstalled) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "cp");
  FatImages images;
  Machine machine(images.Base() / "machine", true, images);
  machine.Make();
  ASSERT_EQ(machine.Run(ToMenu('1') + "5\n\n").status, 0);
  const std::string before = machine.Snapshot();
  for (const char* keys : {"1\n{CtrlBreak}", "1\n1\n{CtrlBreak}", "1\n1\nC:\\WIN31{CtrlBreak}"}) {
    ProgramResult run = machine.Run(ToMenu('2') + keys);
    EXPECT_EQ(run.status, 255) << run.errors;
    const std::string now = machine.Snapshot();
    EXPECT_TRUE(now == before) << keys << "\n" << LineDifference(before, now);
  }
  EXPECT_EQ(images.Fsck(images.Base() / "machine" / "c.img"), 0);
  ProgramResult run = machine.Run(ToMenu('2') + "1\n2\n{CtrlBreak}");
  EXPECT_EQ(run.status, 255) << run.errors;
  EXPECT_EQ(images.Get(machine.At(), "CHECKUP.$$1"), "Installed");
  EXPECT_TRUE(images.Get(machine.At(), "AUTO.$$1").has_value());
  EXPECT_EQ(images.Get(machine.At(), "UNDO.$J1"), std::nullopt);
  EXPECT_EQ(images.Get(machine.At(), "UNDO.$J2"), std::nullopt);
  EXPECT_EQ(images.Fsck(images.Base() / "machine" / "c.img"), 0);
}

// A run killed anywhere in the first-use question leaves the marker whole
// ("Not Installed") or absent, never part-written, on a folder and on an image.
TEST(KilledFirstUse, LeavesTheMarkerWholeOrAbsent) {
  KESTROBEL_NEED_PROGRAMS("strace", "mkfs.fat", "mcopy", "cp");
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace allowed)";
  FatImages images;
  const std::string keys = ToMenu('1') + "5\n\n";
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "image" : "folder");
    Machine machine(images.Base() / (image ? "image" : "folder"), image, images);
    machine.Make();
    const fs::path work = images.Base() / "work";
    Machine copy(work, image, images);
    int kills = 0, absent = 0;
    for (const std::string& call :
         image ? std::vector<std::string>{"clone", "clone3", "vfork"}
               : std::vector<std::string>{"openat", "write", "renameat2", "rename"}) {
      std::vector<int> only;
      if (call == "openat") {
        machine.CopyTo(work);
        const fs::path log = images.Base() / "openat.log";
        copy.Run(keys, {"strace", "-o", log.string(), "-e", "trace=openat"});
        only = WritingOpens(log);
        ASSERT_FALSE(only.empty());
      }
      for (int n = 1; n < 400; ++n) {
        if (!only.empty()) {
          if (n > only.back() + 1) break;
          if (n <= only.back() && std::find(only.begin(), only.end(), n) == only.end()) continue;
        }
        machine.CopyTo(work);
        ProgramResult killed =
            copy.Run(keys, {"strace", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                            "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n)});
        if (killed.status == 0) break;
        ASSERT_EQ(killed.status, -1) << call << " #" << n << ": " << killed.errors;
        ++kills;
        const std::map<std::string, std::string> files = copy.FilesStoppingOnError();
        auto marker = files.find("CHECKUP.$$1");
        if (marker == files.end()) {
          ++absent;
        } else {
          EXPECT_EQ(marker->second, "Not Installed") << "killed before " << call << " #" << n;
        }
      }
    }
    EXPECT_GT(kills, absent);  // some kills came after the marker was made
    std::printf("first use on %s killed %d times, the marker absent %d times\n",
                image ? "an image" : "a folder", kills, absent);
  }
}

// A recovery that is itself killed, before any of its own changes, leaves
// a drive that the run after it still brings back to the state before.
TEST(KilledRecovery, IsFinishedByTheNextRun) {
  KESTROBEL_NEED_PROGRAMS("strace", "mkfs.fat", "mcopy", "cp");
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace allowed)";
  FatImages images;
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "image" : "folder");
    const fs::path startDir = images.Base() / (image ? "image" : "folder");
    Machine machine(startDir, image, images);
    machine.Make();
    ASSERT_EQ(machine.Run(ToMenu('1') + "5\n\n").status, 0);
    const std::string before = machine.Snapshot();
    // Killed late in Install, before its outcome: nearly all of it to undo.
    const std::string call = image ? "clone3" : "openat";
    const fs::path log = images.Base() / "calls.log";
    machine.CopyTo(images.Base() / "probe");
    Machine(images.Base() / "probe", image, images)
        .Run(ToMenu('2') + kProcedures[0].keys,
             {"strace", "-o", log.string(), "-e", "trace=" + call});
    std::vector<int> points;
    if (image) {
      std::ifstream in(log);
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        if (line.find("clone3(") != std::string::npos) points.push_back(++n);
      }
    } else {
      points = WritingOpens(log);
    }
    ASSERT_FALSE(points.empty());
    const std::string when =
        std::to_string(points.at(points.size() * (image ? 1 : 3) / (image ? 2 : 4)));
    ProgramResult killed = machine.Run(ToMenu('2') + kProcedures[0].keys,
                                       {"strace", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                        "inject=" + call + ":signal=SIGKILL:when=" + when});
    ASSERT_EQ(killed.status, -1);
    ASSERT_NE(machine.Snapshot(), before);

    const fs::path work = images.Base() / "work";
    Machine copy(work, image, images);
    int kills = 0;
    for (const std::string& undoCall :
         image ? std::vector<std::string>{"clone3", "fsync"}
               : std::vector<std::string>{"openat", "write", "renameat2", "unlink", "setxattr",
                                          "removexattr", "chmod", "fsync"}) {
      for (int n = 1; n < 200; ++n) {
        machine.CopyTo(work);
        ProgramResult cut =
            copy.Run("q\n", {"strace", "-o", "/dev/null", "-e", "trace=" + undoCall, "-e",
                             "inject=" + undoCall + ":signal=SIGKILL:when=" + std::to_string(n)});
        if (cut.status == 0) break;
        ++kills;
        ProgramResult again = copy.Run("q\n");
        ASSERT_EQ(again.status, 0);
        const std::string now = copy.Snapshot();
        EXPECT_TRUE(now == before) << LineDifference(before, now) << "recovery killed before "
                                   << undoCall << " #" << n << "; the next said " << again.errors;
      }
    }
    std::printf("recovery on %s killed %d times, finished by the next run each time\n",
                image ? "an image" : "a folder", kills);
  }
}

// A look-up of the journal's own files that fails (EACCES on openat2), at
// each one of a run: while the journal is begun, written or cleared. The
// run and the next one leave the drive before the procedure, at its
// outcome, or after it; never a version left behind that the next run
// would obey against the drive, taking MSDOS.SYS or a boot file away.
TEST(FailedJournalLookUp, NeverCostsTheNextRunAFile) {
  KESTROBEL_NEED_PROGRAMS("strace", "mkfs.fat", "mcopy", "cp");
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace allowed)";
  FatImages images;
  int injected = 0;
  for (int which : {0, 1}) {
    const Procedure& procedure = kProcedures[which];
    SCOPED_TRACE(procedure.name);
    const fs::path start = images.Base() / (std::string(procedure.name) + "-start");
    Machine machine(start, false, images);
    machine.Make();
    ASSERT_EQ(machine.Run(FirstRun(procedure.installedBefore)).status, 0);
    const std::string before = machine.Snapshot();
    const fs::path work = images.Base() / "work";
    Machine copy(work, false, images);
    std::set<std::string> fine = {before};
    for (const char* keys : {procedure.keysToOutcome, procedure.keysToEnd}) {
      machine.CopyTo(work);
      ASSERT_EQ(copy.Run(ToMenu('2') + keys).status, 255);
      fine.insert(copy.Snapshot());
    }
    machine.CopyTo(work);
    ASSERT_EQ(copy.Run(ToMenu('2') + procedure.keys).status, 0);
    fine.insert(copy.Snapshot());
    // The user's own boot files, as the drive holds them before.
    std::vector<std::string> users;
    for (const auto& [name, bytes] : machine.FilesStoppingOnError()) {
      const bool own = procedure.installedBefore ? name == "CONF.$$1" || name == "AUTO.$$1"
                                                 : name == "CONFIG.SYS" || name == "AUTOEXEC.BAT";
      if (own) users.push_back(bytes);
    }
    ASSERT_EQ(users.size(), 2u);

    // Which openat2 calls look up a journal file.
    machine.CopyTo(work);
    const fs::path log = images.Base() / "openat2.log";
    copy.Run(ToMenu('2') + procedure.keys, {"strace", "-o", log.string(), "-e", "trace=openat2"});
    std::vector<int> lookUps;
    {
      std::ifstream in(log);
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        if (line.find("openat2(") == std::string::npos) continue;
        ++n;
        if (line.find("\"UNDO.$J") != std::string::npos) lookUps.push_back(n);
      }
    }
    ASSERT_FALSE(lookUps.empty());
    for (int n : lookUps) {
      SCOPED_TRACE("openat2 #" + std::to_string(n));
      machine.CopyTo(work);
      ProgramResult failed = copy.Run(ToMenu('2') + procedure.keys,
                                      {"strace", "-o", "/dev/null", "-e", "trace=openat2", "-e",
                                       "inject=openat2:error=EACCES:when=" + std::to_string(n)});
      ++injected;
      ProgramResult next = copy.Run("q\n");
      EXPECT_EQ(next.status, 0) << next.errors;
      const std::string now = copy.Snapshot();
      const std::map<std::string, std::string> files = copy.FilesStoppingOnError();
      // A run that ended in order (or said nothing failed) left a state its
      // procedure knows; one that a failed operation ended left what the
      // failure left, and the next run finishes that, never undoes it.
      if (failed.status == 0 || failed.status == 250) {
        EXPECT_EQ(fine.count(now), 1u) << "exit " << failed.status << " (" << failed.errors
                                       << "), the next run said \"" << next.errors << "\":\n"
                                       << LineDifference(before, now);
      }
      if (next.errors.find("back as it was before") != std::string::npos) {
        EXPECT_EQ(now, before) << next.errors << LineDifference(before, now);
      }
      ASSERT_EQ(files.count("MSDOS.SYS"), 1u) << "MSDOS.SYS is gone: " << next.errors;
      EXPECT_NE(files.at("MSDOS.SYS").find("BootGUI="), std::string::npos);
      for (const std::string& own : users) {
        bool kept = false;
        for (const auto& [name, bytes] : files) kept = kept || bytes == own;
        EXPECT_TRUE(kept) << "lost:\n" << own << "\nthe next run said: " << next.errors;
      }
    }
  }
  EXPECT_GT(injected, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFileChange, KilledRun,
                         ::testing::Values(KillCase{0, false}, KillCase{1, false},
                                           KillCase{2, false}, KillCase{3, false},
                                           KillCase{0, true}, KillCase{1, true}, KillCase{2, true},
                                           KillCase{3, true}),
                         [](const auto& info) {
                           return std::string(kProcedures[info.param.procedure].name) +
                                  (info.param.image ? "OnAnImage" : "OnAFolder");
                         });

}  // namespace
}  // namespace kestrobel::test
