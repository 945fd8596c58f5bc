#include "host/setup_floppy.h"

#include <system_error>
#include <utility>

namespace kestrobel {
namespace {

namespace fs = std::filesystem;

class WriteProtectedVolume : public Volume {
 public:
  explicit WriteProtectedVolume(std::unique_ptr<Volume> inner) : inner_(std::move(inner)) {}

  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    return inner_->OpenRead(path, file);
  }
  DosError Create(const DosPath&, std::unique_ptr<VolumeFile>&) override {
    return DosError::kAccessDenied;
  }
  DosError Erase(const DosPath&) override { return DosError::kAccessDenied; }
  DosError Rename(const DosPath&, const DosPath&) override { return DosError::kAccessDenied; }
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override {
    return inner_->GetAttributes(path, attributes);
  }
  DosError SetAttributes(const DosPath&, std::uint8_t) override { return DosError::kAccessDenied; }
  DosError Find(const DosPath& path, std::string& storedName) override {
    return inner_->Find(path, storedName);
  }

 private:
  std::unique_ptr<Volume> inner_;
};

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
  return std::make_unique<WriteProtectedVolume>(std::move(volume));
}

}  // namespace kestrobel
