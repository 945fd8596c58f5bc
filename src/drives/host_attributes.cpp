#include "drives/host_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

DosError ReadHostAttributes(const std::string& hostPath, std::uint8_t& attributes) {
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  char value[256];  // room for the longer blobs
  ssize_t n = getxattr(hostPath.c_str(), kXattrName, value, sizeof value);
  std::uint8_t found = 0;
  if (n >= 0) {
    found = ParseDosAttrib(value, static_cast<std::size_t>(n));
  } else if (!MissingXattr(errno) && errno != ERANGE) {
    return DosErrorFromErrno(errno);
  }
  if ((st.st_mode & kWriteBits) == 0) found |= kAttrReadOnly;
  attributes = found;
  return DosError::kNone;
}

DosError WriteHostAttributes(const std::string& hostPath, std::uint8_t attributes) {
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  mode_t mode = st.st_mode & 07777;
  // The extended attribute of a file without write permission cannot be
  // changed by its owner, so the write bit comes back first.
  if ((mode & S_IWUSR) == 0 && chmod(hostPath.c_str(), mode | S_IWUSR) != 0) {
    return DosErrorFromErrno(errno);
  }
  int result = 0;
  if (attributes == 0) {
    result = removexattr(hostPath.c_str(), kXattrName);
    if (result != 0 && MissingXattr(errno)) result = 0;
  } else {
    char value[8];
    int length = std::snprintf(value, sizeof value, "0x%x", static_cast<unsigned>(attributes));
    result = setxattr(hostPath.c_str(), kXattrName, value, static_cast<std::size_t>(length), 0);
    // Without extended attributes the permission bits still carry read-only.
    if (result != 0 && errno == ENOTSUP && (attributes & ~kAttrReadOnly) == 0) result = 0;
  }
  int saved = errno;
  mode_t wanted = (attributes & kAttrReadOnly) ? (mode & ~kWriteBits) : (mode | S_IWUSR);
  if (result != 0) wanted = mode;  // leave the file as it was
  if (chmod(hostPath.c_str(), wanted) != 0 && result == 0) return DosErrorFromErrno(errno);
  return result == 0 ? DosError::kNone : DosErrorFromErrno(saved);
}

}  // namespace kestrobel
