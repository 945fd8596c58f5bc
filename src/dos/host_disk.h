// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dos/disk.h"
#include "dos/volume.h"

namespace kestrobel {

/// The DOS file services over the volumes of the mapped drives: DOS paths,
/// handles and buffering here, names and attributes in each volume.
///
/// Handles: at most kMaxOpenFiles files are open at once; one more gives
/// kTooManyOpenFiles. Any operation on a handle that is not open gives
/// kFileNotOpen; reading a file open for writing kNotOpenForInput; writing
/// (or flushing) a file open for reading kNotOpenForOutput.
///
/// Close writes out what is still buffered; Flush also waits until the host
/// has it on the disk (fsync). Destroying the disk closes what is still open
/// without writing the text still buffered for it, as a program that stops
/// halfway loses it in DOS.
class HostDisk : public Disk {
 public:
  static constexpr int kMaxOpenFiles = 20;
  static constexpr std::size_t kBufferSize = 64 * 1024;

  /// Drive letters (either case) and the volumes behind them, of whatever kind.
  explicit HostDisk(std::map<char, std::unique_ptr<Volume>> volumes);
  ~HostDisk() override;
  HostDisk(const HostDisk&) = delete;
  HostDisk& operator=(const HostDisk&) = delete;

  DosError OpenRead(std::string_view path, ReadMode mode, FileHandle& file) override;
  DosError Create(std::string_view path, FileHandle& file) override;
  DosError Read(FileHandle file, char* buffer, std::size_t size, std::size_t& got) override;
  DosError ReadLine(FileHandle file, std::size_t max, std::string& line) override;
  DosError Write(FileHandle file, std::string_view text) override;
  DosError Flush(FileHandle file) override;
  DosError Close(FileHandle file) override;
  DosError Erase(std::string_view path) override;
  DosError Rename(std::string_view from, std::string_view to) override;
  DosError Replace(std::string_view from, std::string_view to) override;
  DosError GetFileSize(std::string_view path, std::uint64_t& size) override;
  DosError GetFreeSpace(std::string_view path, FreeSpace& space) override;
  DosError GetAttributes(std::string_view path, std::uint8_t& attributes) override;
  DosError SetAttributes(std::string_view path, std::uint8_t attributes) override;
  DosError Find(std::string_view path, std::string& storedName) override;
  std::string Drives() const override;

 private:
  struct OpenFile {
    std::unique_ptr<VolumeFile> file;
    bool writing = false;
    ReadMode mode = ReadMode::kBinary;
    std::vector<char> buffer;  // reading: bytes not yet taken; writing: bytes not yet written
    std::size_t position = 0;  // reading: the next byte in buffer
    bool ended = false;        // reading: the file (or its text) has no more bytes
  };

  /// The volume and the parsed form of a DOS path; kPathNotFound for an
  /// unmapped drive or a malformed path.
  DosError Locate(std::string_view text, Volume*& volume, DosPath& path);
  /// `from` located, and `to` parsed as a path on the same drive.
  DosError LocatePair(std::string_view from, std::string_view to, Volume*& volume, DosPath& source,
                      DosPath& target);
  DosError Open(std::unique_ptr<VolumeFile> volumeFile, bool writing, ReadMode mode,
                FileHandle& handle);
  /// The open file of `handle`, or the misuse error for it.
  DosError Reading(FileHandle handle, OpenFile*& file);
  DosError Writing(FileHandle handle, OpenFile*& file);
  /// One read of the volume into `buffer`, cut at the first Ctrl+Z in text
  /// mode; marks the file ended at its end or at that Ctrl+Z.
  DosError ReadInto(OpenFile& file, char* buffer, std::size_t size, std::size_t& got);
  /// Makes sure a byte is buffered unless the text has ended.
  DosError Fill(OpenFile& file);
  DosError WriteOut(OpenFile& file);

  std::map<char, std::unique_ptr<Volume>> volumes_;
  std::array<std::unique_ptr<OpenFile>, kMaxOpenFiles> files_;
};

}  // namespace kestrobel
