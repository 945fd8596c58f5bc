#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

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

}  // namespace kestrobel::test
