// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/image_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "dos/disk.h"
#include "dos/dos_name.h"
#include "drives/fat_layout.h"
#include "drives/host_errors.h"
#include "drives/mtools_listing.h"

namespace kestrobel {
namespace {

constexpr std::uint8_t kSettableAttributes =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
constexpr const char* kRoot = "::/";

// Options that keep mtools from ever asking what to do about a name that is
// taken: a command that would clash fails (mren) or replaces (mcopy), on the
// name given and on the short name made for it alike.
const std::vector<std::string> kNeverAskRename = {"-D", "s", "-D", "S"};
const std::vector<std::string> kReplace = {"-D", "o", "-D", "O"};

std::vector<std::string> With(std::vector<std::string> options,
                              std::initializer_list<std::string> more) {
  options.insert(options.end(), more);
  return options;
}

/// The file systems that have a volume now, by file and offset: two volumes
/// on one would each keep listings that the other's changes make false.
using ImageKey = std::tuple<dev_t, ino_t, std::uint64_t>;
std::set<ImageKey>& OpenImages() {
  static std::set<ImageKey> open;
  return open;
}

std::string TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

std::string Child(const std::string& folder, const std::string& name) {
  return (folder == kRoot ? folder : folder + "/") + HostName(name);
}

std::string AsciiUpper(std::string_view s) {
  std::string upper(s);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

/// A spelling worth keeping for the short name `name`: plain ASCII that is
/// the short name in other letter case ("Config.sys" for CONFIG.SYS), which
/// mtools turns back into exactly that short name.
bool IsSpellingOf(const std::string& shown, const std::string& name) {
  if (shown.empty() || shown == name) return false;
  if (std::any_of(shown.begin(), shown.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return false;
  }
  return AsciiUpper(shown) == name;
}

/// The free slots of the fixed root folder of FAT12 and FAT16 (deleted
/// entries count as free); nothing for FAT32, whose root grows, or when the
/// root cannot be read.
std::optional<std::uint64_t> FreeRootSlots(int fd, std::uint64_t offset, const FatLayout& layout) {
  if (layout.rootEntries == 0) return std::nullopt;
  std::vector<unsigned char> root(layout.rootEntries * 32);
  if (::pread(fd, root.data(), root.size(), static_cast<off_t>(offset + layout.rootOffset)) !=
      static_cast<ssize_t>(root.size())) {
    return std::nullopt;
  }
  std::uint64_t free = 0;
  for (std::size_t slot = 0; slot + 32 <= root.size(); slot += 32) {
    unsigned char first = root[slot];
    if (first == 0x00 || first == 0xE5) ++free;
  }
  return free;
}

}  // namespace

/// A file copied out of the image once, read by every open of it at its own
/// position until the file changes. A large file is copied only as far as
/// its first kPrefixBytes at first, and whole once a read goes past them.
class ImageVolume::SharedCopy {
 public:
  explicit SharedCopy(std::string mtoolsPath) : mtoolsPath_(std::move(mtoolsPath)) {}
  ~SharedCopy() {
    if (fd_ >= 0) ::close(fd_);
  }
  SharedCopy(const SharedCopy&) = delete;
  SharedCopy& operator=(const SharedCopy&) = delete;
  int fd() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  /// Where the file is in the image now.
  const std::string& mtoolsPath() const { return mtoolsPath_; }
  void MovedTo(std::string mtoolsPath) { mtoolsPath_ = std::move(mtoolsPath); }
  /// Whether a read of `size` bytes at `position` needs more than the copy holds.
  bool Short(off_t position, std::size_t size) const {
    return prefix_ && static_cast<std::uint64_t>(position) + size > held_;
  }
  /// Holds `fd`: the whole file, or its first `prefix` bytes.
  void Hold(int fd, std::optional<std::uint64_t> prefix) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
    prefix_ = prefix.has_value();
    held_ = prefix.value_or(0);
  }

 private:
  std::string mtoolsPath_;
  int fd_ = -1;
  bool prefix_ = false;
  std::uint64_t held_ = 0;  // of a prefix
};

class ImageVolume::ReadFile : public VolumeFile {
 public:
  ReadFile(ImageVolume& volume, std::shared_ptr<SharedCopy> copy)
      : volume_(volume), copy_(std::move(copy)) {}

  DosError Read(char* buffer, std::size_t size, std::size_t& got) override {
    if (copy_->Short(position_, size)) {
      if (DosError e = volume_.CopyWhole(*copy_); e != DosError::kNone) return e;
    }
    ssize_t n;
    do {
      n = ::pread(copy_->fd(), buffer, size, position_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return DosErrorFromErrno(errno);
    position_ += n;
    got = static_cast<std::size_t>(n);
    return DosError::kNone;
  }
  DosError Write(const char*, std::size_t) override { return DosError::kAccessDenied; }
  DosError Sync() override { return DosError::kNone; }
  DosError Close() override { return DosError::kNone; }

 private:
  ImageVolume& volume_;
  std::shared_ptr<SharedCopy> copy_;
  off_t position_ = 0;
};

class ImageVolume::WriteFile : public VolumeFile {
 public:
  WriteFile(ImageVolume& volume, std::string mtoolsFolder, std::vector<std::string> folders,
            std::string name, int fd)
      : volume_(volume),
        mtoolsFolder_(std::move(mtoolsFolder)),
        folders_(std::move(folders)),
        name_(std::move(name)),
        fd_(fd) {}
  /// A file let go without being closed never goes into the image: one
  /// made here is not there, one emptied keeps what the image holds.
  ~WriteFile() override {
    if (fd_ < 0) return;
    ::close(fd_);
    volume_.Abandon(Child(mtoolsFolder_, name_));
  }
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;

  DosError Write(const char* data, std::size_t size) override {
    // What the FAT cannot hold is not kept in memory first.
    if (static_cast<std::uint64_t>(size_) + size > kMaxDosFileBytes) return DosError::kDiskFull;
    while (size > 0) {
      ssize_t n = ::pwrite(fd_, data, size, size_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return DosWriteErrorFromErrno(errno);
      if (n == 0) return DosError::kDiskFull;
      data += n;
      size -= static_cast<std::size_t>(n);
      size_ += n;
      changed_ = true;
    }
    return DosError::kNone;
  }
  DosError Read(char*, std::size_t, std::size_t&) override { return DosError::kAccessDenied; }
  DosError Sync() override {
    if (!changed_) return DosError::kNone;
    DosError e = volume_.Store(mtoolsFolder_, folders_, name_, fd_);
    if (e == DosError::kNone) changed_ = false;
    return e;
  }
  // Only here and at Sync does the text go into the image.
  DosError Close() override {
    DosError e = Sync();
    ::close(fd_);
    fd_ = -1;
    return e;
  }

 private:
  ImageVolume& volume_;
  std::string mtoolsFolder_;
  std::vector<std::string> folders_;  // the short names of the way there
  std::string name_;
  int fd_;
  off_t size_ = 0;
  bool changed_ = true;  // written since it was last put into the image (made: not yet)
};

std::unique_ptr<ImageVolume> ImageVolume::Open(const DiskImage& image, std::string& error) {
  struct stat st {};
  if ((image.fd >= 0 ? ::fstat(image.fd, &st) : ::stat(image.file.c_str(), &st)) != 0) {
    error = "'" + image.file.string() + "': " + std::strerror(errno);
    return nullptr;
  }
  ImageKey key{st.st_dev, st.st_ino, image.offset};
  if (OpenImages().count(key) != 0) {
    error =
        "'" + image.file.string() + "': that file system is the drive of another letter already";
    return nullptr;
  }
  auto mtools = Mtools::Open(image, error);
  if (!mtools) return nullptr;
  std::unique_ptr<ImageVolume> volume(new ImageVolume(std::move(mtools), key, image.offset));
  // mtools reads the FATs only as it needs them, and takes one that runs
  // past the file system's end; the free space is counted in them.
  std::string damage;
  const bool laidOut =
      ReadFatLayout(volume->mtools_->ImageFd(), image.offset, volume->layout_, damage);
  if (!laidOut) damage = "the FAT file system is damaged: " + damage;
  Listing root;
  std::string why;
  if (volume->ReadListing(kRoot, root, &why) != DosError::kNone) {
    why = TrimRight(why);
    std::replace(why.begin(), why.end(), '\n', ' ');
    error = "'" + image.file.string() + "': mtools cannot read the file system (" +
            (why.empty() ? "no listing of its root" : why) + ")" + (laidOut ? "" : "; " + damage);
    return nullptr;
  }
  if (!laidOut) {
    error = "'" + image.file.string() + "': " + damage;
    return nullptr;
  }
  volume->listings_[kRoot] = std::move(root);
  volume->imageFile_ = image.file.string();
  return volume;
}

ImageVolume::ImageVolume(std::unique_ptr<Mtools> mtools, ImageKey key, std::uint64_t offset)
    : mtools_(std::move(mtools)), key_(key), offset_(offset) {
  OpenImages().insert(key_);
}

ImageVolume::~ImageVolume() {
  OpenImages().erase(key_);
}

void ImageVolume::Forget() {
  listings_.clear();
  copies_.clear();
}

void ImageVolume::Abandon(const std::string& mtoolsPath) {
  pending_.erase(mtoolsPath);
  Forget();
}

DosError ImageVolume::Failure(const DosPath& path, bool fileMustExist) {
  Forget();
  if (fileMustExist) {
    Found found;
    DosError e = FindExisting(path, found);
    return e != DosError::kNone ? e : DosError::kAccessDenied;
  }
  Listing* listing = nullptr;
  std::string folder;
  DosError e = FolderListing(path.folders, listing, folder);
  return e != DosError::kNone ? e : DosError::kAccessDenied;
}

bool ImageVolume::TooBigForFreeSpace(int fd) {
  struct stat st {};
  std::uint64_t free = 0;
  if (::fstat(fd, &st) != 0 || !CountFreeClusters(mtools_->ImageFd(), offset_, layout_, free)) {
    return false;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  return (size + layout_.clusterBytes - 1) / layout_.clusterBytes > free;
}

DosError ImageVolume::ReadListing(const std::string& mtoolsFolder, Listing& listing,
                                  std::string* why, const std::string* storedPath) {
  // Neither listing shows a date or a time, and neither name is converted:
  // the two lines of an entry are found by their place, as both commands
  // walk the folder in its own order.
  ProgramResult shortNames = mtools_->Run("mshortname", {Child(mtoolsFolder, "*")});
  if (why) *why = shortNames.errors;
  if (shortNames.status != 0) {
    // Nothing matches "*" in an empty root; any other folder holds "." and "..".
    if (mtoolsFolder != kRoot || shortNames.status < 0) return DosError::kAccessDenied;
    ProgramResult bare = mtools_->Run("mdir", {"-a", "-b", "-f", kRoot});
    if (why) *why = bare.errors;
    if (bare.status != 0 || !bare.output.empty()) return DosError::kAccessDenied;
    listing.clear();
    return DosError::kNone;
  }
  if (storedPath && !MtoolsNamesBelow(shortNames.output, *storedPath)) {
    return DosError::kPathNotFound;
  }
  ProgramResult attrib = mtools_->Run("mattrib", {"-X", Child(mtoolsFolder, "*")});
  if (why) *why = attrib.errors;
  if (attrib.status != 0) return DosError::kAccessDenied;
  if (!ReadMtoolsListing(shortNames.output, attrib.output, listing)) {
    if (why) *why = "mattrib and mshortname list " + mtoolsFolder + " differently";
    return DosError::kAccessDenied;
  }
  return DosError::kNone;
}

DosError ImageVolume::FolderListing(const std::vector<std::string>& folders, Listing*& listing,
                                    std::string& mtoolsFolder, bool fresh) {
  if (folders.size() >= 2) {
    // A folder deep down is listed at once, without the ones on its way,
    // when mtools finds it under exactly the short names asked for.
    std::string path = kRoot, stored = kRoot;
    for (const std::string& name : folders) {
      path = Child(path, name);
      stored += name + "/";
    }
    auto known = listings_.find(path);
    if (known == listings_.end()) {
      Listing read;
      if (ReadListing(path, read, nullptr, &stored) == DosError::kNone) {
        known = listings_.emplace(path, std::move(read)).first;
      }
    }
    if (known != listings_.end()) {
      listing = &known->second;
      mtoolsFolder = path;
      return DosError::kNone;
    }
  }
  std::string folder = kRoot;
  for (std::size_t depth = 0;; ++depth) {
    auto known = listings_.find(folder);
    if (known == listings_.end()) {
      Listing read;
      if (DosError e = ReadListing(folder, read); e != DosError::kNone) {
        if (fresh || depth == 0) return e;
        // Known to be there from a listing that may be old by now.
        Forget();
        return FolderListing(folders, listing, mtoolsFolder, true);
      }
      known = listings_.emplace(folder, std::move(read)).first;
    }
    if (depth == folders.size()) {
      listing = &known->second;
      mtoolsFolder = folder;
      return DosError::kNone;
    }
    const Listing& entries = known->second;
    auto sub = std::find_if(entries.begin(), entries.end(),
                            [&](const Entry& e) { return e.folder && e.name == folders[depth]; });
    if (sub == entries.end()) return DosError::kPathNotFound;
    folder = Child(folder, sub->name);
  }
}

DosError ImageVolume::FindExisting(const DosPath& path, Found& found) {
  std::string folder;
  if (DosError e = FolderListing(path.folders, found.listing, folder); e != DosError::kNone) {
    return e;
  }
  if (!path.name) return DosError::kFileNotFound;
  auto entry = std::find_if(found.listing->begin(), found.listing->end(),
                            [&](const Entry& e) { return e.name == *path.name; });
  if (entry == found.listing->end()) return DosError::kFileNotFound;
  found.entry = &*entry;
  found.mtoolsFolder = folder;
  found.mtoolsPath = Child(folder, entry->name);
  if (pending_.count(found.mtoolsPath) != 0) {
    // Made, not yet written: it is there, empty.
    const std::string name = entry->name;
    if (CopyIn(folder, name, -1).status != 0) return Failure(path, false);
    return FindExisting(path, found);
  }
  return DosError::kNone;
}

ImageVolume::Entry* ImageVolume::EntryAt(const std::string& mtoolsFolder, const std::string& name) {
  auto known = listings_.find(mtoolsFolder);
  if (known == listings_.end()) {
    Listing read;
    if (ReadListing(mtoolsFolder, read) != DosError::kNone) return nullptr;
    known = listings_.emplace(mtoolsFolder, std::move(read)).first;
  }
  auto entry = std::find_if(known->second.begin(), known->second.end(),
                            [&](const Entry& e) { return e.name == name; });
  return entry == known->second.end() ? nullptr : &*entry;
}

std::string ImageVolume::SpellingFor(const std::string& mtoolsFolder, const Listing& listing,
                                     const std::string& name) const {
  auto remembered = spellings_.find(Child(mtoolsFolder, name));
  if (remembered == spellings_.end()) return "";
  // Another entry's long name may not be taken, in any case.
  std::string upper = AsciiUpper(remembered->second);
  if (std::any_of(listing.begin(), listing.end(),
                  [&](const Entry& e) { return AsciiUpper(e.shown) == upper; })) {
    return "";
  }
  return remembered->second;
}

void ImageVolume::RememberSpelling(const std::string& mtoolsFolder, const Entry& entry) {
  std::string key = Child(mtoolsFolder, entry.name);
  if (IsSpellingOf(entry.shown, entry.name)) {
    spellings_[key] = entry.shown;
  } else {
    spellings_.erase(key);
  }
}

void ImageVolume::KeepShortName(const std::string& mtoolsFolder, const std::string& spelling,
                                const std::string& name) {
  std::string longPath = Child(mtoolsFolder, spelling);
  ProgramResult made = mtools_->Run("mshortname", {longPath});
  if (made.status == 0 && DosShortName(MtoolsLastPart(TrimRight(made.output))) == name) return;
  ProgramResult renamed =
      mtools_->Run("mren", With(kNeverAskRename, {longPath, Child(mtoolsFolder, name)}));
  if (renamed.status != 0) Forget();
}

FatEntryLookup ImageVolume::InImage(const DosPath& path, FatEntryFound* found) {
  std::vector<std::string> way = path.folders;
  way.push_back(path.name.value_or(""));
  return LookUpFatEntry(mtools_->ImageFd(), offset_, layout_, way, found);
}

std::optional<std::uint64_t> ImageVolume::SizeInEntry(const DosPath& path, const Found& found) {
  std::vector<std::string> way = path.folders;
  way.push_back(found.entry->name);
  return FileSizeInEntry(mtools_->ImageFd(), offset_, layout_, way);
}

DosError ImageVolume::CopyOut(SharedCopy& copy, std::optional<std::uint64_t> prefix) {
  int fd = mtools_->TempFile();
  if (fd < 0) return DosErrorFromErrno(errno);
  copy.Hold(fd, prefix);
  if (!prefix) {
    return mtools_->Run("mtype", {copy.mtoolsPath()}, -1, fd).status == 0 ? DosError::kNone
                                                                          : DosError::kAccessDenied;
  }
  std::uint64_t copied = 0;
  ProgramResult typed = mtools_->RunCapped("mtype", {copy.mtoolsPath()}, fd, *prefix, copied);
  if (copied == *prefix) return DosError::kNone;
  // A chain shorter than its entry says: what mtype gave is the whole file.
  if (typed.status != 0) return DosError::kAccessDenied;
  copy.Hold(copy.Release(), std::nullopt);
  return DosError::kNone;
}

DosError ImageVolume::CopyWhole(SharedCopy& copy) {
  // A copy that the volume no longer shares is of a file changed since.
  auto known = copies_.find(copy.mtoolsPath());
  if (known == copies_.end() || known->second.get() != &copy) return DosError::kAccessDenied;
  if (CopyOut(copy, std::nullopt) == DosError::kNone) return DosError::kNone;
  Forget();
  return DosError::kAccessDenied;
}

DosError ImageVolume::OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  Found found;
  if (DosError e = FindExisting(path, found); e != DosError::kNone) return e;
  if (found.entry->folder) return DosError::kAccessDenied;
  auto known = copies_.find(found.mtoolsPath);
  if (known == copies_.end()) {
    // Reading the start of a large file (a journal's few lines, a boot file's
    // first) costs the start, not the file.
    const std::optional<std::uint64_t> size = SizeInEntry(path, found);
    const bool large = size && *size > kPrefixBytes;
    auto fresh = std::make_shared<SharedCopy>(found.mtoolsPath);
    if (CopyOut(*fresh, large ? std::optional(kPrefixBytes) : std::nullopt) != DosError::kNone) {
      return Failure(path);
    }
    known = copies_.emplace(found.mtoolsPath, std::move(fresh)).first;
  }
  file = std::make_unique<ReadFile>(*this, known->second);
  return DosError::kNone;
}

DosError ImageVolume::GetFileSize(const DosPath& path, std::uint64_t& size) {
  Found found;
  if (DosError e = FindExisting(path, found); e != DosError::kNone) return e;
  if (found.entry->folder) return DosError::kAccessDenied;
  if (std::optional<std::uint64_t> inEntry = SizeInEntry(path, found)) {
    size = *inEntry;
    return DosError::kNone;
  }
  return Volume::GetFileSize(path, size);
}

DosError ImageVolume::Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  Listing* listing = nullptr;
  std::string folder;
  if (DosError e = FolderListing(path.folders, listing, folder); e != DosError::kNone) return e;
  if (!path.name) return DosError::kPathNotFound;
  const std::string& name = *path.name;
  auto entry = std::find_if(listing->begin(), listing->end(),
                            [&](const Entry& e) { return e.name == name; });
  if (entry != listing->end() && (entry->folder || (entry->attributes & kAttrReadOnly))) {
    return DosError::kAccessDenied;
  }
  // A file replaced keeps its spelling; a new one gets that of the file that
  // had the name before it in this run.
  std::string spelling;
  if (entry != listing->end()) {
    if (IsSpellingOf(entry->shown, name)) spelling = entry->shown;
  } else {
    spelling = SpellingFor(folder, *listing, name);
  }
  int fd = mtools_->TempFile();
  if (fd < 0) return DosErrorFromErrno(errno);
  std::string target = Child(folder, name);
  // The file goes into the image once, whole, when it is closed (or synced):
  // until then the image holds it as it was, or not at all. Whatever looks
  // at it before that finds it empty, as a DOS create leaves it.
  pending_.insert(target);
  spellings_.erase(target);
  // mcopy gives a new or replaced file the archive bit and nothing else.
  std::string shown = spelling.empty() ? HostName(name) : spelling;
  if (Entry* made_entry = EntryAt(folder, name)) {
    made_entry->attributes = kAttrArchive;
    made_entry->shown = shown;
  } else if (auto known = listings_.find(folder); known != listings_.end()) {
    known->second.push_back(Entry{name, false, kAttrArchive, shown});
  }
  copies_.erase(target);
  file = std::make_unique<WriteFile>(*this, folder, path.folders, name, fd);
  return DosError::kNone;
}

ProgramResult ImageVolume::CopyIn(const std::string& mtoolsFolder, const std::string& name,
                                  int input) {
  const std::string mtoolsPath = Child(mtoolsFolder, name);
  Entry* entry = EntryAt(mtoolsFolder, name);
  std::string spelling = entry && IsSpellingOf(entry->shown, name) ? entry->shown : "";
  ProgramResult result =
      spelling.empty() ? mtools_->Run("mcopy", With(kReplace, {"-", mtoolsPath}), input)
                       : mtools_->Run("mcopy", With(kReplace, {"-", Child(mtoolsFolder, spelling)}),
                                      input, -1, Mtools::Names::kLong);
  if (result.status == 0) {
    if (!spelling.empty()) KeepShortName(mtoolsFolder, spelling, name);
    pending_.erase(mtoolsPath);
  }
  return result;
}

DosError ImageVolume::Store(const std::string& mtoolsFolder,
                            const std::vector<std::string>& folders, const std::string& name,
                            int fd) {
  std::string mtoolsPath = Child(mtoolsFolder, name);
  copies_.erase(mtoolsPath);
  if (::lseek(fd, 0, SEEK_SET) != 0) return DosErrorFromErrno(errno);
  ProgramResult stored = CopyIn(mtoolsFolder, name, fd);
  // mcopy can stop short ("Short write") and still succeed.
  struct stat written {};
  std::vector<std::string> path = folders;
  path.push_back(name);
  if (stored.status == 0 && ::fstat(fd, &written) == 0 &&
      FileSizeInEntry(mtools_->ImageFd(), offset_, layout_, path) ==
          static_cast<std::uint64_t>(written.st_size)) {
    return DosError::kNone;
  }
  Forget();
  // A failed copy can take the file away with it; it stays, empty. The
  // listing that this copy read is out of date again once it has run.
  CopyIn(mtoolsFolder, name, -1);
  Forget();
  return TooBigForFreeSpace(fd) ? DosError::kDiskFull : DosError::kAccessDenied;
}

DosError ImageVolume::Erase(const DosPath& path) {
  return EraseEach({path});
}

DosError ImageVolume::EraseEach(const std::vector<DosPath>& paths) {
  std::vector<std::string> mtoolsPaths;
  for (const DosPath& path : paths) {
    Found found;
    if (DosError e = FindExisting(path, found); e != DosError::kNone) return e;
    if (found.entry->folder || (found.entry->attributes & kAttrReadOnly)) {
      return DosError::kAccessDenied;
    }
    mtoolsPaths.push_back(found.mtoolsPath);
  }
  if (mtoolsPaths.empty()) return DosError::kNone;
  // mdel goes through its names in order; after a failure the listings are
  // read afresh, and tell which of them are gone.
  if (mtools_->Run("mdel", mtoolsPaths).status != 0) return Failure(paths.front());
  // What mdel says it did is checked in the image itself.
  for (const DosPath& path : paths) {
    if (InImage(path) != FatEntryLookup::kMissing) {
      Forget();
      return DosError::kAccessDenied;
    }
  }
  for (const DosPath& path : paths) {
    Found found;
    if (FindExisting(path, found) != DosError::kNone) continue;
    RememberSpelling(found.mtoolsFolder, *found.entry);
    found.listing->erase(found.listing->begin() + (found.entry - found.listing->data()));
    copies_.erase(found.mtoolsPath);
  }
  return DosError::kNone;
}

DosError ImageVolume::Rename(const DosPath& from, const DosPath& to) {
  Found source;
  if (DosError e = FindExisting(from, source); e != DosError::kNone) return e;
  if (source.entry->folder) return DosError::kAccessDenied;
  // Listings read afresh on the way would take `source` with them.
  Entry moved = *source.entry;
  const std::string sourceFolder = source.mtoolsFolder;
  const std::string sourcePath = source.mtoolsPath;
  Listing* target = nullptr;
  std::string folder;
  if (DosError e = FolderListing(to.folders, target, folder); e != DosError::kNone) return e;
  if (!to.name) return DosError::kPathNotFound;
  if (std::any_of(target->begin(), target->end(),
                  [&](const Entry& e) { return e.name == *to.name; })) {
    return DosError::kAccessDenied;
  }
  std::string targetPath = Child(folder, *to.name);
  std::string spelling = SpellingFor(folder, *target, *to.name);
  ProgramResult renamed =
      spelling.empty()
          ? mtools_->Run("mren", With(kNeverAskRename, {sourcePath, targetPath}))
          : mtools_->Run("mren", With(kNeverAskRename, {sourcePath, Child(folder, spelling)}), -1,
                         -1, Mtools::Names::kLong);
  if (renamed.status != 0) return Failure(from);
  if (!spelling.empty()) KeepShortName(folder, spelling, *to.name);
  DosPath left = from;
  left.name = moved.name;
  if (InImage(left) != FatEntryLookup::kMissing || InImage(to) != FatEntryLookup::kFound) {
    Forget();
    return DosError::kAccessDenied;
  }
  RememberSpelling(sourceFolder, moved);
  spellings_.erase(targetPath);
  if (auto known = listings_.find(sourceFolder); known != listings_.end()) {
    Listing& left = known->second;
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](const Entry& e) { return e.name == moved.name; }),
               left.end());
  }
  moved.name = *to.name;
  // mren drops a long name; the short name keeps its case bits, which are
  // not known here.
  moved.shown = spelling;
  if (auto known = listings_.find(folder); known != listings_.end()) {
    known->second.push_back(moved);
  }
  // A rename keeps the bytes: a copy read out before goes with the name.
  auto read = copies_.find(sourcePath);
  std::shared_ptr<SharedCopy> carried = read == copies_.end() ? nullptr : read->second;
  copies_.erase(sourcePath);
  copies_.erase(targetPath);
  if (carried) {
    carried->MovedTo(targetPath);
    copies_[targetPath] = std::move(carried);
  }
  return DosError::kNone;
}

DosError ImageVolume::GetAttributes(const DosPath& path, std::uint8_t& attributes) {
  Found found;
  if (DosError e = FindExisting(path, found); e != DosError::kNone) return e;
  attributes = found.entry->attributes | (found.entry->folder ? kAttrDirectory : 0);
  return DosError::kNone;
}

DosError ImageVolume::SetAttributes(const DosPath& path, std::uint8_t attributes) {
  Found found;
  if (DosError e = FindExisting(path, found); e != DosError::kNone) return e;
  if (found.entry->folder) attributes &= static_cast<std::uint8_t>(~kAttrDirectory);
  if (attributes & ~kSettableAttributes) return DosError::kAccessDenied;
  std::vector<std::string> arguments;
  static constexpr std::pair<std::uint8_t, char> kLetters[] = {
      {kAttrReadOnly, 'r'}, {kAttrHidden, 'h'}, {kAttrSystem, 's'}, {kAttrArchive, 'a'}};
  for (auto [bit, letter] : kLetters) {
    if ((found.entry->attributes & bit) == (attributes & bit)) continue;
    arguments.push_back(std::string(1, (attributes & bit) ? '+' : '-') + letter);
  }
  if (arguments.empty()) return DosError::kNone;
  arguments.push_back(found.mtoolsPath);
  ProgramResult set = mtools_->Run("mattrib", arguments);
  if (set.status != 0) return Failure(path);
  FatEntryFound entry;
  if (InImage(path, &entry) != FatEntryLookup::kFound ||
      (entry.attributes & kSettableAttributes) != attributes) {
    Forget();
    return DosError::kAccessDenied;
  }
  found.entry->attributes = attributes;
  return DosError::kNone;
}

DosError ImageVolume::GetFreeSpace(FreeSpace& space) {
  std::uint64_t free = 0;
  if (!CountFreeClusters(mtools_->ImageFd(), offset_, layout_, free)) {
    return DosError::kInvalidFunction;
  }
  space.bytes = free * layout_.clusterBytes;
  space.clusterBytes = layout_.clusterBytes;
  space.rootEntries =
      FreeRootSlots(mtools_->ImageFd(), offset_, layout_).value_or(FreeSpace::kUnlimited);
  return DosError::kNone;
}

DosError ImageVolume::Find(const DosPath& path, std::string& storedName) {
  Found found;
  if (DosError e = FindExisting(path, found); e != DosError::kNone) return e;
  if (found.entry->folder) return DosError::kFileNotFound;
  storedName = found.entry->name;
  return DosError::kNone;
}

DosError ImageVolume::Flush() {
  int fd = ::open(imageFile_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno);
  int result = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  if (result != 0 && saved != EINVAL && saved != EROFS) return DosWriteErrorFromErrno(saved);
  return DosError::kNone;
}

}  // namespace kestrobel
