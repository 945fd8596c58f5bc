// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include "dos/dos_error.h"

namespace kestrobel {

/// The DOS error number for a failed host call's errno.
DosError DosErrorFromErrno(int error);

/// The same for a failed write: a disk that cannot take the data is kDiskFull.
DosError DosWriteErrorFromErrno(int error);

}  // namespace kestrobel
