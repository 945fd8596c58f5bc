// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/vm_disk_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

/// An image file opened for reading its header; closed when it goes.
class HeaderFile {
 public:
  explicit HeaderFile(const fs::path& file)
      : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {}
  ~HeaderFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeaderFile(const HeaderFile&) = delete;
  HeaderFile& operator=(const HeaderFile&) = delete;
  int fd() const { return fd_; }
  VmDiskHeader Read(ImageFormat format) const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
      VmDiskHeader unread;
      unread.refusal = std::string("cannot read it: ") + std::strerror(errno);
      return unread;
    }
    const std::uint64_t size = S_ISBLK(st.st_mode) ? ~std::uint64_t{0} : st.st_size;
    const int fd = fd_;
    return ReadVmDiskHeader(
        format, size, [fd](std::uint64_t at, unsigned char* into, std::size_t n) {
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

 private:
  int fd_;
};

/// Whether `path` is `folder` or lies below it; both are real paths.
bool Below(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

/// The real path of the file `name` that the image `from` names (its
/// `what`), when it is a plain file in `folder` or below; else "" with
/// `error` saying why.
fs::path Beside(const fs::path& from, const std::string& what, const std::string& name,
                const fs::path& folder, std::string& error) {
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
  return real;
}

/// Refuses a VMDK extent file that is itself more than its own bytes.
bool CheckExtent(const fs::path& descriptor, const fs::path& extent, std::string& error) {
  HeaderFile file(extent);
  if (file.fd() < 0) {
    error = Quoted(descriptor.string()) + ": its extent " + Quoted(extent.string()) +
            " cannot be read: " + std::strerror(errno);
    return false;
  }
  ImageFormat format = DetectImageFormat(file.fd());
  if (format == ImageFormat::kRaw) return true;
  VmDiskHeader header = file.Read(format);
  if (header.refusal.empty() && header.descriptor) {
    header.refusal = "a VMDK descriptor of its own";
  }
  if (!header.refusal.empty()) {
    error = Quoted(descriptor.string()) + ": its extent " + Quoted(extent.string()) + " is " +
            header.refusal;
    return false;
  }
  return true;
}

}  // namespace

bool FindVmDiskLayers(const fs::path& image, ImageFormat format, std::vector<VmDiskLayer>& layers,
                      std::string& error) {
  layers.clear();
  std::error_code failed;
  fs::path top = fs::canonical(image, failed);
  if (failed) {
    error = Quoted(image.string()) + ": " + failed.message();
    return false;
  }
  const fs::path folder = top.parent_path();
  std::set<std::pair<dev_t, ino_t>> seen;
  fs::path file = top;
  for (;;) {
    HeaderFile opened(file);
    struct stat st {};
    if (opened.fd() < 0 || fstat(opened.fd(), &st) != 0) {
      error = Quoted(file.string()) + ": cannot read it: " + std::strerror(errno);
      return false;
    }
    if (!seen.insert({st.st_dev, st.st_ino}).second) {
      error = Quoted(image.string()) + ": a backing loop: " + Quoted(layers.back().file.string()) +
              " leads back to " + Quoted(file.string());
      return false;
    }
    if (layers.size() >= kMostLayers) {
      error = Quoted(image.string()) + ": more than " + std::to_string(kMostLayers) +
              " backing files, one under the other";
      return false;
    }
    if (!layers.empty()) format = DetectImageFormat(opened.fd());
    const VmDiskHeader header = opened.Read(format);
    const std::string name = Quoted(file.string()) + ": ";
    if (!header.refusal.empty()) {
      error = name + header.refusal;
      return false;
    }
    if (!layers.empty() && header.descriptor) {
      error = name + "a VMDK descriptor as a backing file, which is made of more files";
      return false;
    }
    VmDiskLayer layer{file, format, {}};
    for (const std::string& extent : header.extents) {
      fs::path real = Beside(file, "extent", extent, folder, error);
      if (real.empty() || !CheckExtent(file, real, error)) return false;
      layer.extents.push_back(real);
    }
    layers.push_back(std::move(layer));
    if (header.backing.empty()) return true;
    fs::path backing = Beside(file, "backing file", header.backing, folder, error);
    if (backing.empty()) return false;
    if (!header.backingFormat.empty()) {
      HeaderFile below(backing);
      const char* holds = below.fd() >= 0 ? QemuDriver(DetectImageFormat(below.fd())) : "";
      if (header.backingFormat != holds) {
        error = name + "its backing file " + Quoted(backing.string()) + " is said to be " +
                header.backingFormat + " but holds " + (*holds ? holds : "nothing readable");
        return false;
      }
    }
    file = backing;
  }
}

}  // namespace kestrobel
