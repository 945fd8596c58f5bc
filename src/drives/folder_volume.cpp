#include "drives/folder_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "dos/disk.h"
#include "dos/dos_name.h"
#include "drives/host_attributes.h"
#include "drives/host_errors.h"

namespace kestrobel {
namespace {

constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;

class HostFile : public VolumeFile {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  DosError Read(char* buffer, std::size_t size, std::size_t& got) override {
    ssize_t n;
    do {
      n = ::read(fd_, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return DosErrorFromErrno(errno);
    got = static_cast<std::size_t>(n);
    return DosError::kNone;
  }

  DosError Write(const char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return DosWriteErrorFromErrno(errno);
      if (n == 0) return DosError::kDiskFull;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return DosError::kNone;
  }

  DosError Sync() override {
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
      return DosWriteErrorFromErrno(errno);
    }
    return DosError::kNone;
  }

  DosError Close() override {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return DosWriteErrorFromErrno(errno);
    return DosError::kNone;
  }

 private:
  int fd_;
};

std::string Join(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

bool IsReadOnly(const std::string& hostPath) {
  std::uint8_t attributes = 0;
  return ReadHostAttributes(hostPath, attributes) == DosError::kNone &&
         (attributes & kAttrReadOnly) != 0;
}

}  // namespace

FolderVolume::FolderVolume(std::filesystem::path root) : root_(std::move(root)) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(root_, error);
  if (!error) root_ = canonical;
}

bool FolderVolume::InsideRoot(const std::filesystem::path& canonical) const {
  const std::string& root = root_.native();
  const std::string& path = canonical.native();
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root.back() == '/' || path[root.size()] == '/'));
}

std::optional<FolderVolume::Entry> FolderVolume::FindEntry(const std::string& hostFolder,
                                                           const std::string& name) const {
  DIR* dir = opendir(hostFolder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> matches;  // host name, stored name
  while (dirent* d = readdir(dir)) {
    std::string_view hostName = d->d_name;
    auto stored = StoredDosName(hostName);
    if (stored && UpperDosName(*stored) == name) matches.emplace_back(hostName, *stored);
  }
  closedir(dir);
  // The upper-case spelling first, then byte order, so the choice never
  // depends on the order of the host directory.
  std::sort(matches.begin(), matches.end(), [&](const auto& a, const auto& b) {
    bool aUpper = a.second == name, bUpper = b.second == name;
    return aUpper != bUpper ? aUpper : a.first < b.first;
  });
  for (const auto& [hostName, stored] : matches) {
    std::string hostPath = Join(hostFolder, hostName);
    struct stat st {};
    if (lstat(hostPath.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      std::error_code error;
      auto target = std::filesystem::canonical(hostPath, error);
      if (error || !InsideRoot(target) || stat(hostPath.c_str(), &st) != 0) continue;
    }
    if (S_ISREG(st.st_mode)) return Entry{hostPath, stored, Kind::kFile};
    if (S_ISDIR(st.st_mode)) return Entry{hostPath, stored, Kind::kFolder};
  }
  return std::nullopt;
}

DosError FolderVolume::FindFolder(const DosPath& path, std::string& hostFolder) const {
  std::string folder = root_.native();
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DosError::kPathNotFound;
  for (const std::string& name : path.folders) {
    auto entry = FindEntry(folder, name);
    if (!entry || entry->kind != Kind::kFolder) return DosError::kPathNotFound;
    folder = entry->hostPath;
  }
  hostFolder = folder;
  return DosError::kNone;
}

DosError FolderVolume::FindExisting(const DosPath& path, Entry& entry) const {
  std::string folder;
  if (DosError e = FindFolder(path, folder); e != DosError::kNone) return e;
  if (!path.name) return DosError::kFileNotFound;
  auto found = FindEntry(folder, *path.name);
  if (!found) return DosError::kFileNotFound;
  entry = *found;
  return DosError::kNone;
}

DosError FolderVolume::OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  Entry entry;
  if (DosError e = FindExisting(path, entry); e != DosError::kNone) return e;
  if (entry.kind != Kind::kFile) return DosError::kAccessDenied;
  int fd = ::open(entry.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno);
  file = std::make_unique<HostFile>(fd);
  return DosError::kNone;
}

DosError FolderVolume::Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  std::string folder;
  if (DosError e = FindFolder(path, folder); e != DosError::kNone) return e;
  if (!path.name) return DosError::kPathNotFound;
  int fd = -1;
  if (auto entry = FindEntry(folder, *path.name)) {
    if (entry->kind != Kind::kFile || IsReadOnly(entry->hostPath)) return DosError::kAccessDenied;
    fd = ::open(entry->hostPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return DosErrorFromErrno(errno);
    // An emptied file starts again without attributes, as a new one does.
    if (removexattr(entry->hostPath.c_str(), "user.DOSATTRIB") != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
      int saved = errno;
      ::close(fd);
      return DosErrorFromErrno(saved);
    }
  } else {
    // O_EXCL and O_NOFOLLOW: a host entry invisible to DOS (a link leading
    // out of the root, say) is refused rather than written through.
    std::string hostPath = Join(folder, HostName(*path.name));
    fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return DosErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);
  }
  file = std::make_unique<HostFile>(fd);
  return DosError::kNone;
}

DosError FolderVolume::Erase(const DosPath& path) {
  Entry entry;
  if (DosError e = FindExisting(path, entry); e != DosError::kNone) return e;
  if (entry.kind != Kind::kFile || IsReadOnly(entry.hostPath)) return DosError::kAccessDenied;
  if (::unlink(entry.hostPath.c_str()) != 0) return DosErrorFromErrno(errno);
  return DosError::kNone;
}

DosError FolderVolume::Rename(const DosPath& from, const DosPath& to) {
  Entry source;
  if (DosError e = FindExisting(from, source); e != DosError::kNone) return e;
  if (source.kind != Kind::kFile) return DosError::kAccessDenied;
  std::string folder;
  if (DosError e = FindFolder(to, folder); e != DosError::kNone) return e;
  if (!to.name) return DosError::kPathNotFound;
  if (FindEntry(folder, *to.name)) return DosError::kAccessDenied;
  std::string target = Join(folder, HostName(*to.name));
  // Never replace: a host entry invisible to DOS may still bear the name.
  if (::renameat2(AT_FDCWD, source.hostPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
      0) {
    return DosError::kNone;
  }
  if (errno != EINVAL && errno != ENOSYS) return DosErrorFromErrno(errno);
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0) return DosError::kAccessDenied;
  if (::rename(source.hostPath.c_str(), target.c_str()) != 0) return DosErrorFromErrno(errno);
  return DosError::kNone;
}

DosError FolderVolume::GetAttributes(const DosPath& path, std::uint8_t& attributes) {
  Entry entry;
  if (DosError e = FindExisting(path, entry); e != DosError::kNone) return e;
  std::uint8_t found = 0;
  if (DosError e = ReadHostAttributes(entry.hostPath, found); e != DosError::kNone) return e;
  if (entry.kind == Kind::kFolder) found |= kAttrDirectory;
  attributes = found;
  return DosError::kNone;
}

DosError FolderVolume::SetAttributes(const DosPath& path, std::uint8_t attributes) {
  Entry entry;
  if (DosError e = FindExisting(path, entry); e != DosError::kNone) return e;
  if (entry.kind == Kind::kFolder) attributes &= static_cast<std::uint8_t>(~kAttrDirectory);
  if (attributes & (kAttrVolumeLabel | kAttrDirectory)) return DosError::kAccessDenied;
  return WriteHostAttributes(entry.hostPath, attributes);
}

DosError FolderVolume::Find(const DosPath& path, std::string& storedName) {
  Entry entry;
  if (DosError e = FindExisting(path, entry); e != DosError::kNone) return e;
  if (entry.kind != Kind::kFile) return DosError::kFileNotFound;
  storedName = entry.storedName;
  return DosError::kNone;
}

DosError FolderVolume::Flush() {
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno);
  int result = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  // A file system that cannot sync a folder keeps nothing back either.
  if (result != 0 && saved != EINVAL && saved != EROFS) return DosWriteErrorFromErrno(saved);
  return DosError::kNone;
}

std::map<char, std::unique_ptr<Volume>> FolderVolumes(
    const std::map<char, std::filesystem::path>& drives) {
  std::map<char, std::unique_ptr<Volume>> volumes;
  for (const auto& [letter, folder] : drives)
    volumes[letter] = std::make_unique<FolderVolume>(folder);
  return volumes;
}

}  // namespace kestrobel
