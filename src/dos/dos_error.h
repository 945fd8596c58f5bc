// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

namespace kestrobel {

/// DOS error numbers, as the file services and the program start report them.
/// A result that is dropped must be dropped on purpose, with `(void)` and a
/// word of why.
enum class [[nodiscard]] DosError : int{
    kNone = 0,
    kInvalidFunction = 1,  // the drive cannot do what was asked (say, an atomic replace)
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kNotEnoughMemory = 8,
    kBadFormat = 11,
    kNotSameDevice = 17,
    kDiskFull = 101,  // a write stored fewer bytes than it was given
    kFileNotOpen = 103,
    kNotOpenForInput = 104,
    kNotOpenForOutput = 105,
};

inline int ErrorNumber(DosError e) {
  return static_cast<int>(e);
}

}  // namespace kestrobel
