// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Times an Install on a boot drive that is a FAT disk image, counts the
// mtools commands it runs, and gives the peak memory of the process. The
// image (600 MiB, FAT32, no partition table, sparse) is made with mkfs.fat
// and filled like a Windows 95 boot drive in use: the boot files and 10,000
// files more in WINDOWS, WINDOWS\SYSTEM, WINDOWS\COMMAND and Program Files, many
// with long names. The setup floppy is a host folder. Each run starts from
// a fresh copy of the image and a fresh volume, so its folder listings are
// not known beforehand; the copy is written out to the disk before the
// timing starts, as a user's image is. The time runs from the opening of the
// drive (the image located, its root listed) to the end of Install, timed
// twice: bare, and as the main menu runs it, with the undo journal of the
// boot drive (which waits for the disk at each change).
//
//   image_install_bench [--runs N]
//
// Exit status 1 when the median run takes 0.1 s or more, the journaled
// median more than 1.5 times the bare one, the journaled Install more than
// 30 mtools commands, or the peak memory of the process (building the image
// included, so an upper bound) reaches 8 MiB.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "dos/drive_journals.h"
#include "dos/host_disk.h"
#include "dos/journal_recovery.h"
#include "dos/journal_volume.h"
#include "drives/disk_image.h"
#include "drives/fat_check.h"
#include "drives/folder_volume.h"
#include "drives/image_volume.h"
#include "drives/mtools.h"

using namespace kestrobel::bench;
namespace fs = std::filesystem;
using namespace kestrobel;

namespace {

constexpr double kLimitSeconds = 0.1;
constexpr long kLimitKib = 8 * 1024;
constexpr double kJournalRatio = 1.5;
constexpr int kJournalCommands = 30;
constexpr int kFiles = 10000;

/// Copies every file of the host folder `from` into the image folder `to`,
/// a few hundred names a command.
bool CopyFolder(const fs::path& image, const fs::path& from, const std::string& to) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(from)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  for (std::size_t at = 0; at < names.size(); at += 500) {
    std::vector<std::string> argv = {"mcopy", "-i", image.string()};
    for (std::size_t i = at; i < std::min(names.size(), at + 500); ++i) argv.push_back(names[i]);
    argv.push_back(to);
    if (!Must(argv)) return false;
  }
  return true;
}

/// A boot drive of a Windows 95 PC in use, as an image.
bool MakeBootImage(const fs::path& work, const fs::path& image) {
  if (!Must({"mkfs.fat", "-C", "-F", "32", image.string(), std::to_string(600 * 1024)})) {
    return false;
  }
  std::map<std::string, std::string> files = RealBootFiles();
  for (const char* tool : kCommandTools) files[tool] = "MZ";
  for (const auto& [name, content] : files) WriteHostFile(work / name, content);
  const std::string i = "-i";
  if (!(Must({"mmd", i, image.string(), "::/WINDOWS", "::/WINDOWS/COMMAND", "::/WINDOWS/SYSTEM",
              "::/WIN31", "::/Program Files"}) &&
        Must({"mcopy", i, image.string(), (work / "MSDOS.SYS").string(),
              (work / "CONFIG.SYS").string(), (work / "AUTOEXEC.BAT").string(),
              (work / "CHECKUP.$$1").string(), "::/"}) &&
        Must({"mcopy", i, image.string(), (work / "ATTRIB.EXE").string(),
              (work / "MOVE.EXE").string(), (work / "XCOPY.EXE").string(),
              "::/WINDOWS/COMMAND/"}) &&
        Must({"mattrib", i, image.string(), "+r", "+h", "+s", "::/MSDOS.SYS"}) &&
        Must({"mattrib", i, image.string(), "+r", "+h", "::/CHECKUP.$$1"}))) {
    return false;
  }
  // The other 10,000: where Windows and its programs keep theirs.
  struct Share {
    std::string folder;
    int files;
    bool longNames;
  };
  const Share shares[] = {{"WINDOWS", 800, false},
                          {"WINDOWS/SYSTEM", 2500, false},
                          {"WINDOWS/COMMAND", 97, false},
                          {"Program Files/Office", 2200, true},
                          {"Program Files/Games", 1500, true},
                          {"Program Files/Tools", 2903, true}};
  int made = 0;
  for (const Share& share : shares) {
    fs::path host = work / "fill" / share.folder;
    fs::create_directories(host);
    for (int n = 0; n < share.files; ++n, ++made) {
      // Long names whose first letters differ, as mtools' search for a free
      // LONGNA~N short name grows with every clash.
      char number[16];
      std::snprintf(number, sizeof number, "%05d", made);
      std::string name = share.longNames ? std::string(number) + " program file.dat"
                                         : "F" + std::string(number) + ".DLL";
      WriteHostFile(host / name, "file " + std::to_string(made));
    }
    if (share.folder.find('/') != std::string::npos && share.folder.rfind("WINDOWS", 0) != 0 &&
        !Must({"mmd", i, image.string(), "::/" + share.folder})) {
      return false;
    }
    if (!CopyFolder(image, host, "::/" + share.folder)) return false;
  }
  fs::remove_all(work / "fill");
  return made == kFiles;
}

/// The median time of fsck.fat's check of the file system at `offset` of
/// `image`, as a run does it before it changes anything; -1 when it is not
/// found sound.
double CheckSeconds(const fs::path& image, std::uint64_t offset, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    FatCheck check = CheckFatFileSystem(DiskImage{image, offset}, image.string(), false);
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (check.outcome != FatCheck::Outcome::kSound) {
      std::fprintf(stderr, "check: %s\n", check.findings.c_str());
      return -1;
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Result {
  double seconds = 0;
  int mtoolsCalls = 0;
  int exitCode = 0;
};

/// Install from its first step to its last: the Windows 3.x answer, its
/// directory, and the key that ends the closing picture; `journaled` as the
/// main menu runs it, its changes to C: in the drive's undo journal.
Result InstallOnce(const fs::path& image, const fs::path& floppy, bool journaled) {
  Result result;
  // From the drive's opening, as a user's run meets it: the file system
  // located, mtools set up and the root listed count too.
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  std::optional<ImageSpec> spec = ParseImageSpec(image.string());
  DiskImage located;
  if (!spec || !LocateFileSystem(*spec, located, error)) {
    std::fprintf(stderr, "image: %s\n", error.c_str());
    result.exitCode = 2;
    return result;
  }
  std::unique_ptr<ImageVolume> volume = ImageVolume::Open(located, error);
  if (!volume) {
    std::fprintf(stderr, "image volume: %s\n", error.c_str());
    result.exitCode = 2;
    return result;
  }
  ImageVolume* counted = volume.get();
  DriveJournals journals;
  std::map<char, std::unique_ptr<Volume>> volumes =
      InstallDrives(std::move(volume), floppy, journaled, journals);
  {
    HostDisk disk(std::move(volumes));
    result.exitCode = InstallWithWindows31(disk, journaled ? &journals : nullptr);
    result.mtoolsCalls = counted->MtoolsCalls();
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  if (argc == 3 && std::string(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));
  const fs::path work =
      fs::temp_directory_path() / ("kestrobel-image-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "floppy");
  for (const char* program : kFloppyPrograms) {
    WriteHostFile(work / "floppy" / program, "MZ");
  }
  const fs::path pristine = work / "pristine.img";
  if (!MakeBootImage(work, pristine)) {
    fs::remove_all(work);
    return 2;
  }

  // The same file system as a partition 1 MiB into a disk, as a sparse copy.
  const fs::path disk = work / "disk.img";
  if (!Must({"dd", "if=" + pristine.string(), "of=" + disk.string(), "bs=1M", "seek=1",
             "conv=sparse", "status=none"})) {
    fs::remove_all(work);
    return 2;
  }
  const double checkWhole = CheckSeconds(pristine, 0, runs);
  const double checkPartition = CheckSeconds(disk, 1 << 20, runs);
  fs::remove(disk);
  if (checkWhole < 0 || checkPartition < 0) {
    fs::remove_all(work);
    return 1;
  }

  std::vector<double> times[2];  // bare, journaled
  int calls[2] = {0, 0};
  for (int run = 0; run < runs; ++run) {
    for (int journaled = 0; journaled < 2; ++journaled) {
      const fs::path image = work / "c.img";
      fs::remove(image);
      if (!Must({"cp", "--sparse=always", pristine.string(), image.string()}) ||
          !MakeDurable(image)) {
        fs::remove_all(work);
        return 2;
      }
      Result result = InstallOnce(image, work / "floppy", journaled != 0);
      if (result.exitCode != 0) {
        fs::remove_all(work);
        return 1;
      }
      times[journaled].push_back(result.seconds);
      calls[journaled] = result.mtoolsCalls;
    }
  }
  fs::remove_all(work);
  if (times[0].empty()) return 2;

  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf(
      "Install on a 600 MiB FAT32 image with %d files (%d runs, limit %.1f s for the median):\n",
      kFiles, runs, kLimitSeconds);
  bool ok = self.ru_maxrss < kLimitKib;
  for (int journaled = 0; journaled < 2; ++journaled) {
    std::vector<double>& sorted = times[journaled];
    std::sort(sorted.begin(), sorted.end());
    std::printf("  %s min %.3f s, median %.3f s, max %.3f s; %d mtools commands\n",
                journaled ? "with the undo journal:" : "bare:                 ", sorted.front(),
                sorted[sorted.size() / 2], sorted.back(), calls[journaled]);
    ok = ok && sorted[sorted.size() / 2] < kLimitSeconds;
  }
  const double ratio = times[1][times[1].size() / 2] / times[0][times[0].size() / 2];
  std::printf("  journaled / bare: %.2fx (limit %.1fx), %d mtools commands (limit %d)\n", ratio,
              kJournalRatio, calls[1], kJournalCommands);
  ok = ok && ratio <= kJournalRatio && calls[1] <= kJournalCommands;
  std::printf("  fsck.fat -n before the first change: median %.3f s, as a partition %.3f s\n",
              checkWhole, checkPartition);
  std::printf("peak memory: this process %ld KiB (limit %ld KiB), largest child %ld KiB\n",
              self.ru_maxrss, kLimitKib, children.ru_maxrss);
  std::printf("%s\n", ok ? "within the limits" : "OVER A LIMIT");
  return ok ? 0 : 1;
}
