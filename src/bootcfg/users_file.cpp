#include "bootcfg/users_file.h"

#include <utility>
#include <vector>

namespace kestrobel {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

/// Reads up to `size` bytes, as many as there are before the end.
std::size_t ReadFull(Files& files, FileHandle file, char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    std::size_t got = files.Read(file, buffer + total, size - total);
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace

UsersFile::UsersFile(Disk& disk, Files& files, std::string name, const Leftover& leftover)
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

void UsersFile::PutBack(Files& files) {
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

bool FileHolds(Files& files, std::string_view path, std::string_view text) {
  std::optional<std::uint64_t> size = files.Size(path);
  if (size && *size != text.size()) return false;
  FileHandle file = files.OpenRead(path, ReadMode::kBinary);
  std::string held(text.size() + 1, '\0');
  std::size_t got = ReadFull(files, file, held.data(), held.size());
  files.Close(file);
  return got == text.size() && std::string_view(held.data(), got) == text;
}

bool SameBytes(Files& files, std::string_view a, std::string_view b) {
  std::optional<std::uint64_t> sizeA = files.Size(a), sizeB = files.Size(b);
  if (sizeA && sizeB && *sizeA != *sizeB) return false;
  FileHandle first = files.OpenRead(a, ReadMode::kBinary);
  FileHandle second = files.OpenRead(b, ReadMode::kBinary);
  std::vector<char> one(kChunk), two(kChunk);
  bool same = true;
  for (;;) {
    std::size_t gotOne = ReadFull(files, first, one.data(), one.size());
    std::size_t gotTwo = ReadFull(files, second, two.data(), two.size());
    if (gotOne != gotTwo ||
        std::string_view(one.data(), gotOne) != std::string_view(two.data(), gotTwo)) {
      same = false;
      break;
    }
    if (gotOne < one.size()) break;
  }
  files.Close(first);
  files.Close(second);
  return same;
}

}  // namespace kestrobel
