// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/folder_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "dos/disk.h"
#include "dos/dos_name.h"
#include "drives/host_attributes.h"
#include "drives/host_errors.h"

namespace kestrobel {
namespace {

constexpr std::uint8_t kAttrVolumeLabel = 0x08;

/// Set once the kernel turned openat2 down as unknown.
std::atomic<bool> noOpenat2{false};

class HostFile : public VolumeFile {
 public:
  /// `unsynced`, for a file the volume made: where it waits for the
  /// volume's flush when it is closed to be durable then.
  explicit HostFile(int fd, std::vector<int>* unsynced = nullptr) : fd_(fd), unsynced_(unsynced) {}
  /// An unnamed file that gets the name `name` in the folder `folder` when
  /// it is closed, whole.
  /// `named` hears whether the link was made.
  HostFile(int fd, std::vector<int>* unsynced, Fd folder, std::string name,
           std::function<void(bool)> named)
      : fd_(fd),
        unsynced_(unsynced),
        folder_(std::move(folder)),
        name_(std::move(name)),
        named_(std::move(named)) {}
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
      written_ += n;
      synced_ = false;
    }
    WriteBehind();
    return DosError::kNone;
  }

  DosError Sync() override {
    // Synced once and not written since: the disk has it all already (a
    // file that is flushed, then synced again as it is closed).
    if (synced_) return DosError::kNone;
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
      return DosWriteErrorFromErrno(errno);
    }
    synced_ = true;
    return DosError::kNone;
  }

  void WillSync() override { willSync_ = true; }

  DosError Close() override {
    DosError named = Name();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR && named == DosError::kNone) {
      return DosWriteErrorFromErrno(errno);
    }
    return named;
  }

  DosError CloseDurableAtFlush() override {
    if (!unsynced_ || synced_) return VolumeFile::CloseDurableAtFlush();
    if (DosError e = Name(); e != DosError::kNone) return e;
    // The disk starts on it now; the flush waits for it.
    ::sync_file_range(fd_, pushed_, 0, SYNC_FILE_RANGE_WRITE);
    unsynced_->push_back(std::exchange(fd_, -1));
    return DosError::kNone;
  }

 private:
  /// A large file that is to be synced is handed to the disk while it is
  /// written, a few MiB at a time, rather than all of it at the sync that
  /// ends it: the disk writes while the program makes the rest, and the sync
  /// waits only for the tail. Only a start of the writing: nothing waits for
  /// it and nothing is taken as done by it (a failure shows at the sync).
  void WriteBehind() {
    constexpr off_t kStep = 4 * 1024 * 1024;
    if (!willSync_ || written_ - pushed_ < kStep) return;
    ::sync_file_range(fd_, pushed_, written_ - pushed_, SYNC_FILE_RANGE_WRITE);
    pushed_ = written_;
  }

  /// Gives an unnamed file its name, once.
  DosError Name() {
    if (name_.empty()) return DosError::kNone;
    const std::string name = std::exchange(name_, "");
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const int error = errno;
      named_(false);
      return DosErrorFromErrno(error == EEXIST ? EACCES : error);
    }
    named_(true);
    return DosError::kNone;
  }

  int fd_;
  std::vector<int>* unsynced_;
  Fd folder_;
  std::string name_;  // the name an unnamed file gets when it is closed
  std::function<void(bool)> named_;
  bool willSync_ = false;
  bool synced_ = false;  // fsync succeeded, and nothing was written since
  off_t written_ = 0;    // bytes written through this file, from its start
  off_t pushed_ = 0;     // of them, handed to the disk
};

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

/// The DOS error of an open beneath the root: a path that would leave it
/// is refused, not a missing device or path.
DosError OpenError(int error) {
  if (error == EXDEV || error == ELOOP) return DosError::kAccessDenied;
  return DosErrorFromErrno(error);
}

/// The error of a folder that could not be listed: gone is not found, any
/// other failure is itself.
DosError ListError(int error) {
  if (error == ENOENT || error == ENOTDIR) return DosError::kPathNotFound;
  return OpenError(error);
}

/// A name for a file being put in place: it starts with a full stop, which
/// no DOS name does, so no DOS program ever sees it.
std::string ScratchName() {
  static std::random_device random;
  return ".kestrobel-" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

DosError CopyBytes(int from, int to) {
  std::vector<char> buffer(64 * 1024);
  if (::lseek(from, 0, SEEK_SET) < 0) return DosErrorFromErrno(errno);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosErrorFromErrno(errno);
    if (n == 0) return DosError::kNone;
    for (ssize_t done = 0; done < n;) {
      ssize_t m = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (m < 0 && errno == EINTR) continue;
      if (m < 0) return DosWriteErrorFromErrno(errno);
      done += m;
    }
  }
}

}  // namespace

FolderVolume::FolderVolume(std::filesystem::path root, Resolution resolution)
    : root_(std::move(root)), resolution_(resolution) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(root_, error);
  if (!error) root_ = canonical;
}

FolderVolume::~FolderVolume() {
  for (int fd : unsynced_) ::close(fd);
  if (rootFd_ >= 0) ::close(rootFd_);
}

int FolderVolume::RootFd() {
  if (rootFd_ < 0) rootFd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return rootFd_;
}

int FolderVolume::Beneath(const std::string& path, int flags, mode_t mode) {
  int root = RootFd();
  if (root < 0) {
    errno = ENOENT;
    return -1;
  }
  flags |= O_CLOEXEC;
  if (!(flags & O_CREAT)) mode = 0;
  if (resolution_ == Resolution::kBest && !noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root, path.empty() ? "." : path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) {
      noOpenat2.store(true, std::memory_order_relaxed);
    } else if (errno != EPERM) {  // EPERM: a filter may forbid the call itself
      return -1;
    }
  }
  // One name at a time from the root, never through a link.
  if (path.empty()) return ::openat(root, ".", flags, mode);
  Fd dir(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::size_t start = 0;
  for (;;) {
    if (dir.get() < 0) return -1;
    std::size_t slash = path.find('/', start);
    std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
    if (slash == std::string::npos)
      return ::openat(dir.get(), name.c_str(), flags | O_NOFOLLOW, mode);
    dir.reset(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    start = slash + 1;
  }
}

DosError FolderVolume::ChangeFailed(int error) {
  // Another program may have changed the folder: it is listed afresh.
  listings_.clear();
  return DosErrorFromErrno(error);
}

DosError FolderVolume::KindOf(int dirFd, const std::string& folder, const std::string& hostName,
                              std::optional<Kind>& kind) {
  kind.reset();
  struct stat st {};
  if (fstatat(dirFd, hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? DosError::kNone : DosErrorFromErrno(errno);
  }
  if (S_ISLNK(st.st_mode)) {
    // A link counts for what it leads to, when that is beneath the root.
    Fd target(Beneath(Join(folder, hostName), O_PATH));
    if (target.get() < 0) {
      int e = errno;
      if (e == ENOENT || e == EXDEV || e == ELOOP || e == ENOTDIR) return DosError::kNone;
      return DosErrorFromErrno(e);
    }
    if (fstat(target.get(), &st) != 0) return DosErrorFromErrno(errno);
  }
  if (S_ISREG(st.st_mode)) kind = Kind::kFile;
  if (S_ISDIR(st.st_mode)) kind = Kind::kFolder;
  return DosError::kNone;
}

std::optional<FolderVolume::Entry> FolderVolume::SpelledAsDos(int dirFd, const std::string& folder,
                                                              const std::string& name) {
  const std::string hostName = HostName(name);
  if (StoredDosName(hostName) != name) return std::nullopt;
  std::optional<Kind> kind;
  if (KindOf(dirFd, folder, hostName, kind) != DosError::kNone || !kind) return std::nullopt;
  return Entry{folder, hostName, name, *kind};
}

bool FolderVolume::Listed::operator<(const Listed& other) const {
  int order = std::memcmp(name.data(), other.name.data(), name.size());
  return order != 0 ? order < 0 : hostName < other.hostName;
}

std::optional<FolderVolume::NameKey> FolderVolume::KeyOf(std::string_view name) {
  NameKey key{};
  if (name.size() > key.size()) return std::nullopt;
  std::copy(name.begin(), name.end(), key.begin());
  return key;
}

std::pair<FolderVolume::Listing::const_iterator, FolderVolume::Listing::const_iterator>
FolderVolume::Carrying(const Listing& listing, const NameKey& key) {
  auto first =
      std::lower_bound(listing.begin(), listing.end(), key, [](const Listed& a, const NameKey& b) {
        return std::memcmp(a.name.data(), b.data(), b.size()) < 0;
      });
  auto last = std::upper_bound(first, listing.end(), key, [](const NameKey& a, const Listed& b) {
    return std::memcmp(a.data(), b.name.data(), a.size()) < 0;
  });
  return {first, last};
}

int FolderVolume::ReadListing(int dirFd, Listing& listing) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    int e = errno;
    ::close(dirFd);
    return e;
  }
  listing.clear();
  errno = 0;
  while (dirent* d = readdir(dir)) {
    std::string_view hostName = d->d_name;
    auto stored = StoredDosName(hostName);
    if (auto key = stored ? KeyOf(UpperDosName(*stored)) : std::nullopt) {
      listing.push_back({*key, std::string(hostName)});
    }
    errno = 0;
  }
  int e = errno;
  closedir(dir);
  std::sort(listing.begin(), listing.end());
  return e;
}

DosError FolderVolume::ListingOf(const std::string& folder, int dirFd, const Listing*& listing) {
  if (auto known = listings_.find(folder); known != listings_.end()) {
    listing = &known->second;
    return DosError::kNone;
  }
  int fd = ::dup(dirFd);
  if (fd < 0) return DosErrorFromErrno(errno);
  Listing read;
  if (int e = ReadListing(fd, read); e != 0) return DosErrorFromErrno(e);
  listing = &(listings_[folder] = std::move(read));
  return DosError::kNone;
}

void FolderVolume::Note(const std::string& folder, const std::string& hostName, bool there) {
  auto listing = listings_.find(folder);
  auto stored = StoredDosName(hostName);
  auto key = stored ? KeyOf(UpperDosName(*stored)) : std::nullopt;
  // A folder not listed yet is read as it is then.
  if (listing == listings_.end() || !key) return;
  Listing& names = listing->second;
  const Listed entry{*key, hostName};
  auto at = std::lower_bound(names.begin(), names.end(), entry);
  const bool listed = at != names.end() && *at == entry;
  if (there && !listed) names.insert(at, entry);
  if (!there && listed) names.erase(at);
}

DosError FolderVolume::FindEntry(const std::string& folder, const std::string& name,
                                 std::optional<Entry>& entry) {
  entry.reset();
  // Opened for reading, not as a path: a folder that cannot be listed is
  // refused even where the name needs no listing.
  Fd dir(Beneath(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK));
  if (dir.get() < 0) return ListError(errno);
  // The spelling DOS gives the name wins over any other, so the folder
  // need not be listed when the host has it.
  if ((entry = SpelledAsDos(dir.get(), folder, name))) return DosError::kNone;
  const Listing* listing = nullptr;
  if (DosError e = ListingOf(folder, dir.get(), listing); e != DosError::kNone) return e;
  // The upper-case spelling first, then byte order, so the choice never
  // depends on the order of the host directory.
  std::vector<std::pair<std::string, std::string>> matches;  // host name, stored name
  std::optional<NameKey> key = KeyOf(name);
  if (!key) return DosError::kNone;
  auto [first, last] = Carrying(*listing, *key);
  for (auto it = first; it != last; ++it) {
    if (auto stored = StoredDosName(it->hostName)) matches.emplace_back(it->hostName, *stored);
  }
  std::stable_partition(matches.begin(), matches.end(),
                        [&](const auto& match) { return match.second == name; });
  for (const auto& [hostName, stored] : matches) {
    std::optional<Kind> kind;
    if (DosError e = KindOf(dir.get(), folder, hostName, kind); e != DosError::kNone) return e;
    if (kind) {
      entry = Entry{folder, hostName, stored, *kind};
      break;
    }
  }
  return DosError::kNone;
}

DosError FolderVolume::FindFolder(const DosPath& path, std::string& folder) {
  if (RootFd() < 0) return DosError::kPathNotFound;
  std::string found;
  for (const std::string& name : path.folders) {
    std::optional<Entry> entry;
    if (DosError e = FindEntry(found, name, entry); e != DosError::kNone) return e;
    if (!entry || entry->kind != Kind::kFolder) return DosError::kPathNotFound;
    found = entry->Path();
  }
  folder = found;
  return DosError::kNone;
}

DosError FolderVolume::FindExisting(const DosPath& path, Entry& entry) {
  std::string folder;
  if (DosError e = FindFolder(path, folder); e != DosError::kNone) return e;
  if (!path.name) return DosError::kFileNotFound;
  std::optional<Entry> found;
  if (DosError e = FindEntry(folder, *path.name, found); e != DosError::kNone) return e;
  if (!found) return DosError::kFileNotFound;
  entry = *found;
  return DosError::kNone;
}

DosError FolderVolume::OpenEntry(const Entry& entry, int flags, bool folderToo, int& fd) {
  // Never blocking: a FIFO or a device swapped in since the lookup is
  // opened without waiting, then refused.
  if (!(flags & O_PATH)) flags |= O_NONBLOCK | O_NOCTTY;
  Fd opened(Beneath(entry.Path(), flags));
  if (opened.get() < 0) return OpenError(errno);
  struct stat st {};
  if (fstat(opened.get(), &st) != 0) return DosErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode) && !(folderToo && S_ISDIR(st.st_mode))) return DosError::kAccessDenied;
  if (S_ISREG(st.st_mode) && !(flags & O_PATH)) {
    int status = fcntl(opened.get(), F_GETFL);
    if (status >= 0) fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK);
  }
  fd = opened.release();
  return DosError::kNone;
}

DosError FolderVolume::OpenForAttributes(const Entry& entry, int& fd) {
  DosError e = OpenEntry(entry, O_RDONLY, true, fd);
  if (e == DosError::kAccessDenied) e = OpenEntry(entry, O_PATH, true, fd);
  return e;
}

DosError FolderVolume::Detach(const Entry& entry, int old, bool copy, int& fd) {
  struct stat st {};
  if (fstat(old, &st) != 0) return DosErrorFromErrno(errno);
  Fd folder(Beneath(entry.folder, O_PATH | O_DIRECTORY));
  if (folder.get() < 0) return OpenError(errno);
  std::string scratch = ScratchName();
  Fd file(::openat(folder.get(), scratch.c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return DosErrorFromErrno(errno);
  auto fail = [&](DosError e) {
    unlinkat(folder.get(), scratch.c_str(), 0);
    return e;
  };
  if (geteuid() == 0 && fchown(file.get(), st.st_uid, st.st_gid) != 0) {
    return fail(DosErrorFromErrno(errno));
  }
  if (copy) {
    if (DosError e = CopyBytes(old, file.get()); e != DosError::kNone) return fail(e);
    std::optional<std::string> raw;
    if (DosError e = ReadRawDosAttrib(old, raw); e != DosError::kNone) return fail(e);
    if (raw && fsetxattr(file.get(), "user.DOSATTRIB", raw->data(), raw->size(), 0) != 0) {
      return fail(DosErrorFromErrno(errno));
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(file.get(), times) != 0 || fsync(file.get()) != 0) {
      return fail(DosWriteErrorFromErrno(errno));
    }
  }
  if (fchmod(file.get(), st.st_mode & 07777) != 0) return fail(DosErrorFromErrno(errno));
  if (renameat(folder.get(), scratch.c_str(), folder.get(), entry.hostName.c_str()) != 0) {
    return fail(DosErrorFromErrno(errno));
  }
  fd = file.release();
  return DosError::kNone;
}

DosError FolderVolume::OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  Entry entry;
  if (DosError e = FindExisting(path, entry); e != DosError::kNone) return e;
  if (entry.kind != Kind::kFile) return DosError::kAccessDenied;
  int fd = -1;
  if (DosError e = OpenEntry(entry, O_RDONLY, false, fd); e != DosError::kNone) return e;
  file = std::make_unique<HostFile>(fd);
  return DosError::kNone;
}

DosError FolderVolume::Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  std::string folder;
  if (DosError e = FindFolder(path, folder); e != DosError::kNone) return e;
  if (!path.name) return DosError::kPathNotFound;
  std::optional<Entry> entry;
  if (DosError e = FindEntry(folder, *path.name, entry); e != DosError::kNone) return e;
  if (entry) {
    if (entry->kind != Kind::kFile) return DosError::kAccessDenied;
    int raw = -1;
    if (DosError e = OpenEntry(*entry, O_WRONLY, false, raw); e != DosError::kNone) return e;
    Fd fd(raw);
    std::uint8_t attributes = 0;
    if (DosError e = ReadHostAttributes(fd.get(), attributes); e != DosError::kNone) return e;
    if (attributes & kAttrReadOnly) return DosError::kAccessDenied;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return DosErrorFromErrno(errno);
    if (st.st_nlink > 1) {
      // Another name shares this file: a new one takes this name instead.
      int replaced = -1;
      if (DosError e = Detach(*entry, fd.get(), false, replaced); e != DosError::kNone) return e;
      fd.reset(replaced);
    } else {
      if (ftruncate(fd.get(), 0) != 0) return DosWriteErrorFromErrno(errno);
      // An emptied file starts again without attributes, as a new one does.
      if (fremovexattr(fd.get(), "user.DOSATTRIB") != 0 && errno != ENODATA && errno != ENOTSUP) {
        return DosErrorFromErrno(errno);
      }
    }
    file = std::make_unique<HostFile>(fd.release(), &unsynced_);
    return DosError::kNone;
  }
  // O_EXCL and O_NOFOLLOW: a host entry invisible to DOS (a link leading
  // out of the root, say) is refused rather than written through.
  Fd dir(Beneath(folder, O_PATH | O_DIRECTORY));
  if (dir.get() < 0) return ListError(errno);
  int fd = ::openat(dir.get(), HostName(*path.name).c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return ChangeFailed(errno == ENOENT ? ENOTDIR : errno);
  Fd created(fd);
  // The umask decides what others may do with a new file, but its owner
  // always reads and writes it: a file without write bits counts as
  // read-only here, and a new file has no attributes.
  struct stat st {};
  if (fstat(created.get(), &st) != 0 ||
      ((st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR) &&
       fchmod(created.get(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0)) {
    DosError e = DosErrorFromErrno(errno);
    unlinkat(dir.get(), HostName(*path.name).c_str(), 0);
    return e;
  }
  Note(folder, HostName(*path.name), true);
  file = std::make_unique<HostFile>(created.release(), &unsynced_);
  return DosError::kNone;
}

DosError FolderVolume::CreateWhole(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  std::string folder;
  if (DosError e = FindFolder(path, folder); e != DosError::kNone) return e;
  if (!path.name) return DosError::kPathNotFound;
  std::optional<Entry> entry;
  if (DosError e = FindEntry(folder, *path.name, entry); e != DosError::kNone) return e;
  if (entry) return Create(path, file);
  Fd dir(Beneath(folder, O_PATH | O_DIRECTORY));
  if (dir.get() < 0) return ListError(errno);
  // Unnamed until it is closed, where the file system has such files;
  // elsewhere made under its name at once.
  Fd written(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (written.get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Create(path, file);
    return DosErrorFromErrno(errno);
  }
  struct stat st {};
  if (fstat(written.get(), &st) != 0 ||
      ((st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR) &&
       fchmod(written.get(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0)) {
    return DosErrorFromErrno(errno);
  }
  const std::string hostName = HostName(*path.name);
  file = std::make_unique<HostFile>(written.release(), &unsynced_, std::move(dir), hostName,
                                    [this, folder, hostName](bool linked) {
                                      if (linked) {
                                        Note(folder, hostName, true);
                                      } else {
                                        listings_.clear();
                                      }
                                    });
  return DosError::kNone;
}

DosError FolderVolume::Erase(const DosPath& path) {
  Entry entry;
  if (DosError e = FindExisting(path, entry); e != DosError::kNone) return e;
  if (entry.kind != Kind::kFile) return DosError::kAccessDenied;
  int raw = -1;
  if (DosError e = OpenForAttributes(entry, raw); e != DosError::kNone) return e;
  Fd fd(raw);
  std::uint8_t attributes = 0;
  if (DosError e = ReadHostAttributes(fd.get(), attributes); e != DosError::kNone) return e;
  if (attributes & kAttrReadOnly) return DosError::kAccessDenied;
  Fd dir(Beneath(entry.folder, O_PATH | O_DIRECTORY));
  if (dir.get() < 0) return ListError(errno);
  if (unlinkat(dir.get(), entry.hostName.c_str(), 0) != 0) return ChangeFailed(errno);
  Note(entry.folder, entry.hostName, false);
  spellings_.erase(entry.Path());
  return DosError::kNone;
}

DosError FolderVolume::Rename(const DosPath& from, const DosPath& to) {
  Entry source;
  if (DosError e = FindExisting(from, source); e != DosError::kNone) return e;
  if (source.kind != Kind::kFile) return DosError::kAccessDenied;
  std::string folder;
  if (DosError e = FindFolder(to, folder); e != DosError::kNone) return e;
  if (!to.name) return DosError::kPathNotFound;
  std::optional<Entry> existing;
  if (DosError e = FindEntry(folder, *to.name, existing); e != DosError::kNone) return e;
  if (existing) return DosError::kAccessDenied;

  // The spelling the file had, when this takes it back to its old name.
  Spelling before{source.folder, source.hostName};
  if (auto it = spellings_.find(source.Path()); it != spellings_.end()) before = it->second;
  std::string target = HostName(*to.name);
  if (auto stored = StoredDosName(before.hostName);
      before.folder == folder && stored && UpperDosName(*stored) == *to.name) {
    target = before.hostName;
  }

  Fd fromDir(Beneath(source.folder, O_PATH | O_DIRECTORY));
  if (fromDir.get() < 0) return ListError(errno);
  Fd toDir(Beneath(folder, O_PATH | O_DIRECTORY));
  if (toDir.get() < 0) return ListError(errno);
  // Never replace: a host entry invisible to DOS may still bear the name.
  if (::renameat2(fromDir.get(), source.hostName.c_str(), toDir.get(), target.c_str(),
                  RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return ChangeFailed(errno);
    struct stat st {};
    if (fstatat(toDir.get(), target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return DosError::kAccessDenied;
    }
    if (::renameat(fromDir.get(), source.hostName.c_str(), toDir.get(), target.c_str()) != 0) {
      return ChangeFailed(errno);
    }
  }
  Note(source.folder, source.hostName, false);
  Note(folder, target, true);
  spellings_.erase(source.Path());
  std::string now = Join(folder, target);
  if (before.folder != folder || before.hostName != target) {
    spellings_[now] = before;
  } else {
    spellings_.erase(now);
  }
  return DosError::kNone;
}

DosError FolderVolume::Replace(const DosPath& from, const DosPath& to) {
  Entry source;
  if (DosError e = FindExisting(from, source); e != DosError::kNone) return e;
  Entry target;
  if (DosError e = FindExisting(to, target); e != DosError::kNone) return e;
  if (source.kind != Kind::kFile || target.kind != Kind::kFile) return DosError::kAccessDenied;
  if (source.Path() == target.Path()) return DosError::kAccessDenied;
  int raw = -1;
  if (DosError e = OpenForAttributes(target, raw); e != DosError::kNone) return e;
  Fd fd(raw);
  std::uint8_t attributes = 0;
  if (DosError e = ReadHostAttributes(fd.get(), attributes); e != DosError::kNone) return e;
  if (attributes & kAttrReadOnly) return DosError::kAccessDenied;
  Fd fromDir(Beneath(source.folder, O_PATH | O_DIRECTORY));
  if (fromDir.get() < 0) return ListError(errno);
  Fd toDir(Beneath(target.folder, O_PATH | O_DIRECTORY));
  if (toDir.get() < 0) return ListError(errno);
  if (::renameat(fromDir.get(), source.hostName.c_str(), toDir.get(), target.hostName.c_str()) !=
      0) {
    return ChangeFailed(errno);
  }
  Note(source.folder, source.hostName, false);
  spellings_.erase(source.Path());
  return DosError::kNone;
}

DosError FolderVolume::GetFileSize(const DosPath& path, std::uint64_t& size) {
  Entry entry;
  if (DosError e = FindExisting(path, entry); e != DosError::kNone) return e;
  if (entry.kind != Kind::kFile) return DosError::kFileNotFound;
  int raw = -1;
  if (DosError e = OpenEntry(entry, O_PATH, false, raw); e != DosError::kNone) return e;
  Fd fd(raw);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return DosErrorFromErrno(errno);
  size = static_cast<std::uint64_t>(st.st_size);
  return DosError::kNone;
}

DosError FolderVolume::GetFreeSpace(FreeSpace& space) {
  struct statvfs st {};
  if (::statvfs(root_.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  const std::uint64_t block = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  space.bytes = static_cast<std::uint64_t>(st.f_bavail) * block;
  space.clusterBytes = block;
  // A file system that keeps no count of inodes (f_files 0) has no limit.
  space.rootEntries = st.f_files == 0 ? FreeSpace::kUnlimited : st.f_favail;
  return DosError::kNone;
}

DosError FolderVolume::GetAttributes(const DosPath& path, std::uint8_t& attributes) {
  Entry entry;
  if (DosError e = FindExisting(path, entry); e != DosError::kNone) return e;
  int raw = -1;
  if (DosError e = OpenForAttributes(entry, raw); e != DosError::kNone) return e;
  Fd fd(raw);
  std::uint8_t found = 0;
  if (DosError e = ReadHostAttributes(fd.get(), found); e != DosError::kNone) return e;
  if (entry.kind == Kind::kFolder) found |= kAttrDirectory;
  attributes = found;
  return DosError::kNone;
}

DosError FolderVolume::SetAttributes(const DosPath& path, std::uint8_t attributes) {
  Entry entry;
  if (DosError e = FindExisting(path, entry); e != DosError::kNone) return e;
  if (entry.kind == Kind::kFolder) attributes &= static_cast<std::uint8_t>(~kAttrDirectory);
  if (attributes & (kAttrVolumeLabel | kAttrDirectory)) return DosError::kAccessDenied;
  int raw = -1;
  if (DosError e = OpenForAttributes(entry, raw); e != DosError::kNone) return e;
  Fd fd(raw);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return DosErrorFromErrno(errno);
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    // The attributes of a file that another name shares go to a copy of
    // its own, so that the other name keeps what it had.
    int readable = -1;
    if (DosError e = OpenEntry(entry, O_RDONLY, false, readable); e != DosError::kNone) return e;
    Fd source(readable);
    int copy = -1;
    if (DosError e = Detach(entry, source.get(), true, copy); e != DosError::kNone) return e;
    fd.reset(copy);
  }
  return WriteHostAttributes(fd.get(), attributes);
}

DosError FolderVolume::Find(const DosPath& path, std::string& storedName) {
  Entry entry;
  if (DosError e = FindExisting(path, entry); e != DosError::kNone) return e;
  if (entry.kind != Kind::kFile) return DosError::kFileNotFound;
  storedName = entry.storedName;
  return DosError::kNone;
}

std::string FolderVolume::Refusal() {
  if (RootFd() < 0) return "cannot open '" + root_.string() + "': " + std::strerror(errno);
  Fd root(Beneath("", O_RDONLY | O_DIRECTORY));
  if (root.get() < 0) return "cannot read '" + root_.string() + "': " + std::strerror(errno);
  // Every DOS name of the root with the host names that carry it, kept for
  // the look-ups of the run.
  Listing names;
  if (int e = ReadListing(::dup(root.get()), names); e != 0) {
    return "cannot read '" + root_.string() + "': " + std::strerror(e);
  }
  const Listing& listed = listings_[""] = std::move(names);
  std::string why;
  for (auto group = listed.begin(); group != listed.end() && why.empty();) {
    auto [first, last] = Carrying(listed, group->name);
    group = last;
    if (last - first < 2) continue;
    std::vector<std::string> seen;  // in byte order, as listed
    for (auto it = first; it != last; ++it) {
      std::optional<Kind> kind;
      if (KindOf(root.get(), "", it->hostName, kind) == DosError::kNone && kind) {
        seen.push_back(it->hostName);
      }
    }
    if (seen.size() < 2) continue;
    const std::string name(first->name.data(), strnlen(first->name.data(), first->name.size()));
    why = "'" + seen[0] + "' and '" + seen[1] + "' in '" + root_.string() +
          "' are one name to DOS (" + HostName(name) + "); rename or remove one of them";
  }
  if (why.empty()) {
    why = ProbeUserXattrs(root.get());
    if (!why.empty()) why = "'" + root_.string() + "': " + why;
  }
  return why;
}

DosError FolderVolume::Flush() {
  // The files closed to be durable now, then the folder that names them.
  DosError failed = DosError::kNone;
  for (int file : std::exchange(unsynced_, {})) {
    if (::fsync(file) != 0 && errno != EINVAL && errno != EROFS && failed == DosError::kNone) {
      failed = DosWriteErrorFromErrno(errno);
    }
    ::close(file);
  }
  if (failed != DosError::kNone) return failed;
  return FlushNames();
}

bool FolderVolume::NameTaken(const DosPath& path) {
  if (!path.folders.empty() || !path.name) return false;
  struct stat st {};
  if (fstatat(RootFd(), HostName(*path.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  std::uint8_t ignored = 0;
  return GetAttributes(path, ignored) == DosError::kFileNotFound;
}

DosError FolderVolume::FlushNames() {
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
