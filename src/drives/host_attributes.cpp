// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/host_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "dos/disk.h"
#include "drives/host_errors.h"

namespace kestrobel {
namespace {

constexpr const char* kXattrName = "user.DOSATTRIB";
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool MissingXattr(int error) {
  return error == ENODATA || error == ENOTSUP;
}

/// The path that reaches the very file of `fd`, for the calls that an
/// O_PATH descriptor does not take.
std::string FdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

ssize_t GetXattr(int fd, void* value, std::size_t size) {
  ssize_t n = fgetxattr(fd, kXattrName, value, size);
  if (n < 0 && errno == EBADF) n = getxattr(FdPath(fd).c_str(), kXattrName, value, size);
  return n;
}

int SetXattr(int fd, const char* value, std::size_t size) {
  int result = fsetxattr(fd, kXattrName, value, size, 0);
  if (result != 0 && errno == EBADF) {
    result = setxattr(FdPath(fd).c_str(), kXattrName, value, size, 0);
  }
  return result;
}

int RemoveXattr(int fd) {
  int result = fremovexattr(fd, kXattrName);
  if (result != 0 && errno == EBADF) result = removexattr(FdPath(fd).c_str(), kXattrName);
  return result;
}

int ChangeMode(int fd, mode_t mode) {
  int result = fchmod(fd, mode);
  if (result != 0 && errno == EBADF) result = chmod(FdPath(fd).c_str(), mode);
  return result;
}

}  // namespace

std::uint8_t ParseDosAttrib(const char* value, std::size_t size) {
  // The hex text ends at its NUL: some writers store the NUL with it, and
  // some put a binary blob of their own behind it.
  if (const void* nul = std::memchr(value, '\0', size)) {
    size = static_cast<std::size_t>(static_cast<const char*>(nul) - value);
  }
  if (size < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return 0;
  unsigned long parsed = 0;
  for (std::size_t i = 2; i < size; ++i) {
    int digit = HexDigit(value[i]);
    if (digit < 0 || i >= 2 + 8) return 0;
    parsed = parsed * 16 + static_cast<unsigned long>(digit);
  }
  return static_cast<std::uint8_t>(parsed & 0xFF);
}

DosError ReadRawDosAttrib(int fd, std::optional<std::string>& value) {
  // Most values fit at once; a longer one is asked for at its size, again
  // if it grew in between.
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = GetXattr(fd, buffer.data(), buffer.size());
    if (n >= 0) {
      value = std::string(buffer.data(), static_cast<std::size_t>(n));
      return DosError::kNone;
    }
    if (MissingXattr(errno)) {
      value.reset();
      return DosError::kNone;
    }
    if (errno != ERANGE) return DosErrorFromErrno(errno);
    ssize_t size = GetXattr(fd, nullptr, 0);
    if (size < 0) {
      if (MissingXattr(errno)) continue;  // gone meanwhile: asked again
      return DosErrorFromErrno(errno);
    }
    buffer.resize(static_cast<std::size_t>(size) + 1);
  }
}

DosError ReadHostAttributes(int fd, std::uint8_t& attributes) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return DosErrorFromErrno(errno);
  std::optional<std::string> value;
  if (DosError e = ReadRawDosAttrib(fd, value); e != DosError::kNone) return e;
  std::uint8_t found = value ? ParseDosAttrib(value->data(), value->size()) : 0;
  if ((st.st_mode & kWriteBits) == 0) found |= kAttrReadOnly;
  attributes = found;
  return DosError::kNone;
}

DosError WriteHostAttributes(int fd, std::uint8_t attributes) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return DosErrorFromErrno(errno);
  mode_t mode = st.st_mode & 07777;
  // The attributes are one fact kept in two places: when the second cannot
  // follow the first, the first goes back as it was.
  std::optional<std::string> old;
  if (DosError e = ReadRawDosAttrib(fd, old); e != DosError::kNone) return e;
  // The extended attribute of a file without write permission cannot be
  // changed by its owner, so the write bit comes back first.
  if ((mode & S_IWUSR) == 0 && ChangeMode(fd, mode | S_IWUSR) != 0) {
    return DosErrorFromErrno(errno);
  }
  int result = 0;
  if (attributes == 0) {
    result = RemoveXattr(fd);
    if (result != 0 && MissingXattr(errno)) result = 0;
  } else {
    char value[8];
    int length = std::snprintf(value, sizeof value, "0x%x", static_cast<unsigned>(attributes));
    result = SetXattr(fd, value, static_cast<std::size_t>(length));
    // Without extended attributes the permission bits still carry read-only.
    if (result != 0 && errno == ENOTSUP && (attributes & ~kAttrReadOnly) == 0) result = 0;
  }
  int saved = errno;
  mode_t wanted = (attributes & kAttrReadOnly) ? (mode & ~kWriteBits) : (mode | S_IWUSR);
  if (result != 0) wanted = mode;  // leave the file as it was
  if (ChangeMode(fd, wanted) != 0 && result == 0) {
    saved = errno;
    if (old) {
      SetXattr(fd, old->data(), old->size());
    } else {
      RemoveXattr(fd);
    }
    ChangeMode(fd, mode);
    return DosErrorFromErrno(saved);
  }
  return result == 0 ? DosError::kNone : DosErrorFromErrno(saved);
}

std::string ProbeUserXattrs(int dirFd) {
  // An unnamed file where the file system has them, else a name that
  // starts with a full stop (no DOS name does), taken exclusively.
  int fd = openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  std::string name;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::random_device random;
    for (int tries = 0; fd < 0 && tries < 8; ++tries) {
      name = ".kestrobel-probe-" + std::to_string(random());
      fd = openat(dirFd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) return "";  // not writable here: nothing will be
  std::string why;
  if (fsetxattr(fd, kXattrName, "0x20", 4, 0) != 0) {
    if (errno == ENOTSUP || errno == EPERM) {
      why = "its file system keeps no extended attributes (user.DOSATTRIB: " +
            std::string(std::strerror(errno)) + "), so DOS attributes would be lost";
    }
  }
  ::close(fd);
  if (!name.empty()) unlinkat(dirFd, name.c_str(), 0);
  return why;
}

}  // namespace kestrobel
