// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_error.h"

namespace kestrobel {

/// A DOS path taken apart: the drive and the names from its root down, in
/// the form DOS looks them up (see RequestedDosName).
struct DosPath {
  char drive = 0;                    // upper case
  std::vector<std::string> folders;  // below the root, "." and ".." already applied
  /// The last part; nothing when the path ends at a folder ("C:\", "C:\A\..")
  /// or the last part is no name DOS can hold.
  std::optional<std::string> name;
};

/// Takes a DOS path apart. The path ends at its first NUL, as DOS strings do;
/// trailing blanks are not part of it; '\' and '/' both separate names. The
/// current directory of every drive is its root, so "C:A" is "C:\A". ".." at
/// the root stays at the root. Gives kPathNotFound for a path without a drive
/// letter and for a folder name that DOS cannot hold (an empty one, as in
/// "C:\A\\B", included).
DosError ParseDosPath(std::string_view text, DosPath& path);

}  // namespace kestrobel
