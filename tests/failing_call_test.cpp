// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// A file-changing system call that fails (EIO, EACCES, ENOSPC, injected by
// strace into one call after another) during Install, Uninstall, Upgrade or
// Help, on a host folder and on a partition of a FAT hard-disk image. After
// each such run:
//  (a) every original content of the user's files (MSDOS.SYS, CONFIG.SYS,
//      AUTOEXEC.BAT, README.TXT, NEW.SYS, UP.DAT) is still the content of a
//      file on the drive, under its own name or a kept one; and after one
//      more run that quits at once (the recovery) the drive is, byte for byte
//      and attribute for attribute, the drive before the procedure, after
//      the procedure, or after the whole run, and never anything between:
//      a failure before the outcome puts the drive back;
//  (b) nothing beside the drive changed: the floppy A:, a sentinel file next
//      to the drive, and every byte of the disk image outside C:'s partition;
//  (c) a run that was hit by the error and still ended as a success (exit 0,
//      or the procedure's success text on a screen) left the drive exactly as
//      the whole run leaves it without a fault: success is only reported when
//      it is true.
// The calls, every one of them (no sampling), counted as the kill test counts
// them: on a folder those of the program itself that change files (the opens
// that write, writes, renames, unlinks, attribute changes, fsync); on an
// image every change is an mtools command, so the starts of those commands
// (clone3, vfork: a command that cannot run) and fsync; clone is only the
// fork of the helpers' leash, which a run without one passes over, and how
// often it comes depends on the leash. The mtools
// commands' own writes to the image are not failed here: mtools leaves its
// file system half written when one of them fails.
// The drive starts with a user's README.TXT, NEW.SYS and UP.DAT beside the
// boot files, the names the procedures use for their own files.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/procedure_machine.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

struct ErrorCase {
  int procedure;  // in kProcedures
  bool image;
  const char* error;
};

/// What a procedure shows when it has done its job; nothing for those that
/// take away what they made.
const char* SuccessText(const std::string& procedure) {
  if (procedure == "Install") return "Installation has been completed";
  if (procedure == "Uninstall") return "The start-up menu is removed";
  return nullptr;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

/// How many times each of `calls` is made in the strace `log`, and for
/// openat, which of them open for writing.
std::map<std::string, std::vector<int>> CallPoints(const fs::path& log,
                                                   const std::vector<std::string>& calls) {
  std::map<std::string, int> made;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::string name = line.substr(0, line.find('('));
    ++made[name];
  }
  std::map<std::string, std::vector<int>> points;
  for (const std::string& call : calls) {
    // A sanitizer's runtime writes to pipes of its own to probe memory, and
    // aborts when such a write fails: there the plain build's run fails the
    // writes, the other calls are failed in both.
    if (call == "write" && kSanitizerBuild) continue;
    if (call == "openat") {
      points[call] = WritingOpens(log);
      continue;
    }
    for (int n = 1; n <= made[call]; ++n) points[call].push_back(n);
  }
  return points;
}

/// The user's files of a drive: those of `files` with these names.
std::map<std::string, std::string> UsersFiles(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> users;
  for (const char* name :
       {"MSDOS.SYS", "CONFIG.SYS", "AUTOEXEC.BAT", "README.TXT", "NEW.SYS", "UP.DAT"}) {
    auto found = files.find(name);
    if (found != files.end()) users[name] = found->second;
  }
  return users;
}

/// `content` with its BootGUI switch on: the one line of MSDOS.SYS that
/// Install changes (and Uninstall changes back).
std::string SwitchedOn(std::string content) {
  for (std::size_t at = content.find("BootGUI=0"); at != std::string::npos;
       at = content.find("BootGUI=0", at)) {
    content[at + 8] = '1';
  }
  return content;
}

/// The user's files whose content no file of `files` holds, one a line
/// (MSDOS.SYS counts as kept with its BootGUI line switched).
std::string LostFiles(const std::map<std::string, std::string>& users,
                      const std::map<std::string, std::string>& files) {
  std::string lost;
  for (const auto& [name, content] : users) {
    bool kept = false;
    for (const auto& [other, bytes] : files) {
      kept = kept || bytes == content || SwitchedOn(bytes) == SwitchedOn(content);
    }
    if (!kept) lost += name + " (" + std::to_string(content.size()) + " bytes)\n";
  }
  return lost;
}

/// `files` without those of the undo journal (its versions UNDO.$J1 and
/// UNDO.$J2 and the backups UNDO.$nn it keeps).
std::map<std::string, std::string> WithoutJournal(std::map<std::string, std::string> files) {
  std::erase_if(files, [](const auto& file) { return file.first.rfind("UNDO.$", 0) == 0; });
  return files;
}

struct Counts {
  int runs = 0, notHit = 0, succeeded = 0, failed = 0;
  int before = 0, afterProcedure = 0, afterRun = 0, asFailed = 0, elsewhere = 0;
};

class FailingCall : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FailingCall, LosesNothingAndReportsNoFalseSuccess) {
  KESTROBEL_NEED_PROGRAMS("strace", "mkfs.fat", "mcopy", "cp");
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace allowed)";
  const bool image = GetParam().image;
  const std::string error = GetParam().error;
  const Procedure& procedure = kProcedures[GetParam().procedure];
  const char* success = SuccessText(procedure.name);
  FatImages images;
  const std::vector<std::string> calls =
      image ? std::vector<std::string>{"clone3", "vfork", "fsync"}
            : std::vector<std::string>{"openat",      "write",        "renameat2", "rename",
                                       "unlink",      "unlinkat",     "setxattr",  "fsetxattr",
                                       "removexattr", "fremovexattr", "chmod",     "fchmod",
                                       "fchmodat",    "fsync"};

  const fs::path start = images.Base() / (std::string(procedure.name) + "-start");
  Machine machine(start, image, images, true);
  machine.Make();
  std::ofstream(start / "sentinel.txt", std::ios::binary) << "beside the drive\r\n";
  const std::string first = ToMenu('1');
  ASSERT_EQ(machine.Run(first + "5\n\n").status, 0);
  // Files of the user's under the names the procedures use for their own.
  for (const char* name : {"README.TXT", "NEW.SYS", "UP.DAT"}) {
    machine.PutFile(name, std::string("the user's own ") + name + "\r\n");
  }
  // The user's files are those of the drive before any Install.
  const std::map<std::string, std::string> users = UsersFiles(machine.FilesStoppingOnError());
  ASSERT_TRUE(users.count("MSDOS.SYS") && users.count("CONFIG.SYS") && users.count("AUTOEXEC.BAT"));
  if (procedure.installedBefore) {
    ASSERT_EQ(machine.Run(ToMenu('2') + "1\n2\nx5\n").status, 0);
  }
  const std::string before = machine.Snapshot();
  const std::string outside = machine.Outside();

  const fs::path work = images.Base() / "work";
  Machine copy(work, image, images, true);
  machine.CopyTo(work);
  ASSERT_EQ(copy.Run(ToMenu('2') + procedure.keysToEnd).status, 255);
  const std::string afterProcedure = copy.Snapshot();
  // The outcome itself, before the steps that follow it (the marker's
  // protection), which an end there leaves as it is.
  std::string atOutcome = afterProcedure;
  if (procedure.keysToOutcome) {
    machine.CopyTo(work);
    ASSERT_EQ(copy.Run(ToMenu('2') + procedure.keysToOutcome).status, 255);
    atOutcome = copy.Snapshot();
  }
  machine.CopyTo(work);
  const fs::path log = images.Base() / "calls.log";
  std::string traced;
  for (const std::string& call : calls) traced += (traced.empty() ? "" : ",") + call;
  ASSERT_EQ(copy.Run(ToMenu('2') + procedure.keys,
                     {"strace", "-o", log.string(), "-e", "trace=" + traced})
                .status,
            0);
  const std::string afterRun = copy.Snapshot();
  const std::map<std::string, std::string> afterRunFiles = copy.FilesStoppingOnError();
  if (procedure.installedBefore || std::string(procedure.name) == "Install") {
    ASSERT_NE(before, afterRun);
  }
  // The check of (a) holds for a run without a fault, and can fail.
  ASSERT_EQ(LostFiles(users, copy.FilesStoppingOnError()), "");
  ASSERT_NE(LostFiles(users, {{"X", "x"}}), "");

  Counts counts;
  const fs::path screens = images.Base() / "screens";
  const fs::path injectLog = images.Base() / "inject.log";
  // One run with `prefix` (strace injecting the error), and every check.
  auto failing = [&](const std::vector<std::string>& prefix) {
    machine.CopyTo(work);
    fs::remove(screens);
    ProgramResult run = copy.Run(ToMenu('2') + procedure.keys, prefix, screens.string());
    ++counts.runs;
    const std::string injected = FatImages::ReadHostFile(injectLog);
    // The calls before the failing one are those of the traced run, so the
    // planned call is reached: a run that missed it tested nothing.
    if (injected.find("(INJECTED)") == std::string::npos) {
      ++counts.notHit;
      ADD_FAILURE() << "the planned call was never made, exit " << run.status << ": " << run.errors;
      return;
    }
    // (b)
    EXPECT_EQ(copy.Outside(), outside) << "a change beside the drive";
    // (a), as the run left the drive
    EXPECT_EQ(LostFiles(users, copy.FilesStoppingOnError()), "")
        << "lost, exit " << run.status << ": " << run.errors;
    // (c) Exit 0 says the whole run did its job; the procedure's success
    // text says the procedure did. A failing write of the screens file
    // (exit 74) ends the run as an interruption does, after the text may
    // already be on a screen: the test's own record failed, not the drive.
    const std::string shown = FatImages::ReadHostFile(screens);
    const bool exitedZero = run.status == 0;
    const bool shownSuccess =
        success && run.status != 74 && shown.find(success) != std::string::npos;
    if (exitedZero) {
      // A journal whose removal failed says that it is finished; the next
      // run takes it away.
      const std::map<std::string, std::string> files = WithoutJournal(copy.FilesStoppingOnError());
      std::string differ;
      for (const auto& [name, bytes] : files) {
        if (!afterRunFiles.count(name) || afterRunFiles.at(name) != bytes) differ += name + " ";
      }
      for (const auto& [name, bytes] : WithoutJournal(afterRunFiles)) {
        if (!files.count(name)) differ += "(gone) " + name + " ";
      }
      EXPECT_EQ(differ, "") << "exit 0 before the job was done: " << run.errors;
    }
    (exitedZero || shownSuccess ? counts.succeeded : counts.failed)++;
    // (a), after the recovery
    ProgramResult recovery = copy.Run("q\n");
    EXPECT_EQ(recovery.status, 0) << recovery.errors;
    if (image) {
      EXPECT_EQ(images.Fsck(work / "c.img", Machine::kPartitionOffset), 0);
    }
    EXPECT_EQ(LostFiles(users, copy.FilesStoppingOnError()), "") << "lost after the recovery";
    const std::string now = copy.Snapshot();
    const bool falseSuccess = (exitedZero && now != afterRun) ||
                              (shownSuccess && now != afterRun && now != afterProcedure);
    if (falseSuccess) {
      ++counts.elsewhere;
      ADD_FAILURE() << (exitedZero ? "exit 0" : "the success text")
                    << ", and after the recovery the drive is not as the procedure or the run "
                       "leaves it (exit "
                    << run.status << " \"" << run.errors << "\"):\n"
                    << LineDifference(afterRun, now);
    } else if (now == before) {
      ++counts.before;
    } else if (now == afterProcedure || now == atOutcome) {
      ++counts.afterProcedure;
    } else if (now == afterRun) {
      ++counts.afterRun;
    } else {
      // A failed file operation before the outcome puts the drive back, and
      // after it the outcome stands: nothing in between.
      ++counts.asFailed;
      ADD_FAILURE() << "the drive is neither as found nor as the procedure or the run leaves it "
                       "(exit "
                    << run.status << " \"" << run.errors << "\"):\n"
                    << LineDifference(before, now);
    }
  };
  for (const auto& [call, points] : CallPoints(log, calls)) {
    for (int n : points) {
      SCOPED_TRACE(call + " #" + std::to_string(n) + " failing with " + error);
      failing({"strace", "-o", injectLog.string(), "-e", "trace=" + call, "-e",
               "inject=" + call + ":error=" + error + ":when=" + std::to_string(n)});
    }
  }
  EXPECT_EQ(counts.elsewhere, 0);
  EXPECT_EQ(counts.asFailed, 0);
  EXPECT_EQ(counts.notHit, 0);
  EXPECT_GT(counts.runs, 0) << "no call to fail was found in the traced run";
  std::printf(
      "%s on %s, %s: %d runs, %d not reaching the call, %d "
      "ended as a success, %d as a failure; "
      "recovered to the state before %d times, after the procedure %d times, after the whole run "
      "%d times, as the failure left it %d times, elsewhere %d times\n",
      procedure.name, image ? "an image" : "a folder", error.c_str(), counts.runs, counts.notHit,
      counts.succeeded, counts.failed, counts.before, counts.afterProcedure, counts.afterRun,
      counts.asFailed, counts.elsewhere);
}

std::vector<ErrorCase> AllCases() {
  std::vector<ErrorCase> cases;
  for (bool image : {false, true}) {
    for (int procedure = 0; procedure < 4; ++procedure) {
      for (const char* error : {"EIO", "EACCES", "ENOSPC"}) {
        cases.push_back({procedure, image, error});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryFileChange, FailingCall, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                           return std::string(kProcedures[info.param.procedure].name) +
                                  (info.param.image ? "OnAnImage" : "OnAFolder") + info.param.error;
                         });

}  // namespace
}  // namespace kestrobel::test
