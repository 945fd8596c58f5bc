// Times the three boot-file rewriters on large generated sources beside cp of
// the same files, and reports the peak memory of each; then a whole Install
// (the stand-in tools, every check of its steps) on a drive whose three boot
// files are that large, beside cp of those three files.
//
//   rewriters_bench [DIR] [--reps N]
//
// DIR (default $TMPDIR or /tmp) is where the files are made; it decides the
// file system measured. Every case runs in a fresh child process, so its
// peak resident size (ru_maxrss from wait4) is its own. The best of N runs
// counts. Exit status 1 when a figure misses its target.
//
// The MSDOS.SYS switch waits until NEW.sys is on the disk before it erases
// MSDOS.SYS, which cp does not; "cp+sync" (cp, then sync of the copy) is the
// figure that does the same work.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bootcfg/autoexec_writer.h"
#include "bootcfg/boot_gui_rewriter.h"
#include "bootcfg/config_sys_writer.h"
#include "bootcfg/install.h"
#include "bootcfg/run_state.h"
#include "bootcfg/session.h"
#include "console/console.h"
#include "console/null_display.h"
#include "console/run_end.h"
#include "dos/host_disk.h"
#include "drives/folder_volume.h"
#include "host/key_script.h"
#include "programs/dos_program_starter.h"

namespace kestrobel {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr long kMemoryLimitKiB = 16 * 1024;
const std::string kCommandDir = "C:\\WINDOWS\\COMMAND";
const std::string kWin31Dir = "C:\\WIN31";

// The rewriters read no key; the child only needs something to hand to the
// console.
class NoKeys : public Keyboard {
 public:
  int ReadKey() override { return kKeyNoneLeft; }
};

class NoPrograms : public ProgramStarter {
 public:
  int Start(std::string_view, std::string_view) override { return 2; }
};

struct Case {
  const char* name;
  const char* source;  // host name in the drive folder
  const char* target;
  double cpTarget;  // allowed ratio to cp
};

const Case kCases[] = {
    {"BootGuiRewriter", "MSDOS.SYS", "MSDOS.SYS", 2.0},
    {"ConfigSysWriter", "CONF.$$1", "CONFIG.SYS", 2.0},
    // Reads its source once per label, three times with Windows 3.1.
    {"AutoexecWriter", "AUTO.$$1", "AUTOEXEC.BAT", 4.0},
};

// A whole Install may take this much longer than cp of the boot files.
constexpr double kInstallTarget = 1.5;

/// Install from its first step to its last, on the boot drive `folder` with
/// the setup floppy `floppy`: Windows 3.x in C:\WIN31, a key for GLAVO.
int RunInstall(const std::string& folder, const std::string& floppy) {
  NullDisplay display;
  ScriptKeyboard keys(ParseKeyScript("1\nC:\\WIN31\n\n").keys);
  Console console(display, keys);
  HostDisk disk(FolderVolumes({{'C', folder}, {'A', floppy}}));
  DosProgramStarter starter(disk, console);
  RunState state;
  state.Answers = {'C', 'A', kCommandDir};
  Session session{console, disk, starter, state};
  try {
    Install(session, kCommandDir, 'C', 'A', state.Win31Dir);
  } catch (const RunEnd& end) {
    std::fputs(end.standardOutput.c_str(), stdout);
    return end.exitCode;
  }
  return state.ChangeCount == 1 ? 0 : 3;
}

int RunCase(const std::string& name, const std::string& folder) {
  NullDisplay display;
  NoKeys keys;
  Console console(display, keys);
  HostDisk disk(FolderVolumes({{'C', folder}}));
  NoPrograms programs;
  RunState state;
  Session session{console, disk, programs, state};
  try {
    if (name == "BootGuiRewriter") {
      BootGuiRewriter(session, 'C', '1', '0');
    } else if (name == "ConfigSysWriter") {
      ConfigSysWriter(session, 'C', '1');
    } else if (name == "AutoexecWriter") {
      AutoexecWriter(session, kCommandDir, 'C', '1', kWin31Dir);
    } else {
      std::fprintf(stderr, "unknown case %s\n", name.c_str());
      return 64;
    }
  } catch (const RunEnd& end) {
    std::fputs(end.standardOutput.c_str(), stdout);
    return end.exitCode;
  }
  return 0;
}

/// Text of the kind each boot file holds, `size` bytes of it, written in
/// blocks so that the bench itself stays small.
bool Generate(const Case& c, const std::string& path, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string block;
  std::size_t written = 0;
  for (long line = 0; written < size; ++line) {
    std::string_view kind = c.name;
    if (kind == "BootGuiRewriter") {
      block += line % 7 == 0 ? "BootGUI=1\r\n" : ";option line " + std::to_string(line) + "\r\n";
    } else if (kind == "ConfigSysWriter") {
      block += "DEVICEHIGH=C:\\DRIVERS\\D" + std::to_string(line) + ".SYS /X\r\n";
    } else {
      block += "SET VAR" + std::to_string(line) + "=C:\\TEMP\r\n";
    }
    if (block.size() >= 64 * 1024 || written + block.size() >= size) {
      std::size_t n = std::min(block.size(), size - written);
      // The text ends with a whole line, as boot files do.
      if (written + n == size && n >= 2) block.replace(n - 2, 2, "\r\n");
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
        ::close(fd);
        return false;
      }
      written += n;
      block.clear();
    }
  }
  return ::close(fd) == 0;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

struct Measure {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

/// Runs `argv` in a child (no shell) and measures it.
Measure Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Measure m;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return m;
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakKiB = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

/// Writes back what earlier runs left dirty, so each timed run starts alike.
void Settle(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    ::close(fd);
  }
}

std::size_t ExpectedSize(const Case& c, std::size_t source) {
  std::string_view kind = c.name;
  if (kind == "BootGuiRewriter") return source;
  if (kind == "ConfigSysWriter") return source + 450;
  // The writer's own lines, the path line (twice the Windows 95 directory
  // and 17) and the Windows 3.1 line (its directory and 6).
  return 3 * source + 111 + (2 * 10 + 17) + (kWin31Dir.size() + 6);
}

struct Row {
  const Case* c;
  std::size_t size;
  Measure best;
  Measure cp;
  double cpSyncSeconds = 0;  // cp, then sync of the copy
};

/// Keeps the fastest run's time and the highest peak of all runs.
void Keep(Measure& kept, const Measure& m, bool first) {
  long peak = first ? m.peakKiB : std::max(kept.peakKiB, m.peakKiB);
  if (first || m.seconds < kept.seconds) kept = m;
  kept.peakKiB = peak;
}

bool Bench(const std::string& self, const std::string& work, int reps, std::vector<Row>& rows) {
  const std::string drive = work + "/C";
  std::filesystem::create_directories(drive);
  for (std::size_t size : {1 * kMiB, 64 * kMiB}) {
    for (const Case& c : kCases) {
      const std::string pristine = work + "/pristine";
      const std::string source = drive + "/" + c.source;
      const std::string target = drive + "/" + c.target;
      const std::string copy = work + "/copy";
      if (!Generate(c, pristine, size)) {
        std::perror("generating a source");
        return false;
      }
      Row row{&c, size, {}, {}};
      for (int rep = 0; rep < reps; ++rep) {
        std::filesystem::remove(target);
        if (!CopyFile(pristine, source)) return false;
        Settle(work);
        Measure m = Spawn({self, "--case", c.name, drive});
        if (m.status != 0) {
          std::fprintf(stderr, "%s failed with %d\n", c.name, m.status);
          return false;
        }
        if (std::filesystem::file_size(target) != ExpectedSize(c, size)) {
          std::fprintf(stderr, "%s wrote %ju bytes\n", c.name,
                       static_cast<std::uintmax_t>(std::filesystem::file_size(target)));
          return false;
        }
        Keep(row.best, m, rep == 0);

        // cp of the same source, where the rewriter found it; then the same
        // again with the copy made durable, as Flush makes NEW.sys.
        if (c.source == std::string_view(c.target) && !CopyFile(pristine, source)) return false;
        for (bool durable : {false, true}) {
          std::filesystem::remove(copy);
          Settle(work);
          Measure cp = Spawn({"cp", source, copy});
          Measure sync = durable ? Spawn({"sync", copy}) : Measure{0, 0, 0};
          if (cp.status != 0 || sync.status != 0) {
            std::fprintf(stderr, "cp or sync failed with %d, %d\n", cp.status, sync.status);
            return false;
          }
          if (!durable) {
            Keep(row.cp, cp, rep == 0);
          } else if (rep == 0 || cp.seconds + sync.seconds < row.cpSyncSeconds) {
            row.cpSyncSeconds = cp.seconds + sync.seconds;
          }
        }
      }
      rows.push_back(row);
      std::filesystem::remove(source);
      std::filesystem::remove(target);
      std::filesystem::remove(copy);
    }
  }
  return true;
}

bool WriteSmall(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && ok;
}

struct InstallRow {
  Measure best;
  double cpSeconds = 0;
  double cpSyncSeconds = 0;  // cp, then sync of the copies
};

/// Install on 64 MiB boot files against cp of the same three files.
bool BenchInstall(const std::string& self, const std::string& work, int reps, InstallRow& row) {
  const std::string drive = work + "/IC";
  const std::string floppy = work + "/IA";
  std::filesystem::create_directories(drive + "/WINDOWS/COMMAND");
  std::filesystem::create_directories(floppy);
  for (const char* tool : {"ATTRIB.EXE", "MOVE.EXE", "XCOPY.EXE"}) {
    if (!WriteSmall(drive + "/WINDOWS/COMMAND/" + tool, "MZ")) return false;
  }
  if (!WriteSmall(floppy + "/GLAVO.EXE", "MZ")) return false;
  const std::string pristine = work + "/ipristine";
  std::filesystem::create_directories(pristine);
  for (const Case& c : kCases) {
    if (!Generate(c, pristine + "/" + c.target, 64 * kMiB)) return false;
  }
  const std::string copies = work + "/icopies";
  for (int rep = 0; rep < reps; ++rep) {
    for (const char* name :
         {"MSDOS.SYS", "CONFIG.SYS", "AUTOEXEC.BAT", "AUTO.$$1", "CONF.$$1", "CHECKUP.$$1"}) {
      std::filesystem::remove(drive + "/" + name);
    }
    for (const Case& c : kCases) {
      if (!CopyFile(pristine + "/" + c.target, drive + "/" + c.target)) return false;
    }
    if (!WriteSmall(drive + "/CHECKUP.$$1", "Not Installed")) return false;
    Settle(work);
    Measure m = Spawn({self, "--install", drive, floppy});
    if (m.status != 0) {
      std::fprintf(stderr, "Install failed with %d\n", m.status);
      return false;
    }
    Keep(row.best, m, rep == 0);

    std::filesystem::remove_all(copies);
    std::filesystem::create_directories(copies);
    Settle(work);
    std::vector<std::string> cp = {"cp"};
    for (const Case& c : kCases) cp.push_back(pristine + "/" + c.target);
    cp.push_back(copies);
    Measure copied = Spawn(cp);
    std::vector<std::string> sync = {"sync"};
    for (const Case& c : kCases) sync.push_back(copies + "/" + c.target);
    Measure synced = Spawn(sync);
    if (copied.status != 0 || synced.status != 0) return false;
    if (rep == 0 || copied.seconds < row.cpSeconds) row.cpSeconds = copied.seconds;
    const double durable = copied.seconds + synced.seconds;
    if (rep == 0 || durable < row.cpSyncSeconds) row.cpSyncSeconds = durable;
  }
  return true;
}

int Main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--case") return RunCase(argv[2], argv[3]);
  if (argc == 4 && std::string_view(argv[1]) == "--install") return RunInstall(argv[2], argv[3]);

  std::string dir;
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
      dir = arg;
    } else {
      std::fprintf(stderr, "usage: %s [DIR] [--reps N]\n", argv[0]);
      return 64;
    }
  }
  if (dir.empty()) dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string pattern = dir + "/kestrobel-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror(pattern.c_str());
    return 1;
  }
  const std::string work = pattern;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  std::vector<Row> rows;
  InstallRow install;
  bool ran = Bench(self, work, reps, rows) && BenchInstall(self, work, reps, install);
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  if (!ran) return 1;

  std::printf("files in %s, best of %d runs; time targets at 64 MiB, memory at every size\n\n",
              dir.c_str(), reps);
  std::printf("%-16s %4s %8s %8s %7s %7s %10s %8s %8s %7s\n", "case", "MiB", "ms/MiB", "cp",
              "ratio", "target", "cp+sync", "ratio", "peak KiB", "cp KiB");
  bool allMet = true;
  for (const Row& row : rows) {
    double mib = static_cast<double>(row.size) / kMiB;
    double ratio = row.best.seconds / row.cp.seconds;
    bool met =
        row.best.peakKiB < kMemoryLimitKiB && (row.size < 64 * kMiB || ratio <= row.c->cpTarget);
    allMet = allMet && met;
    std::printf("%-16s %4.0f %8.3f %8.3f %6.2fx %6.1fx %10.3f %7.2fx %8ld %7ld  %s\n", row.c->name,
                mib, 1000 * row.best.seconds / mib, 1000 * row.cp.seconds / mib, ratio,
                row.c->cpTarget, 1000 * row.cpSyncSeconds / mib,
                row.best.seconds / row.cpSyncSeconds, row.best.peakKiB, row.cp.peakKiB,
                met ? "ok" : "MISSED");
  }
  const double installRatio = install.best.seconds / install.cpSeconds;
  const bool installMet = installRatio <= kInstallTarget;
  allMet = allMet && installMet;
  std::printf("\n%-16s %4d %8.3f %8.3f %6.2fx %6.1fx %10.3f %7.2fx %8ld %7s  %s\n", "Install",
              3 * 64, 1000 * install.best.seconds / (3 * 64), 1000 * install.cpSeconds / (3 * 64),
              installRatio, kInstallTarget, 1000 * install.cpSyncSeconds / (3 * 64),
              install.best.seconds / install.cpSyncSeconds, install.best.peakKiB, "",
              installMet ? "ok" : "MISSED");
  std::printf(
      "\nInstall: MSDOS.SYS, CONFIG.SYS and AUTOEXEC.BAT of 64 MiB each, with Windows 3.x;\n"
      "cp: of those three files\n");
  std::printf(
      "\nms/MiB: wall time per MiB of source; ratio: to cp (or to cp+sync) of that\n"
      "source; peak: ru_maxrss of the process, target under %ld KiB\n",
      kMemoryLimitKiB);
  return allMet ? 0 : 1;
}

}  // namespace
}  // namespace kestrobel

int main(int argc, char** argv) {
  return kestrobel::Main(argc, argv);
}
