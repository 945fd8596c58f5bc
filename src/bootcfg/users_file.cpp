#include "bootcfg/users_file.h"

#include <utility>

namespace kestrobel {

UsersFile::UsersFile(Disk& disk, FilesStoppingOnError& files, std::string name,
                     const Leftover& leftover)
    : disk_(disk), name_(std::move(name)) {
  // A stopped run may have left the user's file under a kept name.
  for (char n = '1'; n <= '9'; ++n) {
    const std::string stale = KeptName(n);
    if (!files.Exists(stale)) continue;
    if (files.Exists(name_)) {
      if (!leftover || !leftover(files, name_)) break;
      files.Erase(name_);
    }
    files.Rename(stale, name_);
    break;
  }
  if (!files.Exists(name_)) return;
  for (char n = '1'; n <= '9'; ++n) {
    kept_ = KeptName(n);
    if (!files.Exists(kept_)) break;
  }
  // With every kept name taken the rename fails and the run ends before
  // anything was changed.
  files.Rename(name_, kept_);
}

UsersFile::~UsersFile() {
  if (kept_.empty()) return;
  // The run is ending already: nothing here may end it a second time.
  if (open_ >= 0) disk_.Close(open_);
  std::string stored;
  if (disk_.Find(name_, stored) == DosError::kNone) disk_.Erase(name_);
  disk_.Rename(kept_, name_);
}

void UsersFile::PutBack(FilesStoppingOnError& files) {
  if (kept_.empty()) return;
  const std::string kept = std::move(kept_);
  kept_.clear();
  files.Rename(kept, name_);
}

std::string UsersFile::KeptName(char n) const {
  return UsersFileKeptName(name_, n);
}

std::string UsersFileKeptName(std::string_view name, char n) {
  const std::size_t slash = name.find_last_of("\\:");
  const std::size_t dot = name.find('.', slash == std::string_view::npos ? 0 : slash + 1);
  return std::string(name.substr(0, dot)) + ".$$" + n;
}

}  // namespace kestrobel
