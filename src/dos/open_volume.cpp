/*
 * Gives a drive its storage: a path that names an existing folder becomes a FolderVolume.
 */
#include "dos/open_volume.h"

#include <filesystem>
#include <system_error>

#include "dos/folder_volume.h"

namespace kestrobel {

std::unique_ptr<Volume> OpenVolume(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  // With this argument the checks report failure as false instead of throwing.
  std::error_code ignored;
  if (path.empty()) {
    error = "a drive needs a folder";
    return nullptr;
  }
  if (fs::is_directory(path, ignored)) return std::make_unique<FolderVolume>(path);
  if (fs::exists(path, ignored)) {
    error = "'" + path + "' is not a folder";
  } else {
    error = "'" + path + "': no such folder";
  }
  return nullptr;
}

}  // namespace kestrobel
