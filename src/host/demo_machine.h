// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <filesystem>
#include <string>

namespace kestrobel {

/// True when `dir` holds a demonstration machine (its C or A folder is there).
bool HoldsDemoMachine(const std::filesystem::path& dir);

/// Makes the demonstration machine in `dir` (dir/C the boot drive, dir/A the
/// setup floppy) unless it already holds one, which is left as it is.
/// Returns an error message, or an empty string when the machine is ready.
std::string PrepareDemoMachine(const std::filesystem::path& dir);

}  // namespace kestrobel
