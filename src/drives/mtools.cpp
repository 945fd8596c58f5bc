// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/mtools.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/fd.h"

namespace kestrobel {
namespace {

// Code page 437 for short names, no long name made unless a command asks for
// one, names shown in the case they are stored in. Nothing that is read
// back depends on how mtools shows a date or a time.
constexpr const char* kSettings =
    "default_codepage=437\n"
    "MTOOLS_NO_VFAT=1\n"
    "MTOOLS_LOWER_CASE=0\n";

// Every command that a volume on an image runs: without any one of them a
// procedure could stop halfway.
constexpr const char* kCommands[] = {"mattrib", "mcopy", "mdel",      "mdir",
                                     "mren",    "mtype", "mshortname"};

// Where the image and the settings are in every command.
constexpr int kChildImage = 3;
constexpr int kChildSettings = 4;

std::string ChildFd(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string Mtools::Missing() {
  const std::string path = CallersPath();
  std::string missing;
  for (const char* command : kCommands) {
    if (FindInPath(command, path).empty()) {
      missing += (missing.empty() ? "" : ", ") + std::string(command);
    }
  }
  if (missing.empty()) return "";
  return "a disk image is read and changed through mtools, but " + missing +
         " cannot be found; install the Debian package mtools (sudo apt-get install mtools)";
}

std::unique_ptr<Mtools> Mtools::Open(const DiskImage& image, std::string& error) {
  const std::string quoted = "'" + image.file.string() + "'";
  int fd = image.fd >= 0 ? fcntl(image.fd, F_DUPFD_CLOEXEC, 0)
                         : ::open(image.file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && image.fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    fd = ::open(image.file.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    error = quoted + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::access(ChildFd(fd).c_str(), F_OK) != 0) {
    ::close(fd);
    error = quoted + ": mtools reaches the image through /proc/self/fd, which is not there (" +
            std::strerror(errno) + "); is /proc mounted?";
    return nullptr;
  }
  int settings = memfd_create("kestrobel-mtoolsrc", MFD_CLOEXEC);
  if (settings < 0 || !WriteAll(settings, kSettings, std::strlen(kSettings))) {
    error = "cannot prepare the settings for mtools: " + std::string(std::strerror(errno));
    if (settings >= 0) ::close(settings);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Mtools>(new Mtools(fd, settings, image.offset));
}

Mtools::Mtools(int image, int settings, std::uint64_t offset)
    : image_(image),
      settings_(settings),
      imageArgument_(ChildFd(kChildImage) + "@@" + std::to_string(offset)) {
  environment_ = {
      "PATH=" + CallersPath(),
      // No user settings: MTOOLSRC names ours, and HOME holds no .mtoolsrc
      // (nor a .mcwd) of anyone's.
      "MTOOLSRC=" + ChildFd(kChildSettings),
      "HOME=/dev/null",
      "MCWD=/dev/null",
      "LC_ALL=C.UTF-8",
  };
  if (const char* tz = std::getenv("TZ")) environment_.push_back(std::string("TZ=") + tz);
}

Mtools::~Mtools() {
  ::close(image_);
  ::close(settings_);
}

ProgramResult Mtools::Run(const std::string& command, const std::vector<std::string>& arguments,
                          int input, int output, Names names) {
  ++calls_;
  std::vector<std::string> argv = {command, "-i", imageArgument_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProgramLimits limits{helper_limits::kMtools};
  // A file copied out of the image is no larger than the image.
  if (output >= 0) {
    const off_t size = ::lseek(image_, 0, SEEK_END);
    limits.output = size > 0 ? std::min(static_cast<std::size_t>(size), helper_limits::kCopiedOut)
                             : helper_limits::kCopiedOut;
  }
  if (names == Names::kShort) {
    return RunProgram(argv, environment_, input, output, {image_, settings_}, limits);
  }
  // mtools takes a setting from the environment over its settings file.
  std::vector<std::string> environment = environment_;
  environment.push_back("MTOOLS_NO_VFAT=0");
  return RunProgram(argv, environment, input, output, {image_, settings_}, limits);
}

ProgramResult Mtools::RunCapped(const std::string& command,
                                const std::vector<std::string>& arguments, int output,
                                std::uint64_t cap, std::uint64_t& copied) {
  copied = 0;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ProgramResult failed;
    failed.errors = "cannot make a pipe for " + command + ": " + std::strerror(errno);
    return failed;
  }
  Fd readEnd(ends[0]), writeEnd(ends[1]);
  // The command runs while this thread waits for it, so another one takes
  // its output as it comes, and closes the pipe once it has enough.
  std::thread reader([&] {
    std::vector<char> buffer(64 * 1024);
    while (copied < cap) {
      ssize_t n =
          ::read(readEnd.get(), buffer.data(),
                 static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), cap - copied)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::pwrite(output, buffer.data() + done, static_cast<std::size_t>(n - done),
                             static_cast<off_t>(copied));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          readEnd.reset(-1);
          return;
        }
        done += w;
        copied += static_cast<std::uint64_t>(w);
      }
    }
    readEnd.reset(-1);
  });
  ProgramResult result = Run(command, arguments, -1, writeEnd.get());
  writeEnd.reset(-1);  // a command that ended before the cap: the reader sees the end
  reader.join();
  return result;
}

int Mtools::TempFile() const {
  return memfd_create("kestrobel-copy", MFD_CLOEXEC);
}

}  // namespace kestrobel
