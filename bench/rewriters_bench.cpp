// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Times the three boot-file rewriters on large generated sources beside cp of
// the same files, and reports the peak memory of each; then a whole Install
// (the stand-in tools, every check of its steps) on a drive whose three boot
// files are that large, beside cp of those three files.
//
// The Install that counts is the one a user's run makes: the drives opened
// as the program opens them (held, checked), each behind its undo journal,
// a journal found on them recovered, Install begun and kept as the main menu
// does. "Install, bare" is the procedure alone on plain folder volumes, no
// journal: what the journal and the durability of its files add is the
// difference between the two.
//
//   rewriters_bench [DIR] [--reps N] [--install-only] [--breakdown]
//
// --install-only leaves out the rewriters; --breakdown runs one more
// journaled Install and prints where its time goes, by volume operation
// (below the journal, so the journal's own files count too).
//
// DIR (default $TMPDIR or /tmp) is where the files are made; it decides the
// file system measured. Every case runs in a fresh child process, so its
// peak resident size (ru_maxrss from wait4) is its own. The median of N
// runs counts, each against two floors measured in turn with it: cp of the
// same bytes, and a durable write of them (cp, then sync of the copy). Exit
// status 1 when a figure misses its target: for a rewriter a ratio to cp,
// for the whole Install a ratio to the durable write of the bytes it writes
// (Install waits for the disk before its journal says it finished).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_tools.h"
#include "bootcfg/autoexec_writer.h"
#include "bootcfg/boot_gui_rewriter.h"
#include "bootcfg/config_sys_writer.h"
#include "bootcfg/install.h"
#include "bootcfg/run_state.h"
#include "bootcfg/session.h"
#include "console/console.h"
#include "console/null_display.h"
#include "console/run_end.h"
#include "dos/drive_journals.h"
#include "dos/host_disk.h"
#include "dos/journal_recovery.h"
#include "dos/journal_volume.h"
#include "drives/folder_volume.h"
#include "drives/open_volume.h"
#include "run/procedure_files.h"

namespace kestrobel {
using kestrobel::bench::InstallWithWindows31;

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

// A whole Install may take this much longer than a durable write (cp, then
// sync) of the bytes it writes.
constexpr double kInstallTarget = 1.5;

/// Time and count of each kind of volume operation, and the bytes moved.
struct OperationStats {
  struct Line {
    long calls = 0;
    double seconds = 0;
    std::uint64_t bytes = 0;
  };
  std::map<std::string, Line> lines;

  template <typename F>
  DosError Time(const char* what, std::uint64_t bytes, F&& f) {
    auto start = std::chrono::steady_clock::now();
    DosError e = f();
    Line& line = lines[what];
    ++line.calls;
    line.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    line.bytes += bytes;
    return e;
  }
};

class CountingFile : public VolumeFile {
 public:
  CountingFile(std::unique_ptr<VolumeFile> inner, OperationStats& stats)
      : inner_(std::move(inner)), stats_(stats) {}
  DosError Read(char* buffer, std::size_t size, std::size_t& got) override {
    DosError e = stats_.Time("file read", 0, [&] { return inner_->Read(buffer, size, got); });
    stats_.lines["file read"].bytes += got;
    return e;
  }
  DosError Write(const char* data, std::size_t size) override {
    return stats_.Time("file write", size, [&] { return inner_->Write(data, size); });
  }
  DosError Sync() override {
    return stats_.Time("file sync (fsync)", 0, [&] { return inner_->Sync(); });
  }
  void WillSync() override { inner_->WillSync(); }
  DosError Close() override {
    return stats_.Time("file close", 0, [&] { return inner_->Close(); });
  }

 private:
  std::unique_ptr<VolumeFile> inner_;
  OperationStats& stats_;
};

/// Times every operation of the volume below it.
class CountingVolume : public Volume {
 public:
  CountingVolume(std::unique_ptr<Volume> inner, OperationStats& stats)
      : inner_(std::move(inner)), stats_(stats) {}
  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    std::unique_ptr<VolumeFile> opened;
    DosError e = stats_.Time("open", 0, [&] { return inner_->OpenRead(path, opened); });
    if (opened) file = std::make_unique<CountingFile>(std::move(opened), stats_);
    return e;
  }
  DosError Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    std::unique_ptr<VolumeFile> made;
    DosError e = stats_.Time("create", 0, [&] { return inner_->Create(path, made); });
    if (made) file = std::make_unique<CountingFile>(std::move(made), stats_);
    return e;
  }
  DosError Erase(const DosPath& path) override {
    return stats_.Time("erase", 0, [&] { return inner_->Erase(path); });
  }
  DosError Rename(const DosPath& from, const DosPath& to) override {
    return stats_.Time("rename", 0, [&] { return inner_->Rename(from, to); });
  }
  DosError Replace(const DosPath& from, const DosPath& to) override {
    return stats_.Time("replace", 0, [&] { return inner_->Replace(from, to); });
  }
  DosError GetFileSize(const DosPath& path, std::uint64_t& size) override {
    return stats_.Time("file size", 0, [&] { return inner_->GetFileSize(path, size); });
  }
  DosError GetFreeSpace(FreeSpace& space) override {
    return stats_.Time("free space", 0, [&] { return inner_->GetFreeSpace(space); });
  }
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override {
    return stats_.Time("get attributes", 0,
                       [&] { return inner_->GetAttributes(path, attributes); });
  }
  DosError SetAttributes(const DosPath& path, std::uint8_t attributes) override {
    return stats_.Time("set attributes", 0,
                       [&] { return inner_->SetAttributes(path, attributes); });
  }
  DosError Find(const DosPath& path, std::string& storedName) override {
    return stats_.Time("find", 0, [&] { return inner_->Find(path, storedName); });
  }
  std::uint8_t CreatedAttributes() const override { return inner_->CreatedAttributes(); }
  DosError Flush() override {
    return stats_.Time("drive flush (folder fsync)", 0, [&] { return inner_->Flush(); });
  }

 private:
  std::unique_ptr<Volume> inner_;
  OperationStats& stats_;
};

enum class Layers {
  kBare,       // Install alone on plain folder volumes
  kJournaled,  // the drives as a user's run has them
};

/// Install from its first step to its last, on the boot drive `folder` with
/// the setup floppy `floppy`: Windows 3.x in C:\WIN31, a key for GLAVO.
/// With kJournaled the drives are opened, journaled and recovered as the
/// program's main does it, and Install is begun and kept in the journal as
/// the main menu does it. `stats`, when given, times every volume operation.
int RunInstall(const std::string& folder, const std::string& floppy, Layers layers,
               OperationStats* stats = nullptr) {
  std::map<char, std::unique_ptr<Volume>> volumes;
  DriveJournals journals;
  if (layers == Layers::kBare) {
    volumes = FolderVolumes({{'C', folder}, {'A', floppy}});
  } else {
    for (const auto& [letter, path] : {std::pair{'C', folder}, std::pair{'A', floppy}}) {
      std::string why;
      std::unique_ptr<Volume> volume = OpenVolume(path, why, letter == 'A');
      if (!volume) {
        std::fprintf(stderr, "drive %c: %s\n", letter, why.c_str());
        return 66;
      }
      if (stats) volume = std::make_unique<CountingVolume>(std::move(volume), *stats);
      auto journaled = std::make_unique<JournalVolume>(std::move(volume));
      if (std::string message = RecoverDrive(journaled->inner(), letter, ProcedureFiles());
          !message.empty()) {
        std::fputs(message.c_str(), stderr);
        return 4;  // a fresh drive holds no journal
      }
      journals.Add(letter, *journaled);
      volumes[letter] = std::move(journaled);
    }
  }
  HostDisk disk(std::move(volumes));
  return InstallWithWindows31(disk, layers == Layers::kBare ? nullptr : &journals);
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

/// The times of every run of one kind, and the highest peak among them.
struct Runs {
  std::vector<double> seconds;
  long peakKiB = 0;
  void Add(const Measure& m) {
    seconds.push_back(m.seconds);
    peakKiB = std::max(peakKiB, m.peakKiB);
  }
  double Median() const { return bench::Median(seconds); }
};

struct Row {
  const Case* c;
  std::size_t size;
  Runs runs;
  Runs cp;
  Runs cpSync;  // cp, then sync of the copy
};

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
      Row row{&c, size, {}, {}, {}};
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
        row.runs.Add(m);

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
            row.cp.Add(cp);
          } else {
            row.cpSync.Add({cp.seconds + sync.seconds, std::max(cp.peakKiB, sync.peakKiB), 0});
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
  const char* name;
  Layers layers;
  Runs runs;
};

struct InstallBench {
  InstallRow rows[2] = {{"Install", Layers::kJournaled, {}}, {"Install, bare", Layers::kBare, {}}};
  // Of as many bytes as Install writes: the three boot files and
  // AUTOEXEC.BAT twice more, 320 MiB. cp, and cp then sync of the copies:
  // a durable Install cannot be faster than the second.
  Runs cp;
  Runs cpSync;
};

/// Lays out a boot drive with 64 MiB boot files from `pristine` and a setup
/// floppy, as each Install starts from.
bool PrepareInstall(const std::string& drive, const std::string& floppy,
                    const std::string& pristine) {
  std::error_code ignored;
  std::filesystem::remove_all(drive, ignored);
  std::filesystem::create_directories(drive + "/WINDOWS/COMMAND");
  std::filesystem::create_directories(floppy);
  for (const char* tool : {"ATTRIB.EXE", "MOVE.EXE", "XCOPY.EXE"}) {
    if (!WriteSmall(drive + "/WINDOWS/COMMAND/" + tool, "MZ")) return false;
  }
  if (!WriteSmall(floppy + "/GLAVO.EXE", "MZ")) return false;
  for (const Case& c : kCases) {
    if (!CopyFile(pristine + "/" + c.target, drive + "/" + c.target)) return false;
  }
  return WriteSmall(drive + "/CHECKUP.$$1", "Not Installed");
}

/// What a whole Install leaves: the three boot files at their new sizes, the
/// kept ones beside them, and nothing of the journal.
bool InstallLeftRight(const std::string& drive) {
  auto size = [&](const char* name) {
    std::error_code error;
    std::uintmax_t n = std::filesystem::file_size(drive + "/" + name, error);
    return error ? ~std::uintmax_t{0} : n;
  };
  const std::size_t source = 64 * kMiB;
  bool right = size("MSDOS.SYS") == ExpectedSize(kCases[0], source) &&
               size("CONFIG.SYS") == ExpectedSize(kCases[1], source) &&
               size("AUTOEXEC.BAT") == ExpectedSize(kCases[2], source) &&
               size("AUTO.$$1") == source && size("CONF.$$1") == source;
  for (const auto& entry : std::filesystem::directory_iterator(drive)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("UNDO.", 0) == 0 || name.rfind("NEW.", 0) == 0 || name[0] == '.') {
      std::fprintf(stderr, "Install left %s behind\n", name.c_str());
      right = false;
    }
  }
  return right;
}

/// Install on 64 MiB boot files against cp and cp+sync of the bytes it writes; the runs
/// of each kind take turns, so that a change in the machine's load falls on
/// all of them alike.
bool BenchInstall(const std::string& self, const std::string& work, int reps, InstallBench& bench) {
  const std::string drive = work + "/IC";
  const std::string floppy = work + "/IA";
  const std::string pristine = work + "/ipristine";
  std::filesystem::create_directories(pristine);
  for (const Case& c : kCases) {
    if (!Generate(c, pristine + "/" + c.target, 64 * kMiB)) return false;
  }
  for (const char* name : {"AUTOEXEC.2", "AUTOEXEC.3"}) {
    if (!CopyFile(pristine + "/AUTOEXEC.BAT", pristine + "/" + name)) return false;
  }
  const std::string copies = work + "/icopies";
  for (int rep = 0; rep < reps; ++rep) {
    for (InstallRow& row : bench.rows) {
      if (!PrepareInstall(drive, floppy, pristine)) return false;
      Settle(work);
      const char* mode = row.layers == Layers::kBare ? "--install-bare" : "--install";
      Measure m = Spawn({self, mode, drive, floppy});
      if (m.status != 0) {
        std::fprintf(stderr, "%s failed with %d\n", row.name, m.status);
        return false;
      }
      if (!InstallLeftRight(drive)) {
        std::fprintf(stderr, "%s did not leave the drive as it should\n", row.name);
        return false;
      }
      row.runs.Add(m);
    }

    std::error_code ignored;
    std::filesystem::remove_all(copies, ignored);
    std::filesystem::create_directories(copies);
    Settle(work);
    std::vector<std::string> names;
    for (const Case& c : kCases) names.push_back(c.target);
    names.insert(names.end(), {"AUTOEXEC.2", "AUTOEXEC.3"});
    std::vector<std::string> cp = {"cp"};
    for (const std::string& name : names) cp.push_back(pristine + "/" + name);
    cp.push_back(copies);
    Measure copied = Spawn(cp);
    std::vector<std::string> sync = {"sync"};
    for (const std::string& name : names) sync.push_back(copies + "/" + name);
    Measure synced = Spawn(sync);
    if (copied.status != 0 || synced.status != 0) return false;
    bench.cp.Add(copied);
    bench.cpSync.Add({copied.seconds + synced.seconds, copied.peakKiB, 0});
  }
  return true;
}

/// One journaled Install on a drive laid out as BenchInstall does, with the
/// time of each kind of volume operation.
int InstallBreakdown(const std::string& drive, const std::string& floppy) {
  OperationStats stats;
  auto start = std::chrono::steady_clock::now();
  int status = RunInstall(drive, floppy, Layers::kJournaled, &stats);
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) {
    std::fprintf(stderr, "Install failed with %d\n", status);
    return status;
  }
  std::printf("%-28s %7s %9s %10s\n", "operation", "calls", "ms", "MiB");
  double counted = 0;
  for (const auto& [what, line] : stats.lines) {
    std::printf("%-28s %7ld %9.1f %10.1f\n", what.c_str(), line.calls, 1000 * line.seconds,
                static_cast<double>(line.bytes) / kMiB);
    counted += line.seconds;
  }
  std::printf("%-28s %7s %9.1f\n%-28s %7s %9.1f\n", "in the volume", "", 1000 * counted,
              "whole Install", "", 1000 * total);
  return 0;
}

int Main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--case") return RunCase(argv[2], argv[3]);
  if (argc == 4 && std::string_view(argv[1]) == "--install") {
    return RunInstall(argv[2], argv[3], Layers::kJournaled);
  }
  if (argc == 4 && std::string_view(argv[1]) == "--install-bare") {
    return RunInstall(argv[2], argv[3], Layers::kBare);
  }
  if (argc == 4 && std::string_view(argv[1]) == "--install-breakdown") {
    return InstallBreakdown(argv[2], argv[3]);
  }

  std::string dir;
  int reps = 5;
  bool installOnly = false;
  bool breakdown = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--install-only") {
      installOnly = true;
    } else if (arg == "--breakdown") {
      breakdown = true;
    } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
      dir = arg;
    } else {
      std::fprintf(stderr,
                   "usage: %s [DIR] [--reps N] [--install-only] [--breakdown]\n"
                   "       %s --install-breakdown DRIVE FLOPPY\n",
                   argv[0], argv[0]);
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
  InstallBench install;
  bool ran =
      (installOnly || Bench(self, work, reps, rows)) && BenchInstall(self, work, reps, install);
  if (ran && breakdown) {
    // One more Install, its output first.
    ran = PrepareInstall(work + "/IC", work + "/IA", work + "/ipristine");
    Settle(work);
    ran = ran && Spawn({self, "--install-breakdown", work + "/IC", work + "/IA"}).status == 0;
    std::printf("\n");
  }
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  if (!ran) return 1;

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("files in %s, median of %d runs; time targets at 64 MiB, memory at every size\n",
              dir.c_str(), reps);
  std::printf("load average at the end %.2f %.2f %.2f on %ld processors\n\n", load[0], load[1],
              load[2], sysconf(_SC_NPROCESSORS_ONLN));
  if (!rows.empty()) {
    std::printf("%-16s %4s %8s %8s %7s %10s %8s %7s %8s %7s\n", "case", "MiB", "ms/MiB", "cp",
                "ratio", "cp+sync", "ratio", "target", "peak KiB", "cp KiB");
  }
  bool allMet = true;
  for (const Row& row : rows) {
    const double mib = static_cast<double>(row.size) / kMiB;
    const double median = row.runs.Median();
    const double ratio = median / row.cp.Median();
    const bool met =
        row.runs.peakKiB < kMemoryLimitKiB && (row.size < 64 * kMiB || ratio <= row.c->cpTarget);
    allMet = allMet && met;
    std::printf("%-16s %4.0f %8.3f %8.3f %6.2fx %10.3f %7.2fx %4.1fx cp %8ld %7ld  %s\n",
                row.c->name, mib, 1000 * median / mib, 1000 * row.cp.Median() / mib, ratio,
                1000 * row.cpSync.Median() / mib, median / row.cpSync.Median(), row.c->cpTarget,
                row.runs.peakKiB, row.cp.peakKiB, met ? "ok" : "MISSED");
  }

  // Install against cp and against cp+sync of the bytes it writes, in ms for
  // the whole run, medians.
  const double cpMedian = install.cp.Median();
  const double cpSyncMedian = install.cpSync.Median();
  std::printf("\n%-16s %9s %9s %7s %9s %7s %13s %8s\n", "whole run", "median ms", "cp", "ratio",
              "cp+sync", "ratio", "target", "peak KiB");
  for (const InstallRow& row : install.rows) {
    const double median = row.runs.Median();
    const bool counts = row.layers == Layers::kJournaled;
    const bool met = !counts || median / cpSyncMedian <= kInstallTarget;
    allMet = allMet && met;
    std::printf("%-16s %9.1f %9.1f %6.2fx %9.1f %6.2fx %13s %8ld  %s\n", row.name, 1000 * median,
                1000 * cpMedian, median / cpMedian, 1000 * cpSyncMedian, median / cpSyncMedian,
                counts ? "1.5x cp+sync" : "-", row.runs.peakKiB,
                counts ? (met ? "ok" : "MISSED") : "");
  }
  std::printf(
      "\nInstall: MSDOS.SYS, CONFIG.SYS and AUTOEXEC.BAT of 64 MiB each, with Windows 3.x,\n"
      "the drives opened and journaled as a run of the program has them; Install,\n"
      "bare: the procedure alone on folder volumes, without the journal.\n"
      "cp and cp+sync: of as many bytes as Install writes (the three files and\n"
      "AUTOEXEC.BAT twice more, 320 MiB: AUTOEXEC.BAT holds its source three times);\n"
      "cp+sync, cp then sync of the copies, is the least a durable Install can take.\n"
      "The target is against cp+sync: Install must have every file it makes on the\n"
      "disk before its journal says it finished (a power cut may come at any time),\n"
      "while cp alone leaves its bytes in the page cache for the kernel to write\n"
      "later. The ratio to cp is shown beside it, not judged.\n");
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
