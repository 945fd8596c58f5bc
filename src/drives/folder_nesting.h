// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace kestrobel {

/// Why the folders of `drives` (by letter; other kinds of PATH are left out)
/// cannot be drives side by side: one lies inside another's, or one holds a
/// mount of itself or of a folder above it, so that it contains itself.
/// Empty when neither is so.
std::string NestedFolderDrives(const std::map<char, std::filesystem::path>& drives);

}  // namespace kestrobel
