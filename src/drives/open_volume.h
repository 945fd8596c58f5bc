#pragma once

#include <memory>
#include <string>

#include "dos/volume.h"

namespace kestrobel {

/// The volume that the PATH of a --drive option stands for: an existing host
/// folder gives a FolderVolume, a FAT disk image ("FILE" or "FILE@N") an
/// ImageVolume. Anything else gives nullptr, with `error` saying why in
/// words fit for a usage message.
std::unique_ptr<Volume> OpenVolume(const std::string& path, std::string& error);

}  // namespace kestrobel
