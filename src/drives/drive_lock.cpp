// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/drive_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace kestrobel {
namespace {

// QEMU's permissions and where it locks them: a user holds a shared lock on
// kPermBase + bit for each permission it has, and on kSharedBase + bit for
// each one that it does not let others have.
constexpr off_t kPermBase = 100;
constexpr off_t kSharedBase = 200;
constexpr int kConsistentRead = 0;
constexpr int kWrite = 1;
constexpr int kResize = 3;
constexpr int kPermissions = 8;  // bits probed, more than QEMU has

bool ByteLocked(int fd, off_t at) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = at;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

/// A file system that has no locks of this kind (some network and FUSE file
/// systems) cannot keep anyone out; the drive is used as it was before.
bool NoLocksHere(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

bool LockByte(int fd, off_t at) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 || NoLocksHere(errno);
}

/// The permissions that a user of the drive has, and those it keeps from others.
std::vector<int> PermissionsTaken(bool writing) {
  return writing ? std::vector<int>{kConsistentRead, kWrite} : std::vector<int>{kConsistentRead};
}
const std::vector<int> kUnshared = {kWrite, kResize};

std::string Comm(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "a process" : name;
}

/// Whether process `pid` is a run of this program: the same program file,
/// or (where its file cannot be seen) the program's name.
bool IsKestrobel(const std::string& pid) {
  struct stat mine {};
  struct stat theirs {};
  if (stat("/proc/self/exe", &mine) == 0 && stat(("/proc/" + pid + "/exe").c_str(), &theirs) == 0) {
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
  }
  return Comm(pid) == "kestrobel";
}

/// Who holds a flock() on the file, from /proc/locks: this run itself,
/// other runs of the program, other processes, by name and pid.
std::string FlockHolders(dev_t device, ino_t inode) {
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(device), minor(device),
                static_cast<unsigned long long>(inode));
  std::ifstream locks("/proc/locks");
  std::set<std::string> pids;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, file;
    fields >> number >> kind;
    if (kind == "->") fields >> kind;  // a waiter
    fields >> advisory >> access >> pid >> file;
    if (kind == "FLOCK" && file == id) pids.insert(pid);
  }
  bool self = false;
  std::string runs, others;
  for (const std::string& pid : pids) {
    if (pid == std::to_string(getpid())) {
      self = true;
      continue;
    }
    std::string& list = IsKestrobel(pid) ? runs : others;
    list += (list.empty() ? "" : ", ") + Comm(pid) + " (process " + pid + ")";
  }
  std::vector<std::string> parts;
  if (self) parts.push_back("this run has it open already, as another drive");
  if (!runs.empty()) parts.push_back("another run of kestrobel has it open: " + runs);
  if (!others.empty()) parts.push_back("another process holds a lock on it: " + others);
  if (parts.empty()) {
    // In another pid namespace, say, the holder is not listed with a pid here.
    return "another process holds a lock on it (which one, this process cannot see)";
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

}  // namespace

std::unique_ptr<DriveLock> DriveLock::Take(int fd, Mode mode, Qemu qemu, std::string& holder) {
  std::unique_ptr<DriveLock> lock(new DriveLock(fd));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    holder = std::string("cannot examine it: ") + std::strerror(errno);
    return nullptr;
  }
  int operation = (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && !NoLocksHere(errno)) {
    if (errno != EWOULDBLOCK) {
      holder = std::string("cannot lock it: ") + std::strerror(errno);
      return nullptr;
    }
    holder = FlockHolders(st.st_dev, st.st_ino);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) return lock;

  const bool writing = mode == Mode::kExclusive;
  holder = QemuHolder(fd, writing);
  if (!holder.empty()) return nullptr;
  if (qemu == Qemu::kTake) {
    for (int bit : PermissionsTaken(writing)) {
      if (!LockByte(fd, kPermBase + bit)) {
        holder = std::string("cannot take QEMU's image lock: ") + std::strerror(errno);
        return nullptr;
      }
    }
    for (int bit : kUnshared) {
      if (!LockByte(fd, kSharedBase + bit)) {
        holder = std::string("cannot take QEMU's image lock: ") + std::strerror(errno);
        return nullptr;
      }
    }
    // Between the probe and the locks QEMU may have come: look once more
    // now that it would see ours.
    holder = QemuHolder(fd, writing);
    if (!holder.empty()) return nullptr;
  }
  return lock;
}

DriveLock::~DriveLock() {
  ::close(fd_);
}

std::string QemuHolder(int fd, bool writing) {
  bool held = false;
  // Someone keeps a permission from others that this user needs ...
  for (int bit : PermissionsTaken(writing)) held = held || ByteLocked(fd, kSharedBase + bit);
  // ... or has one that this user keeps from others.
  for (int bit : kUnshared) held = held || ByteLocked(fd, kPermBase + bit);
  if (!held) {
    // A user that writes also keeps out those that merely read.
    if (!writing) return "";
    for (int bit = 0; bit < kPermissions && !held; ++bit) held = ByteLocked(fd, kPermBase + bit);
    if (!held) return "";
  }
  struct stat st {};
  std::string who = fstat(fd, &st) == 0 ? ProcessesWithFileOpen(st.st_dev, st.st_ino) : "";
  return "QEMU holds it (a virtual machine or a QEMU tool has it open" +
         (who.empty() ? std::string() : ": " + who) + ")";
}

std::string ProcessesWithFileOpen(dev_t device, ino_t inode) {
  std::string text;
  DIR* proc = opendir("/proc");
  if (!proc) return text;
  const std::string self = std::to_string(getpid());
  while (dirent* process = readdir(proc)) {
    std::string pid = process->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
      continue;
    }
    std::string fdFolder = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdFolder.c_str());
    if (!fds) continue;
    bool found = false;
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      struct stat st {};
      if (stat((fdFolder + "/" + entry->d_name).c_str(), &st) == 0 && st.st_dev == device &&
          st.st_ino == inode) {
        found = true;
        break;
      }
    }
    closedir(fds);
    if (found) text += (text.empty() ? "" : ", ") + Comm(pid) + " (process " + pid + ")";
  }
  closedir(proc);
  return text;
}

}  // namespace kestrobel
