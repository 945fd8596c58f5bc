// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "bootcfg/files.h"

namespace kestrobel {

/// True when the file `path` holds exactly `text`.
bool FileHolds(FilesStoppingOnError& files, std::string_view path, std::string_view text);
/// True when the two files hold the same bytes.
bool SameBytes(FilesStoppingOnError& files, std::string_view a, std::string_view b);

}  // namespace kestrobel
