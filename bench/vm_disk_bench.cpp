// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Times the same Install on a boot drive kept as a raw FAT image and as a
// dynamic VHD, which the program reaches through QEMU's storage daemon over
// FUSE. Both are timed from the opening of the drive to its closing, so the
// daemon's start and stop count. The drive is a Windows 95 boot drive: by
// default a 16 MiB FAT16 disk; with --large a 600 MiB FAT32 disk holding
// 10,000 more files in 100 folders. Each run starts from fresh copies,
// written out to the disk before the timing starts. The Install is timed
// bare and as the main menu runs it, behind the drive's undo journal, whose
// every step waits for the disk (on the VHD: the image file itself).
//
//   vm_disk_bench [--runs N] [--large]

#include <fcntl.h>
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

#include "base/run_program.h"
#include "bench_tools.h"
#include "dos/drive_journals.h"
#include "dos/host_disk.h"
#include "dos/journal_recovery.h"
#include "dos/journal_volume.h"
#include "drives/folder_volume.h"
#include "drives/open_volume.h"

using namespace kestrobel::bench;
namespace fs = std::filesystem;
using namespace kestrobel;

namespace {

// Of the dynamic VHD to the raw image: the bare Install, and the Install
// behind the undo journal, whose waits for the disk the daemon passes on.
constexpr double kLimitBare = 3.0;
constexpr double kLimitJournaled = 2.0;

/// A Windows 95 boot drive as a raw image; `large` makes it 600 MiB of FAT32
/// with 10,000 files besides.
bool MakeBootImage(const fs::path& work, const fs::path& image, bool large) {
  std::vector<std::string> mkfs = {"mkfs.fat",          "-C",           "-F",
                                   large ? "32" : "16", image.string(), large ? "614400" : "16384"};
  if (!Must(mkfs)) return false;
  const fs::path files = work / "files";
  fs::create_directories(files / "WINDOWS" / "COMMAND");
  fs::create_directories(files / "WIN31");
  for (const auto& [name, content] : RealBootFiles()) WriteHostFile(files / name, content);
  for (const char* tool : kCommandTools) WriteHostFile(files / "WINDOWS" / "COMMAND" / tool, "MZ");
  if (large) {
    for (int folder = 0; folder < 100; ++folder) {
      fs::path dir = files / ("DIR" + std::to_string(folder));
      fs::create_directory(dir);
      for (int file = 0; file < 100; ++file) {
        WriteHostFile(dir / ("F" + std::to_string(file) + ".DAT"), std::string(1000, 'x'));
      }
    }
  }
  std::vector<std::string> copy = {"mcopy", "-s", "-i", image.string()};
  for (const auto& entry : fs::directory_iterator(files)) copy.push_back(entry.path().string());
  copy.push_back("::/");
  return Must(copy) && Must({"mattrib", "-i", image.string(), "+r", "+h", "+s", "::/MSDOS.SYS"}) &&
         Must({"mattrib", "-i", image.string(), "+r", "+h", "::/CHECKUP.$$1"});
}

/// Where the time of one Install went, in seconds; `total` negative when it failed.
struct Phases {
  double open = 0, install = 0, close = 0, total = -1;
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// An Install on the drive `path` as the program opens it, from the opening
/// to the closing of the drive; `journaled` as the main menu runs it, its
/// changes to C: in the drive's undo journal (each step flushed to the disk).
Phases WholeInstall(const fs::path& path, const fs::path& floppy, bool journaled) {
  Phases phases;
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  std::unique_ptr<Volume> volume = OpenVolume(path.string(), error);
  if (!volume) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return phases;
  }
  phases.open = Since(start);
  DriveJournals journals;
  std::map<char, std::unique_ptr<Volume>> volumes =
      InstallDrives(std::move(volume), floppy, journaled, journals);
  std::chrono::steady_clock::time_point closing;
  {
    HostDisk disk(std::move(volumes));
    if (InstallWithWindows31(disk, journaled ? &journals : nullptr) != 0) return phases;
    phases.install = Since(start) - phases.open;
    closing = std::chrono::steady_clock::now();
  }
  phases.close = Since(closing);
  phases.total = Since(start);
  return phases;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  bool large = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (arg == "--large") large = true;
  }
  const fs::path work =
      fs::temp_directory_path() / ("kestrobel-vm-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "floppy");
  for (const char* program : {"INTRO.EXE", "GLAVO.EXE", "PRUNEK.EXE", "UPGRADE.EXE"}) {
    WriteHostFile(work / "floppy" / program, "MZ");
  }
  const fs::path pristine = work / "pristine.img", pristineVhd = work / "pristine.vhd";
  if (!MakeBootImage(work, pristine, large) ||
      !Must({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic",
             pristine.string(), pristineVhd.string()})) {
    fs::remove_all(work);
    return 2;
  }
  std::printf("Install on a %s boot drive (%d runs, drive opened and closed):\n",
              large ? "600 MiB FAT32 (10,000 more files)" : "16 MiB FAT16", runs);
  bool ok = true;
  for (bool journaled : {false, true}) {
    std::vector<double> rawTimes, vhdTimes, opens, installs, closes;
    for (int run = 0; run < runs; ++run) {
      const fs::path image = work / "c.img", vhd = work / "c.vhd";
      fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
      fs::copy_file(pristineVhd, vhd, fs::copy_options::overwrite_existing);
      // On the host's disk already, as a user's image is: the program makes
      // the image durable when it closes it, and that is to cost what the
      // Install wrote, not the writing of the fresh copy.
      if (!MakeDurable(image) || !MakeDurable(vhd)) {
        fs::remove_all(work);
        return 2;
      }
      Phases raw = WholeInstall(image, work / "floppy", journaled);
      Phases dynamic = WholeInstall(vhd, work / "floppy", journaled);
      if (raw.total < 0 || dynamic.total < 0) {
        fs::remove_all(work);
        return 1;
      }
      rawTimes.push_back(raw.total);
      vhdTimes.push_back(dynamic.total);
      opens.push_back(dynamic.open);
      installs.push_back(dynamic.install);
      closes.push_back(dynamic.close);
    }
    const double raw = Median(rawTimes), dynamic = Median(vhdTimes);
    std::printf("%s\n", journaled ? " with the undo journal, as the main menu runs it:" : " bare:");
    std::printf("  raw image:   median %.3f s (min %.3f s)\n", raw,
                *std::min_element(rawTimes.begin(), rawTimes.end()));
    std::printf("  dynamic VHD: median %.3f s (min %.3f s), through qemu-storage-daemon\n", dynamic,
                *std::min_element(vhdTimes.begin(), vhdTimes.end()));
    std::printf("    of which (medians) opening %.3f s, Install %.3f s, closing %.3f s\n",
                Median(opens), Median(installs), Median(closes));
    const double limit = journaled ? kLimitJournaled : kLimitBare;
    const bool within = dynamic <= limit * raw;
    std::printf("  %.2f times the raw image (limit %.0f): %s\n", dynamic / raw, limit,
                within ? "within the limit" : "OVER THE LIMIT");
    ok = ok && within;
  }
  fs::remove_all(work);
  return ok ? 0 : 1;
}
