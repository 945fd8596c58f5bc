// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/fat_check_proof.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "base/fd.h"

namespace kestrobel {
namespace {

// A release may judge what fsck.fat says otherwise: a proof holds for the
// release that recorded it.
constexpr const char* kHeader = "kestrobel " KESTROBEL_VERSION " FAT check proof";
constexpr const char* kEnd = "end";
// More than a proof of a few file systems ever takes.
constexpr std::size_t kMaxProofBytes = 4096;
// How long the end of a run waits at most for the clock to pass the image
// file's times (one tick of the kernel's coarse clock, a few ms, is usual).
constexpr int kMaxSettleWaitsMs = 50;

ImageFileState StateOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

/// The proof file's name: a hash of the image file's device and inode (64-bit FNV-1a).
std::string ProofName(dev_t device, ino_t inode) {
  const std::string key = std::to_string(device) + ":" + std::to_string(inode);
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "fat-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

std::string Text(const ImageFileState& state, const std::set<std::uint64_t>& sound) {
  std::ostringstream out;
  out << kHeader << "\n"
      << state.device << ' ' << state.inode << ' ' << state.size << ' ' << state.modified.tv_sec
      << ' ' << state.modified.tv_nsec << ' ' << state.changed.tv_sec << ' '
      << state.changed.tv_nsec << "\n";
  for (std::uint64_t offset : sound) out << offset << "\n";
  out << kEnd << "\n";
  return out.str();
}

/// The file systems a proof's text shows sound for `state`; none when the
/// text is not a proof, or one for another state.
std::set<std::uint64_t> Parse(const std::string& text, const ImageFileState& state) {
  std::istringstream in(text);
  std::string header;
  ImageFileState recorded;
  if (!std::getline(in, header) || header != kHeader ||
      !(in >> recorded.device >> recorded.inode >> recorded.size >> recorded.modified.tv_sec >>
        recorded.modified.tv_nsec >> recorded.changed.tv_sec >> recorded.changed.tv_nsec) ||
      !(recorded == state)) {
    return {};
  }
  // The offsets, then the end mark; anything else, or a proof cut short or
  // grown, is no proof.
  std::set<std::uint64_t> sound;
  for (std::string word; in >> word;) {
    if (word == kEnd) return in >> word ? std::set<std::uint64_t>{} : sound;
    if (word.find_first_not_of("0123456789") != std::string::npos || word.size() > 19) return {};
    sound.insert(std::stoull(word));
  }
  return {};
}

std::string ReadProof(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return "";
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::string text(kMaxProofBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxProofBytes) return "";
  text.resize(got);
  return text;
}

/// Whether every later write to the file must give it other times than
/// those of `state`: the clock that stamps them has moved past them. Waits
/// a little for that where the file system keeps fine times; a file system
/// that keeps whole seconds (nanoseconds 0) is not waited for.
bool TimesSettled(const ImageFileState& state) {
  timespec latest = Before(state.modified, state.changed) ? state.changed : state.modified;
  const bool wholeSeconds = state.modified.tv_nsec == 0 && state.changed.tv_nsec == 0;
  // FAT, the coarsest, keeps two seconds.
  if (wholeSeconds) latest.tv_sec += 2;
  for (int wait = 0;; ++wait) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
    if (Before(latest, now)) return true;
    if (wholeSeconds || wait >= kMaxSettleWaitsMs) return false;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

/// Makes `folder` (mode 0700), and its parent where that is missing.
bool MakeFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  if (::mkdir(folder.parent_path().c_str(), 0700) != 0 && errno != EEXIST) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t put = 0; put < text.size();) {
    ssize_t n = ::write(fd, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool ImageFileState::operator==(const ImageFileState& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::optional<std::filesystem::path> FatCheckProof::CacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
    return std::filesystem::path(cache) / "kestrobel";
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home) / ".cache" / "kestrobel";
  }
  return std::nullopt;
}

std::unique_ptr<FatCheckProof> FatCheckProof::For(int fd) {
  std::optional<std::filesystem::path> folder = CacheFolder();
  return folder ? For(fd, *folder) : nullptr;
}

std::unique_ptr<FatCheckProof> FatCheckProof::For(int fd, const std::filesystem::path& folder) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::unique_ptr<FatCheckProof> proof(new FatCheckProof(fd, folder, StateOf(st)));
  proof->recorded_ = Parse(ReadProof(proof->file_), proof->opened_);
  return proof;
}

FatCheckProof::FatCheckProof(int fd, std::filesystem::path folder, const ImageFileState& now)
    : fd_(fd), folder_(std::move(folder)), opened_(now) {
  file_ = folder_ / ProofName(now.device, now.inode);
}

bool FatCheckProof::Shows(std::uint64_t offset) const {
  return !changed_ && recorded_.count(offset) != 0;
}

void FatCheckProof::FoundSound(std::uint64_t offset) {
  sound_.insert(offset);
}

void FatCheckProof::Drop() {
  if (std::exchange(changed_, true)) return;
  ::unlink(file_.c_str());
  // Gone for good before the image changes, whatever comes after; synced
  // when none was there too, for an unlink of an earlier run that ended
  // before its sync.
  Fd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
}

void FatCheckProof::Spoil() {
  spoiled_ = true;
}

void FatCheckProof::Record() {
  std::set<std::uint64_t> sound = sound_;
  if (!changed_) sound.insert(recorded_.begin(), recorded_.end());
  // Nothing new to say about a file that nothing changed.
  if (spoiled_ || sound.empty() || (!changed_ && sound == recorded_)) return;
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return;
  const ImageFileState now = StateOf(st);
  // Written by someone else while the run only looked.
  if (!changed_ && !(now == opened_)) return;
  if (!TimesSettled(now) || !MakeFolder(folder_)) return;
  std::string temporary = file_.string() + ".XXXXXX";
  Fd out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (out.get() < 0) return;
  if (!WriteAll(out.get(), Text(now, sound)) || ::fchmod(out.get(), 0600) != 0 ||
      ::rename(temporary.c_str(), file_.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

}  // namespace kestrobel
