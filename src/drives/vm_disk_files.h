// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "drives/qemu_export.h"

namespace kestrobel {

/// The images that the disk in `image` (of `format`) is made of: the image
/// itself first, then each backing file under it. Refuses, with a message
/// that names the file, a disk that reaches beyond its own folder: a backing
/// file or VMDK extent that is not a plain file in the image's folder (or
/// below), a protocol or json: name, an external data file, a backing loop,
/// and what the header reader refuses. Reads the headers only.
bool FindVmDiskLayers(const std::filesystem::path& image, ImageFormat format,
                      std::vector<VmDiskLayer>& layers, std::string& error);

}  // namespace kestrobel
