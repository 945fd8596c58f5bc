#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kestrobel::test {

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
