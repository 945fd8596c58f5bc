// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Times an Install on a boot drive that is a host folder, with the boot
// files of a Windows 95 PC at their real sizes (MSDOS.SYS of 1.4 KiB, short
// CONFIG.SYS and AUTOEXEC.BAT), three ways, in turn:
//
// - bare: the procedure alone on the folder volume, no journal. Nothing it
//   writes is waited for: it may still be in the page cache when it ends.
// - bare, then written out: the same, and then each file it wrote and the
//   root folder synced, as the least that leaves its result on the disk.
// - with the undo journal: as the main menu runs it, the journal written
//   ahead and kept, every file made and the journal's versions waited for.
// - with the undo journal in a crowded root: the same, with 10,000 files
//   more in the root, spelled in lower case so that DOS sees them all.
//
// The drive is laid out afresh before each run and written out to its disk
// first, so that each run pays for its own writes only. The time runs from
// the opening of the volumes to the end of Install.
//
// Then whole runs of the program that install, from its start to its end,
// on the drive as it is and in the crowded root, in turn: what the crowd
// costs a user. (Within the procedure alone, the one listing of the crowded
// root that it needs costs about as much as all the rest.)
//
//   folder_install_bench [DIR] [--runs N] [--program KESTROBEL]
//
// DIR (default $TMPDIR or /tmp) decides the file system measured; KESTROBEL
// defaults to the program beside this benchmark. Exit status 1 when the
// median journaled Install takes more than 1.5 times the median bare one,
// or the median whole run in the crowded root more than 1.5 times the one
// on the drive as it is.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "dos/drive_journals.h"
#include "dos/host_disk.h"
#include "dos/journal_volume.h"
#include "drives/folder_volume.h"

using namespace kestrobel;
using namespace kestrobel::bench;
namespace fs = std::filesystem;

namespace {

constexpr double kTarget = 1.5;
constexpr double kCrowdTarget = 1.5;
constexpr int kCrowd = 10000;

enum class Way { kBare, kBareWrittenOut, kJournaled, kCrowded };

/// Whether `name` is one of the files that crowd a root.
bool InCrowd(const std::string& name) {
  return name.size() == 9 && name[0] == 'x' && name.ends_with(".dat");
}

/// Fills the root `drive` with the crowd, once, and writes it out to the disk.
bool MakeCrowd(const fs::path& drive) {
  fs::create_directories(drive);
  for (int n = 0; n < kCrowd; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "x%04x.dat", n);
    WriteHostFile(drive / name, "");
  }
  int fd = ::open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::syncfs(fd) == 0;
  if (fd >= 0) ::close(fd);
  return synced;
}

/// The boot drive and the setup floppy as a user's PC has them, on the disk;
/// a crowd in the root stays.
bool LayOut(const fs::path& drive, const fs::path& floppy) {
  std::error_code ignored;
  if (fs::exists(drive)) {
    for (const auto& entry : fs::directory_iterator(drive)) {
      if (!InCrowd(entry.path().filename().string())) fs::remove_all(entry.path(), ignored);
    }
  }
  fs::create_directories(drive / "WINDOWS" / "COMMAND");
  fs::create_directories(floppy);
  for (const char* tool : kCommandTools) WriteHostFile(drive / "WINDOWS" / "COMMAND" / tool, "MZ");
  for (const char* program : kFloppyPrograms) WriteHostFile(floppy / program, "MZ");
  for (const auto& [name, content] : RealBootFiles()) WriteHostFile(drive / name, content);
  {
    FolderVolume volume(drive);
    auto set = [&](const char* name, std::uint8_t attributes) {
      DosPath path;
      path.name = name;
      return volume.SetAttributes(path, attributes) == DosError::kNone;
    };
    if (!set("MSDOS.SYS", kAttrReadOnly | kAttrHidden | kAttrSystem) ||
        !set("CHECKUP.$$1", kAttrReadOnly | kAttrHidden)) {
      std::fprintf(stderr, "cannot set the attributes of the boot files in %s\n", drive.c_str());
      return false;
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(drive)) {
    if (!InCrowd(entry.path().filename().string()) && !MakeDurable(entry.path())) return false;
  }
  return MakeDurable(drive) && MakeDurable(drive / "WINDOWS" / "COMMAND") && MakeDurable(floppy);
}

/// One Install, timed; a negative time when it failed.
double InstallOnce(const fs::path& drive, const fs::path& floppy, Way way) {
  const auto start = std::chrono::steady_clock::now();
  DriveJournals journals;
  const bool journaled = way == Way::kJournaled || way == Way::kCrowded;
  std::map<char, std::unique_ptr<Volume>> volumes =
      InstallDrives(std::make_unique<FolderVolume>(drive), floppy, journaled, journals);
  int status = 0;
  {
    HostDisk disk(std::move(volumes));
    status = InstallWithWindows31(disk, journaled ? &journals : nullptr);
  }
  if (status == 0 && way == Way::kBareWrittenOut) {
    // What Install wrote: the new boot files and the marker, MSDOS.SYS
    // rewritten, and the root folder that names them all.
    for (const char* name : {"MSDOS.SYS", "CONFIG.SYS", "AUTOEXEC.BAT", "CHECKUP.$$1"}) {
      if (!MakeDurable(drive / name)) status = 1;
    }
    if (!MakeDurable(drive)) status = 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == 0 ? seconds : -1;
}

}  // namespace

/// A whole run of `program` that installs on `drive`, in ms; negative when
/// it failed.
double WholeInstallMs(const std::string& program, const fs::path& drive, const fs::path& floppy,
                      const fs::path& work) {
  return TimedRunMs(
      {program, "--drive", "C=" + drive.string(), "--drive", "A=" + floppy.string(), "--keys",
       (work / "install.keys").string(), "--screens", (work / "screens").string()},
      Environment());
}

int main(int argc, char** argv) {
  int runs = 21;
  std::string dir;
  std::string program = (fs::path(argv[0]).parent_path() / "kestrobel").string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
      dir = arg;
    } else {
      std::fprintf(stderr, "usage: %s [DIR] [--runs N] [--program KESTROBEL]\n", argv[0]);
      return 64;
    }
  }
  if (dir.empty()) dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string pattern = dir + "/kestrobel-folder-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror(pattern.c_str());
    return 2;
  }
  const fs::path work = pattern;
  const fs::path drive = work / "C";
  const fs::path crowded = work / "D";
  const fs::path floppy = work / "A";

  const Way ways[] = {Way::kBare, Way::kBareWrittenOut, Way::kJournaled, Way::kCrowded};
  std::map<Way, std::vector<double>> times;
  bool ok = MakeCrowd(crowded);
  // The ways take turns, so that a change in the machine's load falls on
  // all of them alike.
  for (int run = 0; run < runs && ok; ++run) {
    for (Way way : ways) {
      const fs::path& root = way == Way::kCrowded ? crowded : drive;
      if (!LayOut(root, floppy)) {
        ok = false;
        break;
      }
      const double seconds = InstallOnce(root, floppy, way);
      if (seconds < 0) {
        ok = false;
        break;
      }
      times[way].push_back(seconds);
    }
  }
  WriteHostFile(work / "install.keys", kInstallRunKeys);
  std::vector<double> wholePlain, wholeCrowded;
  for (int run = 0; run < runs && ok; ++run) {
    ok = LayOut(drive, floppy);
    const double plain = ok ? WholeInstallMs(program, drive, floppy, work) : -1;
    ok = ok && plain >= 0 && LayOut(crowded, floppy);
    const double crowd = ok ? WholeInstallMs(program, crowded, floppy, work) : -1;
    ok = ok && crowd >= 0;
    wholePlain.push_back(plain);
    wholeCrowded.push_back(crowd);
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  if (!ok) return 2;

  const double bare = Median(times[Way::kBare]);
  const double writtenOut = Median(times[Way::kBareWrittenOut]);
  const double journaled = Median(times[Way::kJournaled]);
  const double crowd = Median(times[Way::kCrowded]);
  const double whole = Median(wholePlain);
  const double wholeCrowd = Median(wholeCrowded);
  const bool met = journaled <= kTarget * bare && wholeCrowd <= kCrowdTarget * whole;
  std::printf("Install on a folder in %s with the boot files at their real sizes, median of %d:\n",
              dir.c_str(), runs);
  std::printf("  bare:                    %6.2f ms\n", 1000 * bare);
  std::printf("  bare, then written out:  %6.2f ms (%.2fx bare)\n", 1000 * writtenOut,
              writtenOut / bare);
  std::printf("  with the undo journal:   %6.2f ms (%.2fx bare, target %.1fx; %.2fx written out)\n",
              1000 * journaled, journaled / bare, kTarget, journaled / writtenOut);
  std::printf("  %d files more in the root: %6.2f ms (%.2fx with the undo journal)\n", kCrowd,
              1000 * crowd, crowd / journaled);
  std::printf("Whole runs of %s that install, median of %d:\n", program.c_str(), runs);
  std::printf("  on the drive as it is:     %6.2f ms\n", whole);
  std::printf("  %d files more in the root: %6.2f ms (%.2fx, target %.1fx)\n", kCrowd, wholeCrowd,
              wholeCrowd / whole, kCrowdTarget);
  std::printf("%s\n", met ? "within the target" : "OVER THE TARGET");
  return met ? 0 : 1;
}
