// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/folder_nesting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrobel {
namespace {

namespace fs = std::filesystem;

using FileKey = std::pair<dev_t, ino_t>;

// More folders above one than any path has: ".." has gone round.
constexpr int kMaxDepth = 4096;

/// The folder and every folder above it up to the root, as the kernel walks
/// "..": itself first.
std::vector<FileKey> FolderAndAbove(const fs::path& folder) {
  // Folders are told apart by device and inode, not by path, so links and bind mounts that lead to
  // the same folder give the same key. Empty when the folder cannot be opened; cut short when a
  // parent cannot be.
  std::vector<FileKey> keys;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int depth = 0; fd >= 0 && depth < kMaxDepth; ++depth) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) break;
    FileKey key{st.st_dev, st.st_ino};
    if (!keys.empty() && keys.back() == key) break;  // the root is its own parent
    keys.push_back(key);
    // The parent is opened through the child before the child is closed, so one descriptor is
    // carried upwards. When the loop breaks early it is still open and is closed after it.
    int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = up;
  }
  if (fd >= 0) ::close(fd);
  return keys;
}

/// A mount point as /proc/self/mountinfo gives it, with its octal escapes
/// ("\040" for a blank) undone.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits behind it is kept as it stands. Otherwise four
    // characters become one: "my\040disk" gives "my disk".
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        text += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

/// The mount points below `folder` (a canonical path).
std::vector<fs::path> MountsBelow(const fs::path& folder) {
  std::vector<fs::path> below;
  // The closing slash keeps a neighbour out: "/srv/cd" does not lie below "/srv/c". It also leaves
  // out a mount on the folder itself.
  const std::string prefix = folder.string() == "/" ? "/" : folder.string() + "/";
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    point = Unescaped(point);
    if (point.size() > prefix.size() && point.compare(0, prefix.size(), prefix) == 0) {
      below.push_back(point);
    }
  }
  return below;
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

std::string NestedFolderDrives(const std::map<char, fs::path>& drives) {
  struct Folder {
    char letter;
    fs::path path;
    std::vector<FileKey> keys;  // itself, then the folders above it
  };
  // Paths that are no folders, or cannot be opened, are left out here, so `keys` has a first
  // element in each Folder below.
  std::vector<Folder> folders;
  for (const auto& [letter, path] : drives) {
    std::error_code ignored;
    if (!fs::is_directory(path, ignored)) continue;
    std::vector<FileKey> keys = FolderAndAbove(path);
    if (!keys.empty()) folders.push_back({letter, path, std::move(keys)});
  }
  for (const Folder& inner : folders) {
    for (const Folder& outer : folders) {
      // Two letters for the very same folder are not reported; the check is for one strictly
      // inside another. Both loops run over all folders, so each pair is tried both ways round.
      if (&inner == &outer || inner.keys.front() == outer.keys.front()) continue;
      if (std::find(inner.keys.begin() + 1, inner.keys.end(), outer.keys.front()) !=
          inner.keys.end()) {
        return "drive " + std::string(1, inner.letter) + ": " + Quoted(inner.path) +
               " lies inside the folder of drive " + std::string(1, outer.letter) + ": " +
               Quoted(outer.path) + "; a folder can be part of one drive only";
      }
    }
    std::error_code failed;
    // The mount table lists real paths, so a drive given through a link must be resolved before
    // its prefix can match.
    const fs::path canonical = fs::canonical(inner.path, failed);
    if (failed) continue;
    for (const fs::path& point : MountsBelow(canonical)) {
      struct stat st {};
      if (::stat(point.c_str(), &st) != 0) continue;
      // Walking up with ".." cannot show a mount further down, so the root of each mount below is
      // compared with the drive's own keys. With "/srv" bind-mounted at "/srv/c/all", the mount
      // has the key of "/srv", which is among those of "/srv/c": going down would never end.
      if (std::find(inner.keys.begin(), inner.keys.end(), FileKey{st.st_dev, st.st_ino}) !=
          inner.keys.end()) {
        return "drive " + std::string(1, inner.letter) + ": " + Quoted(inner.path) +
               " contains itself: " + Quoted(point) +
               " inside it is a mount of it or of a folder above it";
      }
    }
  }
  return "";
}

}  // namespace kestrobel
