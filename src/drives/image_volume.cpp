#include "drives/image_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>

#include "base/cp437.h"
#include "dos/disk.h"
#include "dos/dos_name.h"
#include "drives/host_errors.h"

namespace kestrobel {
namespace {

constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kSettableAttributes =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
constexpr const char* kRoot = "::/";

/// The file systems that have a volume now, by file and offset: two volumes
/// on one would each keep listings that the other's changes make false.
using ImageKey = std::tuple<dev_t, ino_t, std::uint64_t>;
std::set<ImageKey>& OpenImages() {
  static std::set<ImageKey> open;
  return open;
}

/// mtools' UTF-8 output in code page 437, so that the fixed columns of a
/// listing are bytes; a character the code page lacks becomes '?'.
std::string Cp437Text(std::string_view utf8) {
  std::string text;
  for (std::size_t at = 0; at < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[at]);
    int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : 3;
    char32_t u = extra == 0 ? lead : lead & (0x3F >> extra);
    bool valid = lead < 0x80 || (lead >= 0xC2 && lead <= 0xF4);
    for (int i = 1; i <= extra; ++i) {
      auto next = at + i < utf8.size() ? static_cast<unsigned char>(utf8[at + i]) : 0;
      if ((next & 0xC0) != 0x80) {
        valid = false;
        extra = i - 1;
        break;
      }
      u = (u << 6) | (next & 0x3F);
    }
    int c = valid ? UnicodeToCp437(u) : -1;
    text += c < 0 ? '?' : static_cast<char>(c);
    at += extra + 1;
  }
  return text;
}

std::string TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::string Child(const std::string& folder, const std::string& name) {
  return (folder == kRoot ? folder : folder + "/") + HostName(name);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool IsDigits(std::string_view s, std::string_view shape) {
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (shape[i] == '9' ? !digit : s[i] != shape[i]) return false;
  }
  return true;
}

/// One entry of an "mdir -a" listing: the short name in columns 1-8 and
/// 10-12, then the size or <DIR>, the date, the time and the long name.
struct ListedName {
  std::string shortName;  // as shown, case bits applied
  std::string shownName;  // the long name, else the short one: what mattrib shows
  bool folder = false;
};

std::optional<ListedName> ParseDirLine(const std::string& utf8Line) {
  std::string line = Cp437Text(utf8Line);
  if (line.size() < 13 || line[8] != ' ') return std::nullopt;
  std::string_view rest = std::string_view(line).substr(12);
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (fields.size() < 3) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    std::size_t end = rest.find(' ', at);
    if (at >= rest.size()) return std::nullopt;
    fields.push_back(rest.substr(at, end == std::string_view::npos ? rest.npos : end - at));
    at = end == std::string_view::npos ? rest.size() : end;
  }
  bool folder = fields[0] == "<DIR>";
  if (!folder && !IsDigits(fields[0], std::string(fields[0].size(), '9'))) return std::nullopt;
  // mdir shows an hour before ten as one digit (" 9:50").
  bool time = IsDigits(fields[2], "99:99") || IsDigits(fields[2], "9:99");
  if (!IsDigits(fields[1], "9999-99-99") || !time) return std::nullopt;

  ListedName listed;
  std::string base = TrimRight(std::string_view(line).substr(0, 8));
  std::string extension = TrimRight(std::string_view(line).substr(9, 3));
  listed.shortName = extension.empty() ? base : base + "." + extension;
  if (base.empty() || listed.shortName == "." || listed.shortName == "..") return std::nullopt;
  std::string longName = rest.substr(at).size() > 2 ? TrimRight(rest.substr(at + 2)) : "";
  listed.shownName = longName.empty() ? listed.shortName : longName;
  listed.folder = folder;
  return listed;
}

/// One line of "mattrib -X": the attribute letters, a blank, the path.
bool ParseAttribLine(const std::string& utf8Line, std::string& shownName,
                     std::uint8_t& attributes) {
  std::string line = Cp437Text(utf8Line);
  std::size_t path = line.find(" ::/");
  if (path == std::string::npos) return false;
  shownName = TrimRight(line.substr(line.rfind('/') + 1));
  attributes = 0;
  for (char letter : line.substr(0, path)) {
    if (letter == 'R') attributes |= kAttrReadOnly;
    if (letter == 'H') attributes |= kAttrHidden;
    if (letter == 'S') attributes |= kAttrSystem;
    if (letter == 'A') attributes |= kAttrArchive;
  }
  return true;
}

}  // namespace

/// A file copied out of the image once, read by every open of it at its own
/// position until the file changes.
class ImageVolume::SharedCopy {
 public:
  explicit SharedCopy(int fd) : fd_(fd) {}
  ~SharedCopy() { ::close(fd_); }
  SharedCopy(const SharedCopy&) = delete;
  SharedCopy& operator=(const SharedCopy&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class ImageVolume::ReadFile : public VolumeFile {
 public:
  explicit ReadFile(std::shared_ptr<SharedCopy> copy) : copy_(std::move(copy)) {}

  DosError Read(char* buffer, std::size_t size, std::size_t& got) override {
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
  std::shared_ptr<SharedCopy> copy_;
  off_t position_ = 0;
};

class ImageVolume::WriteFile : public VolumeFile {
 public:
  WriteFile(ImageVolume& volume, std::string mtoolsPath, int fd)
      : volume_(volume), mtoolsPath_(std::move(mtoolsPath)), fd_(fd) {}
  ~WriteFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;

  DosError Write(const char* data, std::size_t size) override {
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
    DosError e = volume_.Store(mtoolsPath_, fd_);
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
  std::string mtoolsPath_;
  int fd_;
  off_t size_ = 0;
  bool changed_ = false;  // written since it was last put into the image
};

std::unique_ptr<ImageVolume> ImageVolume::Open(const DiskImage& image, std::string& error) {
  struct stat st {};
  if (::stat(image.file.c_str(), &st) != 0) {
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
  std::unique_ptr<ImageVolume> volume(new ImageVolume(std::move(mtools), key));
  Listing root;
  std::string why;
  if (volume->ReadListing(kRoot, root, &why) != DosError::kNone) {
    why = TrimRight(why);
    std::replace(why.begin(), why.end(), '\n', ' ');
    error = "'" + image.file.string() + "': mtools cannot read the file system (" +
            (why.empty() ? "no listing of its root" : why) + ")";
    return nullptr;
  }
  volume->listings_[kRoot] = std::move(root);
  volume->imageFile_ = image.file.string();
  return volume;
}

ImageVolume::ImageVolume(std::unique_ptr<Mtools> mtools, ImageKey key)
    : mtools_(std::move(mtools)), key_(key) {
  OpenImages().insert(key_);
}

ImageVolume::~ImageVolume() {
  OpenImages().erase(key_);
}

void ImageVolume::Forget() {
  listings_.clear();
  copies_.clear();
}

DosError ImageVolume::Failure(const ProgramResult& result) {
  Forget();
  const std::string& why = result.errors;
  if (why.find("Disk full") != std::string::npos) return DosError::kDiskFull;
  if (why.find("no match for target") != std::string::npos ||
      why.find("Bad target") != std::string::npos) {
    return DosError::kPathNotFound;
  }
  if (why.find("not found") != std::string::npos) return DosError::kFileNotFound;
  return DosError::kAccessDenied;
}

DosError ImageVolume::ReadListing(const std::string& mtoolsFolder, Listing& listing,
                                  std::string* why) {
  ProgramResult dir = mtools_->Run("mdir", {"-a", mtoolsFolder});
  if (why) *why = dir.errors;
  if (dir.status != 0) return Failure(dir);
  std::vector<ListedName> names;
  for (const std::string& line : Lines(dir.output)) {
    if (auto listed = ParseDirLine(line)) names.push_back(*listed);
  }
  std::map<std::string, std::uint8_t> attributes;  // by shown name
  if (!names.empty()) {
    ProgramResult attrib = mtools_->Run("mattrib", {"-X", Child(mtoolsFolder, "*")});
    if (why) *why = attrib.errors;
    if (attrib.status != 0) return Failure(attrib);
    for (const std::string& line : Lines(attrib.output)) {
      std::string shown;
      std::uint8_t bits = 0;
      if (ParseAttribLine(line, shown, bits)) attributes[shown] = bits;
    }
  }
  listing.clear();
  for (const ListedName& listed : names) {
    auto found = attributes.find(listed.shownName);
    std::uint8_t bits = found == attributes.end() ? 0 : found->second;
    listing.push_back(Entry{UpperDosName(listed.shortName), listed.folder, bits});
  }
  return DosError::kNone;
}

DosError ImageVolume::FolderListing(const std::vector<std::string>& folders, Listing*& listing,
                                    std::string& mtoolsFolder) {
  std::string folder = kRoot;
  for (std::size_t depth = 0;; ++depth) {
    auto known = listings_.find(folder);
    if (known == listings_.end()) {
      Listing fresh;
      if (DosError e = ReadListing(folder, fresh); e != DosError::kNone) return e;
      known = listings_.emplace(folder, std::move(fresh)).first;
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
  found.mtoolsPath = Child(folder, entry->name);
  return DosError::kNone;
}

DosError ImageVolume::OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  Found found;
  if (DosError e = FindExisting(path, found); e != DosError::kNone) return e;
  if (found.entry->folder) return DosError::kAccessDenied;
  auto known = copies_.find(found.mtoolsPath);
  if (known == copies_.end()) {
    int fd = mtools_->TempFile();
    if (fd < 0) return DosErrorFromErrno(errno);
    auto fresh = std::make_shared<SharedCopy>(fd);
    ProgramResult typed = mtools_->Run("mtype", {found.mtoolsPath}, -1, fd);
    if (typed.status != 0) return Failure(typed);
    known = copies_.emplace(found.mtoolsPath, std::move(fresh)).first;
  }
  file = std::make_unique<ReadFile>(known->second);
  return DosError::kNone;
}

DosError ImageVolume::Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  Listing* listing = nullptr;
  std::string folder;
  if (DosError e = FolderListing(path.folders, listing, folder); e != DosError::kNone) return e;
  if (!path.name) return DosError::kPathNotFound;
  auto entry = std::find_if(listing->begin(), listing->end(),
                            [&](const Entry& e) { return e.name == *path.name; });
  if (entry != listing->end() && (entry->folder || (entry->attributes & kAttrReadOnly))) {
    return DosError::kAccessDenied;
  }
  int fd = mtools_->TempFile();
  if (fd < 0) return DosErrorFromErrno(errno);
  std::string target = Child(folder, *path.name);
  // The file exists, empty, from now on, as a DOS create leaves it.
  ProgramResult made = mtools_->Run("mcopy", {"-D", "o", "-", target});
  if (made.status != 0) {
    ::close(fd);
    return Failure(made);
  }
  // mcopy gives a new or replaced file the archive bit and nothing else.
  if (entry != listing->end()) {
    entry->attributes = kAttrArchive;
  } else {
    listing->push_back(Entry{*path.name, false, kAttrArchive});
  }
  copies_.erase(target);
  file = std::make_unique<WriteFile>(*this, target, fd);
  return DosError::kNone;
}

DosError ImageVolume::Store(const std::string& mtoolsPath, int fd) {
  copies_.erase(mtoolsPath);
  if (::lseek(fd, 0, SEEK_SET) != 0) return DosErrorFromErrno(errno);
  ProgramResult stored = mtools_->Run("mcopy", {"-D", "o", "-", mtoolsPath}, fd);
  if (stored.status == 0) return DosError::kNone;
  DosError e = Failure(stored);
  // A failed copy can take the file away with it; it stays, empty.
  mtools_->Run("mcopy", {"-D", "o", "-", mtoolsPath});
  return e;
}

DosError ImageVolume::Erase(const DosPath& path) {
  Found found;
  if (DosError e = FindExisting(path, found); e != DosError::kNone) return e;
  if (found.entry->folder || (found.entry->attributes & kAttrReadOnly)) {
    return DosError::kAccessDenied;
  }
  ProgramResult erased = mtools_->Run("mdel", {found.mtoolsPath});
  if (erased.status != 0) return Failure(erased);
  found.listing->erase(found.listing->begin() + (found.entry - found.listing->data()));
  copies_.erase(found.mtoolsPath);
  return DosError::kNone;
}

DosError ImageVolume::Rename(const DosPath& from, const DosPath& to) {
  Found source;
  if (DosError e = FindExisting(from, source); e != DosError::kNone) return e;
  if (source.entry->folder) return DosError::kAccessDenied;
  Entry moved = *source.entry;
  Listing* target = nullptr;
  std::string folder;
  if (DosError e = FolderListing(to.folders, target, folder); e != DosError::kNone) return e;
  if (!to.name) return DosError::kPathNotFound;
  if (std::any_of(target->begin(), target->end(),
                  [&](const Entry& e) { return e.name == *to.name; })) {
    return DosError::kAccessDenied;
  }
  std::string targetPath = Child(folder, *to.name);
  ProgramResult renamed = mtools_->Run("mren", {source.mtoolsPath, targetPath});
  if (renamed.status != 0) return Failure(renamed);
  Listing& from_listing = *source.listing;
  from_listing.erase(std::find_if(from_listing.begin(), from_listing.end(),
                                  [&](const Entry& e) { return e.name == moved.name; }));
  moved.name = *to.name;
  target->push_back(moved);
  copies_.erase(source.mtoolsPath);
  copies_.erase(targetPath);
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
  if (set.status != 0) return Failure(set);
  found.entry->attributes = attributes;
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
