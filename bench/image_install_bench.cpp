// Times an Install on a boot drive that is a FAT disk image, and counts the
// mtools commands it runs. The image (16 MiB, FAT16, no partition table) is
// made with mkfs.fat and filled like a Windows 95 boot drive; the setup
// floppy is a host folder. Each run starts from a fresh copy of the image
// and a fresh volume, so its folder listings are not known beforehand.
//
//   image_install_bench [--runs N]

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

#include "bootcfg/install.h"
#include "bootcfg/marker_name.h"
#include "bootcfg/session.h"
#include "console/console.h"
#include "console/null_display.h"
#include "console/run_end.h"
#include "dos/host_disk.h"
#include "drives/disk_image.h"
#include "drives/folder_volume.h"
#include "drives/image_volume.h"
#include "drives/mtools.h"
#include "host/key_script.h"
#include "programs/dos_program_starter.h"

namespace fs = std::filesystem;
using namespace kestrobel;

namespace {

constexpr double kLimitSeconds = 2.0;

std::vector<std::string> Environment() {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

bool Must(const std::vector<std::string>& argv) {
  ProgramResult result = RunProgram(argv, Environment());
  if (result.status != 0) {
    std::fprintf(stderr, "%s failed (%d): %s", argv[0].c_str(), result.status,
                 result.errors.c_str());
  }
  return result.status == 0;
}

void WriteHostFile(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

/// A boot drive of a typical Windows 95 PC, as an image.
bool MakeBootImage(const fs::path& work, const fs::path& image) {
  if (!Must({"mkfs.fat", "-C", "-F", "16", image.string(), "16384"})) return false;
  std::string msdos =
      "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\nHostWinBootDrv=C"
      "\r\n\r\n[Options]\r\nBootMulti=1\r\nBootGUI=1\r\nNetwork=0\r\n";
  for (int i = 0; i < 18; ++i) msdos += ";" + std::string(68, 'x') + "\r\n";
  const std::map<std::string, std::string> files = {
      {"MSDOS.SYS", msdos},
      {"CONFIG.SYS", "DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\nDOS=HIGH,UMB\r\nFILES=40\r\n"},
      {"AUTOEXEC.BAT", "@ECHO OFF\r\nPROMPT $p$g\r\nSET TEMP=C:\\WINDOWS\\TEMP\r\n"},
      {"CHECKUP.$$1", "Not Installed"},
      {"ATTRIB.EXE", "MZ"},
      {"MOVE.EXE", "MZ"},
      {"XCOPY.EXE", "MZ"}};
  for (const auto& [name, content] : files) WriteHostFile(work / name, content);
  const std::string i = "-i";
  return Must({"mmd", i, image.string(), "::/WINDOWS", "::/WINDOWS/COMMAND", "::/WIN31"}) &&
         Must({"mcopy", i, image.string(), (work / "MSDOS.SYS").string(),
               (work / "CONFIG.SYS").string(), (work / "AUTOEXEC.BAT").string(),
               (work / "CHECKUP.$$1").string(), "::/"}) &&
         Must({"mcopy", i, image.string(), (work / "ATTRIB.EXE").string(),
               (work / "MOVE.EXE").string(), (work / "XCOPY.EXE").string(),
               "::/WINDOWS/COMMAND/"}) &&
         Must({"mattrib", i, image.string(), "+r", "+h", "+s", "::/MSDOS.SYS"}) &&
         Must({"mattrib", i, image.string(), "+r", "+h", "::/CHECKUP.$$1"});
}

struct Result {
  double seconds = 0;
  int mtoolsCalls = 0;
  int exitCode = 0;
};

/// Install from its first step to its last: the Windows 3.x answer, its
/// directory, and the key that ends the closing picture.
Result InstallOnce(const fs::path& image, const fs::path& floppy) {
  Result result;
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
  std::map<char, std::unique_ptr<Volume>> volumes;
  volumes['C'] = std::move(volume);
  volumes['A'] = std::make_unique<FolderVolume>(floppy);

  const auto start = std::chrono::steady_clock::now();
  {
    HostDisk disk(std::move(volumes));
    NullDisplay display;
    ScriptKeyboard keys(ParseKeyScript("1\nC:\\WIN31\n\n").keys);
    Console console(display, keys);
    DosProgramStarter starter(disk, console);
    RunState state;
    state.Answers = {'C', 'A', "C:\\WINDOWS\\COMMAND"};
    Session session{console, disk, starter, state};
    try {
      Install(session, state.Answers.CommandDir, 'C', 'A', state.Win31Dir);
    } catch (const RunEnd& end) {
      std::fprintf(stderr, "Install ended with %d: %s%s\n", end.exitCode,
                   end.standardOutput.c_str(), end.standardError.c_str());
      result.exitCode = end.exitCode;
    }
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
  for (const char* program : {"INTRO.EXE", "GLAVO.EXE", "PRUNEK.EXE", "UPGRADE.EXE"}) {
    WriteHostFile(work / "floppy" / program, "MZ");
  }
  const fs::path pristine = work / "pristine.img";
  if (!MakeBootImage(work, pristine)) {
    fs::remove_all(work);
    return 2;
  }

  std::vector<double> times;
  int calls = 0;
  for (int run = 0; run < runs; ++run) {
    const fs::path image = work / "c.img";
    fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
    Result result = InstallOnce(image, work / "floppy");
    if (result.exitCode != 0) {
      fs::remove_all(work);
      return 1;
    }
    times.push_back(result.seconds);
    calls = result.mtoolsCalls;
  }
  fs::remove_all(work);

  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf(
      "Install on a 16 MiB FAT16 image (%d runs): min %.3f s, median %.3f s, max %.3f s "
      "(limit %.1f s)\n",
      runs, times.front(), median, times.back(), kLimitSeconds);
  std::printf("mtools commands per Install: %d\n", calls);
  const bool ok = times.back() < kLimitSeconds;
  std::printf("%s\n", ok ? "within the limit" : "OVER THE LIMIT");
  return ok ? 0 : 1;
}
