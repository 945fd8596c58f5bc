// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dos/dos_error.h"

namespace kestrobel {

/// The DOS attributes of a host file or folder, kept in the extended
/// attribute user.DOSATTRIB as "0x" and the attribute byte in hexadecimal.
/// A missing or unparsable value means no attributes; a value of any length
/// is read. A host file whose write permission bits are all clear is
/// read-only as well. `fd` is the open file or folder; one opened with
/// O_PATH is reached through /proc/self/fd.
DosError ReadHostAttributes(int fd, std::uint8_t& attributes);

/// Stores the attributes (none: the extended attribute is removed) and
/// mirrors read-only in the write permission bits, so that other programs
/// sharing the folder see it too.
DosError WriteHostAttributes(int fd, std::uint8_t attributes);

/// The raw value of user.DOSATTRIB, of any length; nothing when the file
/// has none. Fails only when it cannot be read.
DosError ReadRawDosAttrib(int fd, std::optional<std::string>& value);

/// Parses the value of user.DOSATTRIB (the hex text up to its NUL, if it
/// has one); nothing usable gives 0.
std::uint8_t ParseDosAttrib(const char* value, std::size_t size);

/// Whether the file system of the folder `dirFd` keeps user extended
/// attributes: tried on a scratch file of its own that no DOS program can
/// see, removed again. A folder the program cannot write counts as able
/// (nothing will be written to it); "" when it can, else why not.
std::string ProbeUserXattrs(int dirFd);

}  // namespace kestrobel
