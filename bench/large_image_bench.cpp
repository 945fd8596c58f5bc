// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The cost of whole runs of the program on a large FAT32 image that nothing
// changed since the program last looked at it, against the mtools commands
// that do the least of the same: `--status` against one `mdir` of the root,
// an Install run against one `mcopy` of the four boot files. The image is an
// 8 GiB sparse file made with mkfs.fat, holding a Windows 95 boot drive and
// 100,000 files more in 100 folders; the setup floppy is a host folder.
//
// Each round, in turn: mdir; mcopy of the boot files into a folder of their
// own on the image; a --status run after that change (the image is checked
// in full); a --status run on the image as that run left it; an Install run,
// then an Uninstall run, each on the image as the run before left it. The
// runs keep their FAT check proofs in a cache folder of the benchmark's own.
//
//   large_image_bench [KESTROBEL] [--runs N] [--dir DIR]
//
// KESTROBEL defaults to the program beside this benchmark; DIR (default
// $TMPDIR or /tmp) holds the image, some 420 MiB of it written. Exit status
// 1 when the median --status takes more than 5 times the median mdir, or
// the median Install run more than 15 times the median mcopy.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_tools.h"

using namespace kestrobel;
using namespace kestrobel::bench;
namespace fs = std::filesystem;

namespace {

constexpr double kStatusLimit = 5;
constexpr double kInstallLimit = 15;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

const char* const kBootFiles[] = {"MSDOS.SYS", "CONFIG.SYS", "AUTOEXEC.BAT", "CHECKUP.$$1"};

/// The boot drive: an 8 GiB FAT32 image with the boot files, WINDOWS\COMMAND,
/// WIN31, a folder for the mcopy, and 100,000 more files.
bool MakeImage(const fs::path& work, const fs::path& image) {
  const std::string i = image.string();
  if (!Must({"mkfs.fat", "-C", "-F", "32", i, std::to_string(8 * 1024 * 1024)})) return false;
  std::map<std::string, std::string> files = RealBootFiles();
  for (const char* tool : kCommandTools) files[tool] = "MZ";
  for (const auto& [name, content] : files) WriteHostFile(work / name, content);
  std::vector<std::string> boot = {"mcopy", "-i", i};
  for (const char* name : kBootFiles) boot.push_back((work / name).string());
  boot.push_back("::/");
  std::vector<std::string> tools = {"mcopy", "-i", i};
  for (const char* tool : kCommandTools) tools.push_back((work / tool).string());
  tools.push_back("::/WINDOWS/COMMAND/");
  if (!Must({"mmd", "-i", i, "::/WINDOWS", "::/WINDOWS/COMMAND", "::/WIN31", "::/COPIES"}) ||
      !Must(boot) || !Must(tools) ||
      !Must({"mattrib", "-i", i, "+r", "+h", "+s", "::/MSDOS.SYS"}) ||
      !Must({"mattrib", "-i", i, "+r", "+h", "::/CHECKUP.$$1"})) {
    return false;
  }
  const fs::path fill = work / "fill";
  for (int d = 0; d < kFolders; ++d) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "D%03d", d);
    fs::create_directories(fill / folder);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04d.DAT", f);
      WriteHostFile(fill / folder / name, "x");
    }
  }
  std::vector<std::string> all = {"mcopy", "-s", "-i", i};
  for (const auto& entry : fs::directory_iterator(fill)) all.push_back(entry.path().string());
  all.push_back("::/");
  const bool filled = Must(all);
  fs::remove_all(fill);
  return filled && MakeDurable(image);
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = (fs::path(argv[0]).parent_path() / "kestrobel").string();
  int runs = 11;
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr ? tmp : "/tmp";
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--runs" && a + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++a]));
    } else if (arg == "--dir" && a + 1 < argc) {
      base = argv[++a];
    } else {
      program = arg;
    }
  }
  std::string pattern = (base / "kestrobel-large-image-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror(pattern.c_str());
    return 2;
  }
  const fs::path work = pattern;
  const fs::path image = work / "c.img";
  const fs::path floppy = work / "A";
  fs::create_directories(floppy);
  for (const char* name : kFloppyPrograms) WriteHostFile(floppy / name, "MZ");
  const fs::path installKeys = work / "install.keys", uninstallKeys = work / "uninstall.keys";
  WriteHostFile(installKeys, kInstallRunKeys);
  WriteHostFile(uninstallKeys, kUninstallRunKeys);
  const auto made = std::chrono::steady_clock::now();
  if (!MakeImage(work, image)) {
    fs::remove_all(work);
    return 2;
  }
  const double makeSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count();

  std::vector<std::string> environment = Environment();
  environment.push_back("XDG_CACHE_HOME=" + (work / "cache").string());
  const std::vector<std::string> status = {program, "--status", "--drive", "C=" + image.string()};
  auto session = [&](const fs::path& keys) {
    return std::vector<std::string>{program,
                                    "--drive",
                                    "C=" + image.string(),
                                    "--drive",
                                    "A=" + floppy.string(),
                                    "--keys",
                                    keys.string(),
                                    "--screens",
                                    (work / "screens").string()};
  };
  std::vector<std::string> copy = {"mcopy", "-o", "-i", image.string()};
  for (const char* name : kBootFiles) copy.push_back((work / name).string());
  copy.push_back("::/COPIES/");

  std::vector<double> mdirs, mcopies, checked, statuses, installs, uninstalls;
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    const double mdir = TimedRunMs({"mdir", "-i", image.string(), "::/"}, Environment());
    const double mcopy = TimedRunMs(copy, Environment());
    // After mcopy's change: checked in full, and a proof recorded.
    const double first = TimedRunMs(status, environment, 1);
    const double again = TimedRunMs(status, environment, 1);
    const double install = TimedRunMs(session(installKeys), environment);
    const double uninstall = TimedRunMs(session(uninstallKeys), environment);
    for (double ms : {mdir, mcopy, first, again, install, uninstall}) ok = ok && ms >= 0;
    mdirs.push_back(mdir);
    mcopies.push_back(mcopy);
    checked.push_back(first);
    statuses.push_back(again);
    installs.push_back(install);
    uninstalls.push_back(uninstall);
  }
  fs::remove_all(work);
  if (!ok) return 2;

  const double statusRatio = Median(statuses) / Median(mdirs);
  const double installRatio = Median(installs) / Median(mcopies);
  std::printf(
      "An 8 GiB FAT32 image with %d files more (made in %.1f s), unchanged since the last "
      "look; medians of %d:\n",
      kFolders * kFilesPerFolder, makeSeconds, runs);
  std::printf("  mdir of the root:                      %7.2f ms\n", Median(mdirs));
  std::printf("  mcopy of the four boot files:          %7.2f ms\n", Median(mcopies));
  std::printf("  --status after another program's change: %5.2f ms (checked in full)\n",
              Median(checked));
  std::printf("  --status:                              %7.2f ms (%.2fx mdir, limit %.0fx)\n",
              Median(statuses), statusRatio, kStatusLimit);
  std::printf("  Install run:                           %7.2f ms (%.2fx mcopy, limit %.0fx)\n",
              Median(installs), installRatio, kInstallLimit);
  std::printf("  Uninstall run:                         %7.2f ms (%.2fx mcopy)\n",
              Median(uninstalls), Median(uninstalls) / Median(mcopies));
  const bool met = statusRatio <= kStatusLimit && installRatio <= kInstallLimit;
  std::printf("%s\n", met ? "PASS" : "FAIL");
  return met ? 0 : 1;
}
