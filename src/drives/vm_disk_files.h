// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "drives/qemu_export.h"

namespace kestrobel {

/// The images that the disk in `image` (of `format`, open on `fd`) is made
/// of: the image itself first (on a duplicate of `fd`), then each backing
/// file under it, each open. Refuses, with a message that names the file, a
/// disk that reaches beyond its own folder: a backing file or VMDK extent
/// that is not a plain file in the image's folder (or below), a protocol or
/// json: name, an extent named by an absolute path or through "..", two
/// extents on one file, an external data file, a backing loop, and what the
/// header reader refuses. Each file is checked as it was opened; backing
/// files are opened read-only, extents for writing too unless `readOnly`.
/// Reads the headers only.
bool FindVmDiskLayers(const std::filesystem::path& image, int fd, ImageFormat format, bool readOnly,
                      std::vector<VmDiskLayer>& layers, std::string& error);

}  // namespace kestrobel
