#pragma once

// What the benchmarks that build disk images share.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/run_program.h"

namespace kestrobel::bench {

/// The environment of the tools a benchmark runs: the PATH, nothing more.
inline std::vector<std::string> Environment() {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

/// Runs a tool; false, with what it said on standard error, when it fails.
inline bool Must(const std::vector<std::string>& argv) {
  ProgramResult result = RunProgram(argv, Environment());
  if (result.status != 0) {
    std::fprintf(stderr, "%s failed (%d): %s", argv[0].c_str(), result.status,
                 result.errors.c_str());
  }
  return result.status == 0;
}

inline void WriteHostFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

/// Writes a file's data out to the disk that holds it, so that a timed run
/// after it pays for its own writes only.
inline bool MakeDurable(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  bool done = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!done) std::fprintf(stderr, "cannot write %s out to its disk\n", file.c_str());
  return done;
}

}  // namespace kestrobel::bench
