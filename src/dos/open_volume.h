#pragma once

#include <memory>
#include <string>

#include "dos/volume.h"

namespace kestrobel {

/// The volume that the PATH of a --drive option stands for: an existing host
/// folder gives a FolderVolume. Anything else gives nullptr, with `error`
/// saying why in words fit for a usage message.
std::unique_ptr<Volume> OpenVolume(const std::string& path, std::string& error);

}  // namespace kestrobel
