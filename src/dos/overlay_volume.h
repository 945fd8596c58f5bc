// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/volume.h"

namespace kestrobel {

/// A copy-on-write view of another volume: every change (a file created,
/// written, erased or renamed, an attribute set) is kept in memory by the
/// view, and the volume below is only ever read. Reads see the changes, so a
/// run on the view goes exactly as it would on the volume itself, and what it
/// would have changed can be asked afterwards.
///
/// The view answers as the volume below would: the same errors in the same
/// order of checks (a missing folder before a missing name, read-only before
/// anything else), and a created file gets the attributes that volume gives
/// one. What it cannot foresee is a failure of the storage itself, such as a
/// full disk.
class OverlayVolume : public Volume {
 public:
  /// Takes `base` over: it lives (and whatever it holds, such as a lock on
  /// the drive, stays held) as long as the view does.
  explicit OverlayVolume(std::unique_ptr<Volume> base);
  ~OverlayVolume() override;
  OverlayVolume(const OverlayVolume&) = delete;
  OverlayVolume& operator=(const OverlayVolume&) = delete;

  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  DosError Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) override;
  DosError Erase(const DosPath& path) override;
  DosError Rename(const DosPath& from, const DosPath& to) override;
  DosError Replace(const DosPath& from, const DosPath& to) override;
  /// The room below: nothing is taken from it before the first change.
  DosError GetFreeSpace(FreeSpace& space) override { return base_->GetFreeSpace(space); }
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override;
  DosError SetAttributes(const DosPath& path, std::uint8_t attributes) override;
  DosError Find(const DosPath& path, std::string& storedName) override;
  std::uint8_t CreatedAttributes() const override { return base_->CreatedAttributes(); }

  /// A file (or folder) as it stands in the volume below or in the view.
  struct Version {
    std::string storedName;
    std::uint8_t attributes = 0;  // without the folder bit
    bool folder = false;
    std::string bytes;  // files only
  };
  /// One name whose file differs between the volume below and the view.
  struct Change {
    std::vector<std::string> folders;  // from the root down, as looked up
    std::string name;
    std::optional<Version> before;  // nothing: no such file below
    std::optional<Version> after;   // nothing: erased in the view
    /// The run wrote after's bytes itself (it created or emptied the file);
    /// false when they are those of a file that was already there.
    bool written = false;
    /// When after's bytes are those of another file below that the run moved
    /// here (and did not write): that file's place.
    std::optional<DosPath> movedFrom;
  };
  /// Every name whose file now differs from the one below in existence,
  /// bytes, attributes or stored name, in the order of their paths. A name
  /// changed and changed back is not one of them. Fails with the error of a
  /// read of the volume below.
  DosError Changes(std::vector<Change>& changes);

 private:
  struct Content;
  struct Entry;
  struct Current;
  class ReadFile;
  class WriteFile;

  /// What `path` names now, in the view or else below; kPathNotFound when a
  /// folder on the way is missing.
  DosError Resolve(const DosPath& path, Current& current);
  /// The view's own record of `path`, made from what it names now.
  Entry& Record(const DosPath& path, const Current& current);
  /// Reads the bytes of a file below that `content` still stands for.
  DosError Load(Content& content);
  DosError ReadBelow(const DosPath& path, std::string& bytes);

  std::unique_ptr<Volume> base_;
  std::map<std::string, Entry> entries_;  // by the path below the root, as looked up
};

}  // namespace kestrobel
