#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace kestrobel::bench {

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
