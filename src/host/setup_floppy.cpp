#include "host/setup_floppy.h"

#include <system_error>
#include <utility>

#include "dos/forwarding_volume.h"

namespace kestrobel {
namespace {

namespace fs = std::filesystem;

bool HoldsFloppy(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / "README.TXT", error);
}

}  // namespace

std::optional<fs::path> FindSetupFloppy(const fs::path& programFolder) {
  for (const fs::path& candidate :
       {programFolder.parent_path() / kSetupFloppyFolder, programFolder / kSetupFloppyFolder}) {
    if (HoldsFloppy(candidate)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::optional<fs::path> FindSetupFloppy() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return std::nullopt;
  return FindSetupFloppy(program.parent_path());
}

std::unique_ptr<Volume> WriteProtected(std::unique_ptr<Volume> volume) {
  return std::make_unique<ReadOnlyVolume>(std::move(volume));
}

}  // namespace kestrobel
