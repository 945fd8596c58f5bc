// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

namespace kestrobel::test {


/// Everything of one entry of a host folder tree that a program could change.
struct TreeEntry {
  bool folder = false;
  std::string bytes;
  std::string dosAttributes;  // the user.DOSATTRIB value, "" when there is none
  unsigned mode = 0;
  long long modified = 0;  // nanoseconds

  bool operator==(const TreeEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TreeEntry& entry) {
  return out << (entry.folder ? "folder" : "file") << " mode=" << std::oct << entry.mode << std::dec
             << " xattr=" << entry.dosAttributes << " mtime=" << entry.modified
             << " bytes=" << entry.bytes.size();
}

/// Every file and folder below `root` (by relative path), with its bytes,
/// DOS attributes, permission bits and modification time.
inline std::map<std::string, TreeEntry> SnapshotTree(const std::filesystem::path& root) {
  std::map<std::string, TreeEntry> tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    TreeEntry entry;
    const std::string path = item.path().string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    entry.folder = S_ISDIR(st.st_mode);
    entry.mode = st.st_mode & 07777;
    entry.modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    char value[64] = {};
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    if (n > 0) entry.dosAttributes.assign(value, static_cast<std::size_t>(n));
    if (!entry.folder) {
      std::ifstream in(item.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      entry.bytes = content.str();
    }
    tree[std::filesystem::relative(item.path(), root).string()] = entry;
  }
  return tree;
}

/// Every entry below `root` as a host program sees it: its kind, its
/// permission bits, its user.DOSATTRIB value exactly as stored (or none),
/// and a file's bytes. Two snapshots are equal when the drives are equal
/// byte for byte and attribute for attribute.
inline std::map<std::string, std::string> TreeSnapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string value = S_ISDIR(st.st_mode) ? "folder " : S_ISREG(st.st_mode) ? "file " : "other ";
    value += mode;
    char xattr[512];
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", xattr, sizeof xattr);
    value += n >= 0 ? " DOSATTRIB=" + std::string(xattr, static_cast<std::size_t>(n)) : " -";
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      value += "\n" + bytes.str();
    }
    entries[std::filesystem::relative(it->path(), root).string()] = value;
  }
  return entries;
}

/// What differs between two snapshots, one line per entry; "" when nothing.
inline std::string TreeDifference(const std::map<std::string, std::string>& before,
                                  const std::map<std::string, std::string>& after) {
  std::string lines;
  auto head = [](const std::string& value) { return value.substr(0, value.find('\n')); };
  for (const auto& [name, value] : before) {
    auto found = after.find(name);
    if (found == after.end()) {
      lines += "gone: " + name + "\n";
    } else if (found->second != value) {
      lines += "changed: " + name + " (" + head(value) + " -> " + head(found->second) +
               (head(value) == head(found->second) ? ", bytes differ" : "") + ")\n";
    }
  }
  for (const auto& [name, value] : after) {
    if (before.count(name) == 0) lines += "new: " + name + " (" + head(value) + ")\n";
  }
  return lines;
}

}  // namespace kestrobel::test
