#pragma once

#include <cstdint>
#include <string>

#include "dos/dos_error.h"

namespace kestrobel {

/// The DOS attributes of a host file or folder, kept in the extended
/// attribute user.DOSATTRIB as "0x" and the attribute byte in hexadecimal.
/// A missing, unreadable or unparsable value means no attributes; a host file
/// whose write permission bits are all clear is read-only as well.
DosError ReadHostAttributes(const std::string& hostPath, std::uint8_t& attributes);

/// Stores the attributes (none: the extended attribute is removed) and
/// mirrors read-only in the write permission bits, so that other programs
/// sharing the folder see it too.
DosError WriteHostAttributes(const std::string& hostPath, std::uint8_t attributes);

/// Parses the value of user.DOSATTRIB (the hex text up to its NUL, if it
/// has one); nothing usable gives 0.
std::uint8_t ParseDosAttrib(const char* value, std::size_t size);

}  // namespace kestrobel
