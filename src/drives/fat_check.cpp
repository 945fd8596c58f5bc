// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/fat_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "base/run_program.h"
#include "drives/fat_layout.h"

namespace kestrobel {
namespace {

constexpr const char* kChecker = "fsck.fat";
// fsck.fat lives in the administrator's folders, which a user's PATH lacks.
constexpr const char* kAdminFolders = ":/usr/sbin:/sbin";
constexpr std::uint64_t kCopyPiece = 1 << 20;
// Far more folder than a PC's drive holds; beyond it a chain has gone astray.
constexpr std::uint64_t kMaxAllFolderBytes = std::uint64_t{256} << 20;
// What the user is shown of fsck.fat's words at most.
constexpr std::size_t kMaxFindingLines = 12;

// Findings that DOS and mtools live with: they go by the first FAT and count
// free clusters themselves; a PC that lost power leaves the dirty bit and
// clusters that no file owns.
constexpr const char* kHarmless[] = {
    "Free cluster summary wrong",
    "Free cluster summary uninitialized",
    "Dirty bit is set.",
    "There are differences between boot sector and its backup.",
    "This is mostly harmless.",
    "FATs differ but appear to be intact.",
    "Reclaimed ",
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string SearchPath() {
  return CallersPath() + kAdminFolders;
}

bool CopyRange(int from, std::uint64_t fromAt, int to, std::uint64_t toAt, std::uint64_t size) {
  std::vector<char> piece(std::min(size, kCopyPiece));
  while (size > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size()));
    ssize_t got = ::pread(from, piece.data(), want, static_cast<off_t>(fromAt));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    // Zeros stay a hole of the copy, which takes no memory.
    const bool zeros =
        std::all_of(piece.begin(), piece.begin() + got, [](char c) { return c == 0; });
    for (ssize_t put = zeros ? got : 0; put < got;) {
      ssize_t n = ::pwrite(to, piece.data() + put, static_cast<std::size_t>(got - put),
                           static_cast<off_t>(toAt + put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      put += n;
    }
    fromAt += got;
    toAt += got;
    size -= static_cast<std::uint64_t>(got);
  }
  return true;
}

/// A sparse copy of the file system at `offset` of `fd` with everything that
/// fsck.fat -n reads: all before the first cluster, and every cluster of every
/// folder. File contents are left out (holes). -1 with `why` when the image
/// cannot be read or its folders run astray.
int SparseCopy(int fd, std::uint64_t offset, const FatLayout& layout, std::string& why) {
  Fd copy{::memfd_create("kestrobel-fsck", MFD_CLOEXEC)};
  if (copy.fd < 0 || ::ftruncate(copy.fd, static_cast<off_t>(layout.totalBytes)) != 0) {
    why = std::string("cannot make a copy to check: ") + std::strerror(errno);
    return -1;
  }
  // Of each FAT only the entries of clusters that exist, which is all that
  // fsck.fat reads of it, however large the boot sector says it is.
  const std::uint64_t fatUsed =
      std::min(layout.fatBytes, ((std::uint64_t{layout.clusters} + 2) * layout.bits + 7) / 8);
  bool copied =
      CopyRange(fd, offset, copy.fd, 0, layout.fatOffset) &&
      CopyRange(fd, offset + layout.rootOffset, copy.fd, layout.rootOffset, layout.rootBytes);
  for (std::uint64_t i = 0; copied && i < layout.fats; ++i) {
    const std::uint64_t at = layout.fatOffset + i * layout.fatBytes;
    copied = CopyRange(fd, offset + at, copy.fd, at, fatUsed);
  }
  if (!copied) {
    why = "its FATs cannot be read";
    return -1;
  }
  FatTable table(fd, offset, layout);
  std::unordered_set<std::uint32_t> seen;
  std::deque<std::uint32_t> folders;  // first clusters, still to copy
  std::uint64_t folderBytes = 0;
  std::vector<unsigned char> cluster(layout.clusterBytes);

  auto scan = [&](const unsigned char* entries, std::size_t size) {
    for (std::size_t at = 0; at + 32 <= size; at += 32) {
      const unsigned char* e = entries + at;
      if (e[0] == 0x00 || e[0] == 0xE5 || e[11] == 0x0F || !(e[11] & 0x10)) continue;
      if (e[0] == '.') continue;  // "." and "..", which lead to folders seen already
      std::uint32_t first = static_cast<std::uint32_t>(e[26] | e[27] << 8);
      if (layout.bits == 32) first |= static_cast<std::uint32_t>(e[20] | e[21] << 8) << 16;
      folders.push_back(first);
    }
  };
  if (layout.bits == 32) {
    folders.push_back(layout.rootCluster);
  } else {
    std::vector<unsigned char> root(layout.rootBytes);
    if (::pread(copy.fd, root.data(), root.size(), static_cast<off_t>(layout.rootOffset)) !=
        static_cast<ssize_t>(root.size())) {
      why = "its root folder cannot be read";
      return -1;
    }
    scan(root.data(), root.size());
  }
  while (!folders.empty()) {
    std::uint32_t c = folders.front();
    folders.pop_front();
    while (c >= 2 && c < std::uint64_t{layout.clusters} + 2 && seen.insert(c).second) {
      folderBytes += layout.clusterBytes;
      if (folderBytes > kMaxAllFolderBytes) {
        why = "its folders take more than " + std::to_string(kMaxAllFolderBytes >> 20) + " MiB";
        return -1;
      }
      const std::uint64_t at = layout.ClusterOffset(c);
      if (::pread(fd, cluster.data(), cluster.size(), static_cast<off_t>(offset + at)) !=
              static_cast<ssize_t>(cluster.size()) ||
          ::pwrite(copy.fd, cluster.data(), cluster.size(), static_cast<off_t>(at)) !=
              static_cast<ssize_t>(cluster.size())) {
        why = "a folder's cluster " + std::to_string(c) + " cannot be read";
        return -1;
      }
      scan(cluster.data(), cluster.size());
      if (!table.Next(c, c)) break;
    }
  }
  int kept = copy.fd;
  copy.fd = -1;
  return kept;
}

bool IsHarmless(const std::string& line) {
  for (const char* harmless : kHarmless) {
    if (line.rfind(harmless, 0) == 0) return true;
  }
  return false;
}

/// fsck.fat's findings, each a line of its own and the indented lines below
/// it; the version, the summary and "Leaving filesystem unchanged." left out.
/// `damaged` tells whether one of them is more than harmless.
std::vector<std::string> Findings(const std::string& words, const std::string& device,
                                  bool& damaged) {
  std::vector<std::string> kept;
  bool keeping = false;
  std::istringstream lines(words);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
        line == "Leaving filesystem unchanged." || line.rfind(device + ":", 0) == 0) {
      continue;
    }
    if (line[0] != ' ') {
      keeping = !IsHarmless(line);
      damaged = damaged || keeping;
    }
    if (keeping) kept.push_back(line);
  }
  return kept;
}

/// The command lines that show the user the same: fsck.fat (by the path it
/// was found at, which a user's PATH may lack) on the image, or on a copy of
/// the partition, made raw first when it is a VM disk.
std::string CommandFor(const DiskImage& image, const FatLayout& layout,
                       const std::string& shownFile, bool viaExport, const std::string& checker) {
  std::string source = Quoted(shownFile);
  std::string steps;
  if (viaExport) {
    steps = "qemu-img convert -O raw " + source + " disk.raw; ";
    source = "disk.raw";
  }
  if (image.offset == 0) return steps + checker + " -n " + source;
  return steps + "dd if=" + source +
         " of=partition.raw bs=512 skip=" + std::to_string(image.offset / 512) +
         " count=" + std::to_string(layout.totalBytes / 512) + "; " + checker + " -n partition.raw";
}

}  // namespace

FatCheck CheckFatFileSystem(const DiskImage& image, const std::string& shownFile, bool vmDisk) {
  FatCheck check;
  const std::string path = SearchPath();
  const std::string checker = FindInPath(kChecker, path);
  if (checker.empty()) {
    check.outcome = FatCheck::Outcome::kNoChecker;
    check.findings = std::string(kChecker) +
                     " is needed to check a disk image before it is changed; it is in the "
                     "Debian package dosfstools (sudo apt-get install dosfstools)";
    return check;
  }
  Fd image_fd{image.fd >= 0 ? fcntl(image.fd, F_DUPFD_CLOEXEC, 0)
                            : ::open(image.file.c_str(), O_RDONLY | O_CLOEXEC)};
  FatLayout layout;
  std::string why;
  if (image_fd.fd < 0) {
    why = std::strerror(errno);
  } else if (ReadFatLayout(image_fd.fd, image.offset, layout, why)) {
    why.clear();
  }
  check.command = CommandFor(image, layout, shownFile, vmDisk, checker);
  if (!why.empty()) {
    check.outcome = FatCheck::Outcome::kDamaged;
    check.findings = why;
    return check;
  }
  Fd checked{image.offset == 0 ? ::dup(image_fd.fd)
                               : SparseCopy(image_fd.fd, image.offset, layout, why)};
  if (checked.fd < 0) {
    check.outcome = FatCheck::Outcome::kDamaged;
    check.findings = why.empty() ? std::string(std::strerror(errno)) : why;
    return check;
  }
  const std::string device = "/proc/self/fd/3";
  ProgramResult result =
      RunProgram({checker, "-n", device}, {"PATH=" + path, "LC_ALL=C"}, -1, -1, {checked.fd},
                 {helper_limits::kFatCheck, helper_limits::kFatCheckOutput});
  bool damaged = false;
  std::vector<std::string> findings = Findings(result.errors + result.output, device, damaged);
  if (result.status == 0 || (result.status == 1 && !damaged)) return check;
  check.outcome = FatCheck::Outcome::kDamaged;
  if (findings.empty()) findings.push_back(kChecker + std::string(" could not check it"));
  for (std::size_t i = 0; i < findings.size() && i < kMaxFindingLines; ++i) {
    check.findings += (i == 0 ? "" : "\n") + findings[i];
  }
  if (findings.size() > kMaxFindingLines) {
    check.findings +=
        "\n(and " + std::to_string(findings.size() - kMaxFindingLines) + " more lines)";
  }
  return check;
}

}  // namespace kestrobel
