// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/host_errors.h"

#include <cerrno>

namespace kestrobel {

// Takes the errno value as an argument, so a caller that must clean up first can save it
// beforehand; 0 maps to kNone, so passing it on a failure path would report success.
DosError DosErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return DosError::kNone;
    case ENOENT:
      return DosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosError::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    case ENOMEM:
      return DosError::kNotEnoughMemory;
    case EXDEV:
      return DosError::kNotSameDevice;
    case EBADF:
      return DosError::kInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DosError::kDiskFull;
    default:  // EACCES, EPERM, EROFS, EEXIST, EISDIR, EBUSY and whatever else refuses
      return DosError::kAccessDenied;
  }
}

DosError DosWriteErrorFromErrno(int error) {
  // Only EIO differs here: DosErrorFromErrno would send it to its default, kAccessDenied, while
  // ENOSPC, EDQUOT and EFBIG already give kDiskFull there.
  if (error == EIO) return DosError::kDiskFull;
  return DosErrorFromErrno(error);
}

}  // namespace kestrobel
