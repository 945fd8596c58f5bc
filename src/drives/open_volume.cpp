#include "drives/open_volume.h"

#include <filesystem>
#include <system_error>

#include "drives/disk_image.h"
#include "drives/folder_volume.h"
#include "drives/image_volume.h"

namespace kestrobel {

std::unique_ptr<Volume> OpenVolume(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (path.empty()) {
    error = "a drive needs a folder";
    return nullptr;
  }
  if (fs::is_directory(path, ignored)) return std::make_unique<FolderVolume>(path);
  if (auto spec = ParseImageSpec(path)) {
    DiskImage image;
    if (!LocateFileSystem(*spec, image, error)) return nullptr;
    return ImageVolume::Open(image, error);
  }
  if (fs::exists(path, ignored)) {
    error = "'" + path + "' is neither a folder nor a disk image";
  } else {
    error = "'" + path + "': no such folder or disk image";
  }
  return nullptr;
}

}  // namespace kestrobel
