// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/vm_disk_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "drives/vm_disk_header.h"

namespace kestrobel {
namespace {

namespace fs = std::filesystem;

// More backing files under one disk than this is taken for a loop.
constexpr std::size_t kMostLayers = 16;

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

/// The real path of the file open on `fd`, as the kernel knows it; "" when
/// it cannot be told.
fs::path OpenedPath(int fd) {
  std::error_code failed;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), failed);
  return failed ? fs::path() : real;
}

/// Opens the file at the real path `real` (no link on the way) with
/// `flags`, and only that: a link swapped in on the way since it was found
/// is refused. -1 with errno set when it cannot.
int OpenReal(const fs::path& real, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NONBLOCK);
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, real.c_str(), &how, sizeof how));
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
  // Kernels without openat2: the last name is no link, and the file opened
  // is the one at that path.
  fd = ::open(real.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd >= 0 && OpenedPath(fd) != real) {
    ::close(fd);
    errno = ELOOP;
    return -1;
  }
  return fd;
}

/// Reads the header of the image of `format` open on `fd`.
VmDiskHeader ReadHeader(int fd, ImageFormat format) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    VmDiskHeader unread;
    unread.refusal = std::string("cannot read it: ") + std::strerror(errno);
    return unread;
  }
  const std::uint64_t size = S_ISBLK(st.st_mode) ? ~std::uint64_t{0} : st.st_size;
  return ReadVmDiskHeader(format, size, [fd](std::uint64_t at, unsigned char* into, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = pread(fd, into + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  });
}

/// Whether `path` is `folder` or lies below it; both are real paths.
bool Below(const fs::path& path, const fs::path& folder) {
  // Compares whole path components: /vm/disks2 is not below /vm/disks, though its text starts the
  // same.
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

/// The file `name` that the image `from` names (its `what`), opened with
/// `flags`, when it is a plain file in `folder` or below; else nothing
/// open, with `error` saying why.
VmDiskFile Beside(const fs::path& from, const std::string& what, const std::string& name,
                  const fs::path& folder, int flags, std::string& error) {
  const std::string said = Quoted(from.string()) + ": its " + what + " " + Quoted(name);
  const std::size_t colon = name.find(':');
  if (name.rfind("json:", 0) == 0) {
    error = said + " is a json: description, not a file name";
    return {};
  }
  if (colon != std::string::npos && colon < name.find('/')) {
    error = said + " is a network or protocol name, not a file beside the image";
    return {};
  }
  fs::path named = fs::path(name).is_absolute() ? fs::path(name) : from.parent_path() / name;
  std::error_code failed;
  fs::path real = fs::canonical(named, failed);
  if (failed) {
    error = said + " cannot be found: " + failed.message();
    return {};
  }
  if (!Below(real, folder)) {
    error = said + " lies outside the image's folder " + Quoted(folder.string());
    return {};
  }
  struct stat st {};
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = said + " is not a plain file";
    return {};
  }
  VmDiskFile file{real, name, Fd(OpenReal(real, flags))};
  if (file.fd.get() < 0) {
    error = said + " cannot be opened: " + std::strerror(errno);
    return {};
  }
  if (fstat(file.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = said + " is not a plain file";
    return {};
  }
  return file;
}

/// Whether QEMU can be shown the extent `name` through a folder of links
/// that stand for the files: a relative name that stays where it points.
bool LinkableName(const std::string& name) {
  const fs::path path(name);
  if (path.is_absolute()) return false;
  return std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

/// Refuses a VMDK extent file that is itself more than its own bytes.
bool CheckExtent(const fs::path& descriptor, const VmDiskFile& extent, std::string& error) {
  ImageFormat format = DetectImageFormat(extent.fd.get());
  if (format == ImageFormat::kRaw) return true;
  VmDiskHeader header = ReadHeader(extent.fd.get(), format);
  if (header.refusal.empty() && header.descriptor) {
    header.refusal = "a VMDK descriptor of its own";
  }
  if (!header.refusal.empty()) {
    error = Quoted(descriptor.string()) + ": its extent " + Quoted(extent.path.string()) + " is " +
            header.refusal;
    return false;
  }
  return true;
}

/// The device and inode of the file open on `fd`.
std::pair<dev_t, ino_t> Identity(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return {st.st_dev, st.st_ino};
}

}  // namespace

bool FindVmDiskLayers(const fs::path& image, int fd, ImageFormat format, bool readOnly,
                      std::vector<VmDiskLayer>& layers, std::string& error) {
  layers.clear();
  VmDiskFile file{OpenedPath(fd), "", Fd(fcntl(fd, F_DUPFD_CLOEXEC, 0))};
  if (file.path.empty() || file.fd.get() < 0) {
    error = Quoted(image.string()) + ": " + std::strerror(errno);
    return false;
  }
  const fs::path folder = file.path.parent_path();
  std::set<std::pair<dev_t, ino_t>> seen;
  for (;;) {
    if (!seen.insert(Identity(file.fd.get())).second) {
      error = Quoted(image.string()) +
              ": a backing loop: " + Quoted(layers.back().file.path.string()) + " leads back to " +
              Quoted(file.path.string());
      return false;
    }
    if (layers.size() >= kMostLayers) {
      error = Quoted(image.string()) + ": more than " + std::to_string(kMostLayers) +
              " backing files, one under the other";
      return false;
    }
    if (!layers.empty()) format = DetectImageFormat(file.fd.get());
    const VmDiskHeader header = ReadHeader(file.fd.get(), format);
    const std::string name = Quoted(file.path.string()) + ": ";
    if (!header.refusal.empty()) {
      error = name + header.refusal;
      return false;
    }
    if (!layers.empty() && header.descriptor) {
      error = name + "a VMDK descriptor as a backing file, which is made of more files";
      return false;
    }
    VmDiskLayer layer{std::move(file), format, {}, header.dirty};
    std::map<std::pair<dev_t, ino_t>, std::string> extentFiles;
    for (const std::string& extent : header.extents) {
      VmDiskFile opened =
          Beside(layer.file.path, "extent", extent, folder, readOnly ? O_RDONLY : O_RDWR, error);
      if (opened.fd.get() < 0 || !CheckExtent(layer.file.path, opened, error)) return false;
      if (!LinkableName(extent)) {
        error = name + "its extent " + Quoted(extent) +
                " is named by an absolute path or through \"..\"; QEMU would look that name "
                "up again, so name it relative to the descriptor's folder";
        return false;
      }
      auto [other, added] = extentFiles.emplace(Identity(opened.fd.get()), extent);
      if (!added) {
        error = name + "its extents " + Quoted(other->second) + " and " + Quoted(extent) +
                " are one file, which QEMU would open twice and lock against itself";
        return false;
      }
      layer.extents.push_back(std::move(opened));
    }
    layers.push_back(std::move(layer));
    if (header.backing.empty()) return true;
    const fs::path& over = layers.back().file.path;
    VmDiskFile backing = Beside(over, "backing file", header.backing, folder, O_RDONLY, error);
    if (backing.fd.get() < 0) return false;
    if (!header.backingFormat.empty()) {
      const char* holds = QemuDriver(DetectImageFormat(backing.fd.get()));
      if (header.backingFormat != holds) {
        error = name + "its backing file " + Quoted(backing.path.string()) + " is said to be " +
                header.backingFormat + " but holds " + holds;
        return false;
      }
    }
    file = std::move(backing);
  }
}

}  // namespace kestrobel
