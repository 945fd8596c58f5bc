// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Start-up cost of the program: the time from spawning `kestrobel --screens`
// to its first snapshot appearing in the screens file, against the time of a
// whole `kestrobel --version` (the same binary loaded, nothing done) measured
// side by side, run for run; and the peak memory of a whole run (a full
// Install with Windows 3.x, Help and Quit on a fresh demo machine), from
// wait4's rusage.
//
//   startup_bench [KESTROBEL] [--runs N] [--dir DIR]
//
// KESTROBEL defaults to the program beside this benchmark; DIR (default
// $TMPDIR or /tmp) holds the demo machines. Exit status 1 when the median
// start-up reaches 4 times the median --version, or a run's peak memory
// reaches 8 MiB: a busy machine slows both runs of a pair alike, so neither
// verdict turns on the machine's load. The start-up in milliseconds, and its
// aim of 20 ms, are shown for the log.

#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kStartAimMs = 20;
constexpr double kStartRatioLimit = 4;
constexpr long kMemoryLimitKiB = 8 * 1024;

// The keys of a whole session: setup answers, the intro key, first use,
// Install with Windows 3.x in C:\WIN31, the installed picture's key, both
// help pages, Quit.
constexpr const char* kWholeSession = "C\n\n1\n1\n1\nY\n\n1\n1\n1\nC:\\WIN31\n\n4\n\n\n5\n";

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The run's own output is not what is measured.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct Run {
  double firstSnapshotMs = -1;  // -1: none seen
  long peakKiB = 0;
  int exitCode = -1;
};

// Spawns the program and watches its folder for the first write to the
// screens file; then waits for its end.
Run Measure(const std::vector<std::string>& args, const fs::path& screens) {
  Run run;
  const int watch = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(watch, screens.parent_path().c_str(), IN_MODIFY);
  const auto start = Clock::now();
  const pid_t pid = Spawn(args);
  if (pid < 0) return run;
  alignas(inotify_event) char buffer[4096];
  while (run.firstSnapshotMs < 0) {
    const ssize_t n = read(watch, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && screens.filename() == event->name && run.firstSnapshotMs < 0) {
        run.firstSnapshotMs =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  run.peakKiB = usage.ru_maxrss;
  return run;
}

// The time from spawning the program to its end.
double WholeRunMs(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  const pid_t pid = Spawn(args);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = (fs::path(argv[0]).parent_path() / "kestrobel").string();
  int runs = 30;
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else {
      program = arg;
    }
  }
  std::string pattern = (base / "kestrobel-startup-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path dir = pattern;
  const fs::path keys = dir / "session.keys";
  std::ofstream(keys) << kWholeSession;

  // Start-up: a demo machine made beforehand, given as two drives, and a key
  // file with no keys, so that each run ends at its first wait.
  const fs::path empty = dir / "none.keys";
  std::ofstream{empty};
  Measure({program, "--demo", (dir / "ready").string(), "--keys", empty.string(), "--screens",
           (dir / "ready.screens").string()},
          dir / "ready.screens");
  std::vector<double> starts, references;
  long startPeakKiB = 0;
  for (int i = 0; i < runs; ++i) {
    const double reference = WholeRunMs({program, "--version"});
    if (reference < 0) {
      std::fprintf(stderr, "reference run %d: --version failed\n", i);
      return 2;
    }
    references.push_back(reference);
    const fs::path screens = dir / ("start" + std::to_string(i) + ".screens");
    Run run = Measure({program, "--drive", "C=" + (dir / "ready" / "C").string(), "--drive",
                       "A=" + (dir / "ready" / "A").string(), "--keys", empty.string(), "--screens",
                       screens.string()},
                      screens);
    if (run.firstSnapshotMs < 0 || run.exitCode != 250) {
      std::fprintf(stderr, "start-up run %d: no snapshot, or exit %d\n", i, run.exitCode);
      return 2;
    }
    starts.push_back(run.firstSnapshotMs);
    startPeakKiB = std::max(startPeakKiB, run.peakKiB);
  }

  // Whole runs, each on a demo machine of its own made by the run itself.
  std::vector<double> peaks;
  for (int i = 0; i < runs; ++i) {
    const fs::path screens = dir / ("whole" + std::to_string(i) + ".screens");
    Run run = Measure({program, "--demo", (dir / ("demo" + std::to_string(i))).string(), "--keys",
                       keys.string(), "--screens", screens.string()},
                      screens);
    if (run.exitCode != 0) {
      std::fprintf(stderr, "whole run %d ended with exit %d\n", i, run.exitCode);
      return 2;
    }
    peaks.push_back(static_cast<double>(run.peakKiB));
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  const double startMedian = Median(starts);
  const double referenceMedian = Median(references);
  const double ratio = startMedian / referenceMedian;
  const double peakMax = *std::max_element(peaks.begin(), peaks.end());
  std::printf(
      "start-up to the first snapshot (%d runs): min %.2f ms, median %.2f ms, max %.2f ms"
      " (aim %.0f ms)\n",
      runs, *std::min_element(starts.begin(), starts.end()), startMedian,
      *std::max_element(starts.begin(), starts.end()), kStartAimMs);
  std::printf("kestrobel --version, side by side: median %.2f ms\n", referenceMedian);
  std::printf("start-up / --version: %.2f (limit %.0f)\n", ratio, kStartRatioLimit);
  std::printf("peak memory of a start-up run: %.2f MiB\n", startPeakKiB / 1024.0);
  std::printf(
      "peak memory of a whole run (%d runs): median %.2f MiB, max %.2f MiB (limit %ld MiB)\n", runs,
      Median(peaks) / 1024.0, peakMax / 1024.0, kMemoryLimitKiB / 1024);
  const bool ok = ratio < kStartRatioLimit && peakMax < kMemoryLimitKiB;
  std::printf("%s\n", ok ? "within the limits" : "OVER A LIMIT");
  return ok ? 0 : 1;
}
