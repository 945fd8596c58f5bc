// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrobel {

/// The form in which DOS looks a name up: upper case, at most eight
/// characters, then a full stop and at most three more. A longer name is cut
/// as DOS cuts it ("LONGFILENAME.TEXT" is "LONGFILE.TEX"); a trailing full
/// stop means no extension. Nothing when DOS cannot hold the name: empty,
/// blanks, wildcards, control characters, more than one full stop.
std::optional<std::string> RequestedDosName(std::string_view name);

/// The code page 437 form of a host directory entry (UTF-8 on the host), as
/// stored, letter case kept. Nothing when the entry is not an 8.3 name that
/// DOS could hold: such entries are invisible to DOS programs.
std::optional<std::string> StoredDosName(std::string_view hostName);

/// The name under which DOS looks a stored name up (upper-cased letters).
std::string UpperDosName(std::string_view name);

/// The host (UTF-8) name of a DOS name in code page 437.
std::string HostName(std::string_view dosName);

}  // namespace kestrobel
