// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/overlay_volume.h"

#include <algorithm>
#include <cstring>

#include "dos/disk.h"

namespace kestrobel {
namespace {

// Keeps changes to a volume in memory and leaves the storage below as it is. Resolve works out
// what a path names, asking `entries_` first and `base_` second; Record turns that answer into an
// entry of the view, and the operation then alters the entry. An entry is never taken out of the
// map again, since it has to go on answering for its name. File bytes sit in a Content shared by
// the entry and the files open on it, and Load fetches them from below when first needed. Changes
// finally compares each entry with the volume below and reports those that differ.
constexpr std::uint8_t kAttrVolumeLabel = 0x08;

/// The view's key of a path: its folders and name as DOS looks them up.
std::string Key(const DosPath& path) {
  // Folder "DOS" and name "EDIT.COM" give "\DOS\EDIT.COM"; a file in the root gives "\EDIT.COM". A
  // path without a name would end in a bare backslash, so the lookups in the map test `path.name`
  // first.
  std::string key;
  for (const std::string& folder : path.folders) key += "\\" + folder;
  return key + "\\" + path.name.value_or("");
}

}  // namespace

/// The bytes of a file in the view. Shared by the entry that names it and by
/// the files open on it, as an open host file shares its inode: a rename
/// takes the bytes along, an erase leaves them to those still open.
struct OverlayVolume::Content {
  // Meaningful only once `loaded` is true, so Load has to run before a reader is given this.
  std::string bytes;
  /// False while the bytes are still those of `source` below, not read yet.
  bool loaded = false;
  /// The file below whose bytes these were before the run wrote any.
  std::optional<DosPath> source;
  bool written = false;  // the run created or emptied the file
};

// The view's record of one name. It outlives an erase on purpose: with `exists` false it hides the
// file that is still there in the volume below.
struct OverlayVolume::Entry {
  DosPath path;
  bool exists = true;  // false: erased in the view
  bool folder = false;
  std::string storedName;
  // Held without the directory bit: `folder` carries that, and GetAttributes puts it back.
  std::uint8_t attributes = 0;
  std::shared_ptr<Content> content;  // files that exist
};

// A snapshot that Resolve fills and Record takes. kMissing with `entry` set means that the name is
// gone in the view; kMissing with a null `entry` means that the view has no record and no such
// file was found below.
struct OverlayVolume::Current {
  enum class Kind { kMissing, kFile, kFolder };
  Kind kind = Kind::kMissing;
  // Points into `entries_`. It stays valid while other names are recorded, because a std::map does
  // not move its elements on insertion.
  Entry* entry = nullptr;  // the view's own record, when it has one
  std::string storedName;
  std::uint8_t attributes = 0;
};

// A reader with a position of its own over shared bytes. Its shared_ptr keeps them alive after an
// erase or a replace has dropped them from the entry.
class OverlayVolume::ReadFile : public VolumeFile {
 public:
  explicit ReadFile(std::shared_ptr<Content> content) : content_(std::move(content)) {}

  DosError Read(char* buffer, std::size_t size, std::size_t& got) override {
    const std::string& bytes = content_->bytes;
    // A create can empty the bytes under an open reader, so the subtraction is made only when
    // something is left. With 10 bytes, position 8 and size 5, `got` is 2.
    got = position_ < bytes.size() ? std::min(size, bytes.size() - position_) : 0;
    // The start is clamped to the end of the string, so the pointer stays in range even when
    // `position_` lies beyond it; `got` is 0 then.
    std::memcpy(buffer, bytes.data() + std::min(position_, bytes.size()), got);
    position_ += got;
    return DosError::kNone;
  }
  DosError Write(const char*, std::size_t) override { return DosError::kAccessDenied; }
  DosError Sync() override { return DosError::kNone; }
  DosError Close() override { return DosError::kNone; }

 private:
  std::shared_ptr<Content> content_;
  std::size_t position_ = 0;
};

// Writes go straight into the shared bytes, so readers open on the same Content see them at once,
// without a Sync or Close.
class OverlayVolume::WriteFile : public VolumeFile {
 public:
  explicit WriteFile(std::shared_ptr<Content> content) : content_(std::move(content)) {}

  DosError Read(char*, std::size_t, std::size_t&) override { return DosError::kAccessDenied; }
  DosError Write(const char* data, std::size_t size) override {
    std::string& bytes = content_->bytes;
    // Emptied again behind this file's back: the gap reads as zeros, as on a host.
    if (bytes.size() < position_) bytes.resize(position_, '\0');
    // Overwrites what is there and appends the rest: with 10 bytes, position 8 and size 5, two
    // bytes are replaced and the length becomes 13. The resize above keeps the subtraction from
    // wrapping.
    bytes.replace(position_, std::min(size, bytes.size() - position_), data, size);
    position_ += size;
    return DosError::kNone;
  }
  DosError Sync() override { return DosError::kNone; }
  DosError Close() override { return DosError::kNone; }

 private:
  std::shared_ptr<Content> content_;
  std::size_t position_ = 0;
};

OverlayVolume::OverlayVolume(std::unique_ptr<Volume> base) : base_(std::move(base)) {}

OverlayVolume::~OverlayVolume() = default;

// A missing file is no error here: the result is kNone with kMissing, and the caller picks the
// answer that fits its operation. Other errors from below, such as a missing folder, are passed
// on.
DosError OverlayVolume::Resolve(const DosPath& path, Current& current) {
  current = Current{};
  if (path.name) {
    auto known = entries_.find(Key(path));
    if (known != entries_.end()) {
      // Folders are never made or removed, so the folders on the way exist.
      Entry& entry = known->second;
      current.entry = &entry;
      // The search must end here for an erased name, as the volume below would still find the
      // file.
      if (!entry.exists) return DosError::kNone;
      current.kind = entry.folder ? Current::Kind::kFolder : Current::Kind::kFile;
      current.storedName = entry.storedName;
      current.attributes = entry.attributes;
      return DosError::kNone;
    }
  }
  std::string stored;
  DosError found = base_->Find(path, stored);
  if (found == DosError::kFileNotFound) {
    // Find sees files only; a folder of that name still has attributes.
    std::uint8_t attributes = 0;
    if (path.name && base_->GetAttributes(path, attributes) == DosError::kNone &&
        (attributes & kAttrDirectory)) {
      current.kind = Current::Kind::kFolder;
      current.storedName = *path.name;
      current.attributes = attributes & static_cast<std::uint8_t>(~kAttrDirectory);
    }
    return DosError::kNone;
  }
  if (found != DosError::kNone) return found;
  if (DosError e = base_->GetAttributes(path, current.attributes); e != DosError::kNone) return e;
  current.kind = Current::Kind::kFile;
  current.storedName = stored;
  return DosError::kNone;
}

// `current` must come from Resolve for this same path. Recording alone is no change: the new entry
// repeats the state below, and Changes leaves out entries that are equal.
OverlayVolume::Entry& OverlayVolume::Record(const DosPath& path, const Current& current) {
  if (current.entry) return *current.entry;
  Entry& entry = entries_[Key(path)];
  entry.path = path;
  entry.exists = current.kind != Current::Kind::kMissing;
  entry.folder = current.kind == Current::Kind::kFolder;
  entry.storedName = current.storedName;
  entry.attributes = current.attributes;
  if (current.kind == Current::Kind::kFile) {
    // The bytes are not read yet. An erase, a rename or a change of attributes does not need them,
    // and `source` remembers where to get them.
    entry.content = std::make_shared<Content>();
    entry.content->source = path;
  }
  return entry;
}

DosError OverlayVolume::ReadBelow(const DosPath& path, std::string& bytes) {
  std::unique_ptr<VolumeFile> file;
  if (DosError e = base_->OpenRead(path, file); e != DosError::kNone) return e;
  // Collected apart, so that `bytes` is untouched when a read or the close fails.
  std::string read;
  char buffer[64 * 1024];
  std::size_t got = 0;
  do {
    if (DosError e = file->Read(buffer, sizeof buffer, got); e != DosError::kNone) return e;
    read.append(buffer, got);
  } while (got > 0);
  if (DosError e = file->Close(); e != DosError::kNone) return e;
  bytes = std::move(read);
  return DosError::kNone;
}

DosError OverlayVolume::Load(Content& content) {
  // Reading again would put the old bytes over those the run has written. Content that is not
  // loaded has a `source`, since Record sets it and Create marks the content loaded before
  // dropping it. After a failed read `loaded` stays false, and the next call tries again.
  if (content.loaded) return DosError::kNone;
  if (DosError e = ReadBelow(*content.source, content.bytes); e != DosError::kNone) return e;
  content.loaded = true;
  return DosError::kNone;
}

DosError OverlayVolume::OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  Current current;
  if (DosError e = Resolve(path, current); e != DosError::kNone) return e;
  // Whatever is no file gets the answer of the volume below.
  if (current.kind != Current::Kind::kFile) {
    // With a record in the view the volume below must not be asked, because it would still open a
    // file that was erased or moved away here.
    if (current.kind == Current::Kind::kMissing && current.entry) return DosError::kFileNotFound;
    if (current.kind == Current::Kind::kFolder && current.entry) return DosError::kAccessDenied;
    return base_->OpenRead(path, file);
  }
  // Read from the view's own copy even while unchanged, so that a later
  // rewrite reaches a reader still open, as it does on a host file.
  Entry& entry = Record(path, current);
  if (DosError e = Load(*entry.content); e != DosError::kNone) return e;
  file = std::make_unique<ReadFile>(entry.content);
  return DosError::kNone;
}

DosError OverlayVolume::Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) {
  Current current;
  if (DosError e = Resolve(path, current); e != DosError::kNone) return e;
  if (!path.name) return DosError::kPathNotFound;
  if (current.kind == Current::Kind::kFolder) return DosError::kAccessDenied;
  if (current.kind == Current::Kind::kFile && (current.attributes & kAttrReadOnly)) {
    return DosError::kAccessDenied;
  }
  Entry& entry = Record(path, current);
  // A name that did not exist is stored as asked for; an existing file skips this and keeps its
  // stored spelling.
  if (!entry.exists) {
    entry.exists = true;
    entry.storedName = *path.name;
  }
  // An emptied file keeps its name and its bytes' identity, as an emptied host file does.
  if (!entry.content) entry.content = std::make_shared<Content>();
  Content& content = *entry.content;
  content.bytes.clear();
  // Empty counts as loaded, or Load would bring the old bytes back. Without a `source`, Changes no
  // longer reports the file as moved from elsewhere.
  content.loaded = true;
  content.source.reset();
  content.written = true;
  entry.attributes = base_->CreatedAttributes();
  file = std::make_unique<WriteFile>(entry.content);
  return DosError::kNone;
}

DosError OverlayVolume::Erase(const DosPath& path) {
  Current current;
  if (DosError e = Resolve(path, current); e != DosError::kNone) return e;
  if (current.kind == Current::Kind::kMissing) return DosError::kFileNotFound;
  if (current.kind == Current::Kind::kFolder || (current.attributes & kAttrReadOnly)) {
    return DosError::kAccessDenied;
  }
  Entry& entry = Record(path, current);
  entry.exists = false;
  // Lets go of the entry's share only. A later Create finds no content and makes a new one, so it
  // does not touch the bytes that older open files still use.
  entry.content.reset();
  return DosError::kNone;
}

DosError OverlayVolume::Rename(const DosPath& from, const DosPath& to) {
  Current source;
  if (DosError e = Resolve(from, source); e != DosError::kNone) return e;
  if (source.kind == Current::Kind::kMissing) return DosError::kFileNotFound;
  if (source.kind == Current::Kind::kFolder) return DosError::kAccessDenied;
  Current target;
  // Both names are resolved and checked before either is recorded, so a refusal alters nothing. A
  // rename of a file to its own name finds the target existing and is refused.
  if (DosError e = Resolve(to, target); e != DosError::kNone) return e;
  if (!to.name) return DosError::kPathNotFound;
  if (target.kind != Current::Kind::kMissing) return DosError::kAccessDenied;

  Entry& moved = Record(from, source);
  // The content travels with its `source`, so a file renamed from A to B and then to C is still
  // known to come from A.
  std::shared_ptr<Content> content = std::move(moved.content);
  std::uint8_t attributes = moved.attributes;
  moved.exists = false;
  Entry& arrived = Record(to, target);
  arrived.exists = true;
  arrived.folder = false;
  arrived.storedName = *to.name;
  arrived.attributes = attributes;
  arrived.content = std::move(content);
  return DosError::kNone;
}

DosError OverlayVolume::Replace(const DosPath& from, const DosPath& to) {
  Current source;
  if (DosError e = Resolve(from, source); e != DosError::kNone) return e;
  if (source.kind == Current::Kind::kMissing) return DosError::kFileNotFound;
  Current target;
  if (DosError e = Resolve(to, target); e != DosError::kNone) return e;
  if (!to.name || target.kind == Current::Kind::kMissing) return DosError::kFileNotFound;
  // Equal paths have to be refused: `moved` and `replaced` would be one entry, left marked as not
  // existing.
  if (source.kind == Current::Kind::kFolder || target.kind == Current::Kind::kFolder ||
      (target.attributes & kAttrReadOnly) || Key(from) == Key(to)) {
    return DosError::kAccessDenied;
  }
  Entry& moved = Record(from, source);
  std::shared_ptr<Content> content = std::move(moved.content);
  std::uint8_t attributes = moved.attributes;
  moved.exists = false;
  // The target keeps its name as stored, as a host rename over it does.
  Entry& replaced = Record(to, target);
  replaced.attributes = attributes;
  replaced.content = std::move(content);
  return DosError::kNone;
}

DosError OverlayVolume::GetAttributes(const DosPath& path, std::uint8_t& attributes) {
  auto known = path.name ? entries_.find(Key(path)) : entries_.end();
  if (known == entries_.end()) return base_->GetAttributes(path, attributes);
  const Entry& entry = known->second;
  if (!entry.exists) return DosError::kFileNotFound;
  attributes = entry.attributes | (entry.folder ? kAttrDirectory : 0);
  return DosError::kNone;
}

DosError OverlayVolume::SetAttributes(const DosPath& path, std::uint8_t attributes) {
  Current current;
  if (DosError e = Resolve(path, current); e != DosError::kNone) return e;
  if (current.kind == Current::Kind::kMissing) return DosError::kFileNotFound;
  // A folder may be given its own directory bit, which is dropped here; on a file the same bit
  // reaches the check below and is refused.
  if (current.kind == Current::Kind::kFolder) {
    attributes &= static_cast<std::uint8_t>(~kAttrDirectory);
  }
  if (attributes & (kAttrVolumeLabel | kAttrDirectory)) return DosError::kAccessDenied;
  Record(path, current).attributes = attributes;
  return DosError::kNone;
}

DosError OverlayVolume::Find(const DosPath& path, std::string& storedName) {
  auto known = path.name ? entries_.find(Key(path)) : entries_.end();
  if (known == entries_.end()) return base_->Find(path, storedName);
  const Entry& entry = known->second;
  // Folders are hidden here because Find answers for files only, as in the volume below.
  if (!entry.exists || entry.folder) return DosError::kFileNotFound;
  storedName = entry.storedName;
  return DosError::kNone;
}

// Builds a version before from the volume below and a version after from the entry, for each entry
// in key order. `changes` is assigned only when all entries have been handled, so an error leaves
// it as it was.
DosError OverlayVolume::Changes(std::vector<Change>& changes) {
  std::vector<Change> found;
  for (auto& [key, entry] : entries_) {
    Change change;
    change.folders = entry.path.folders;
    change.name = entry.path.name.value_or("");

    // What the volume below holds there; the view never changed it.
    std::string stored;
    std::uint8_t attributes = 0;
    DosError below = base_->Find(entry.path, stored);
    if (below == DosError::kNone) {
      if (DosError e = base_->GetAttributes(entry.path, attributes); e != DosError::kNone) {
        return e;
      }
      Version before{stored, attributes, false, {}};
      if (DosError e = ReadBelow(entry.path, before.bytes); e != DosError::kNone) return e;
      change.before = std::move(before);
    } else if (below == DosError::kFileNotFound) {
      if (base_->GetAttributes(entry.path, attributes) == DosError::kNone &&
          (attributes & kAttrDirectory)) {
        change.before = Version{
            *entry.path.name, static_cast<std::uint8_t>(attributes & ~kAttrDirectory), true, {}};
      }
    } else if (below != DosError::kPathNotFound) {
      return below;
    }

    if (entry.exists) {
      Version after{entry.storedName, entry.attributes, entry.folder, {}};
      if (entry.content) {
        // A file that was only renamed or given attributes may not have been read until now.
        if (DosError e = Load(*entry.content); e != DosError::kNone) return e;
        after.bytes = entry.content->bytes;
        change.written = entry.content->written;
        const std::optional<DosPath>& source = entry.content->source;
        // A file moved away and back has its own path as source, which is no move.
        if (source && Key(*source) != key) change.movedFrom = source;
      }
      change.after = std::move(after);
    }

    const auto same = [](const Version& a, const Version& b) {
      return a.storedName == b.storedName && a.attributes == b.attributes && a.folder == b.folder &&
             a.bytes == b.bytes;
    };
    // Both sides absent, as for a file created and erased again, is no change; just one absent is.
    // The first test also ensures that `after` has a value when `before` does.
    if (change.before.has_value() != change.after.has_value() ||
        (change.before && !same(*change.before, *change.after))) {
      found.push_back(std::move(change));
    }
  }
  changes = std::move(found);
  return DosError::kNone;
}

}  // namespace kestrobel
