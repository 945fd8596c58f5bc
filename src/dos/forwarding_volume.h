// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dos/volume.h"

namespace kestrobel {

/// A volume that hands every call to the volume it wraps, for wrappers that
/// change only some of them: whatever the interface gains is passed on too.
class ForwardingVolume : public Volume {
 public:
  explicit ForwardingVolume(std::unique_ptr<Volume> inner) : inner_(std::move(inner)) {}

  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    return inner_->OpenRead(path, file);
  }
  DosError Create(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    return inner_->Create(path, file);
  }
  DosError CreateWhole(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    return inner_->CreateWhole(path, file);
  }
  DosError Erase(const DosPath& path) override { return inner_->Erase(path); }
  DosError EraseEach(const std::vector<DosPath>& paths) override {
    return inner_->EraseEach(paths);
  }
  DosError Rename(const DosPath& from, const DosPath& to) override {
    return inner_->Rename(from, to);
  }
  DosError Replace(const DosPath& from, const DosPath& to) override {
    return inner_->Replace(from, to);
  }
  DosError GetFileSize(const DosPath& path, std::uint64_t& size) override {
    return inner_->GetFileSize(path, size);
  }
  DosError GetFreeSpace(FreeSpace& space) override { return inner_->GetFreeSpace(space); }
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override {
    return inner_->GetAttributes(path, attributes);
  }
  DosError SetAttributes(const DosPath& path, std::uint8_t attributes) override {
    return inner_->SetAttributes(path, attributes);
  }
  DosError Find(const DosPath& path, std::string& storedName) override {
    return inner_->Find(path, storedName);
  }
  std::uint8_t CreatedAttributes() const override { return inner_->CreatedAttributes(); }
  DosError Flush() override { return inner_->Flush(); }
  DosError FlushNames() override { return inner_->FlushNames(); }
  bool NameTaken(const DosPath& path) override { return inner_->NameTaken(path); }
  bool ReadOnlyMedium() override { return inner_->ReadOnlyMedium(); }
  std::string MediumNote() override { return inner_->MediumNote(); }

 protected:
  Volume& inner() { return *inner_; }
  /// Closes the wrapped volume now, before what the wrapper itself holds.
  void ReleaseInner() { inner_.reset(); }

 private:
  std::unique_ptr<Volume> inner_;
};

/// A volume on read-only media, as a write-protected floppy: everything can
/// be read, and every change fails with DOS error 5 before it reaches the
/// volume below.
class ReadOnlyVolume : public ForwardingVolume {
 public:
  using ForwardingVolume::ForwardingVolume;

  DosError Create(const DosPath&, std::unique_ptr<VolumeFile>&) override {
    return DosError::kAccessDenied;
  }
  DosError CreateWhole(const DosPath&, std::unique_ptr<VolumeFile>&) override {
    return DosError::kAccessDenied;
  }
  DosError Erase(const DosPath&) override { return DosError::kAccessDenied; }
  DosError EraseEach(const std::vector<DosPath>&) override { return DosError::kAccessDenied; }
  DosError Rename(const DosPath&, const DosPath&) override { return DosError::kAccessDenied; }
  DosError Replace(const DosPath&, const DosPath&) override { return DosError::kAccessDenied; }
  DosError SetAttributes(const DosPath&, std::uint8_t) override { return DosError::kAccessDenied; }
  bool ReadOnlyMedium() override { return true; }
};

}  // namespace kestrobel
