// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/files.h"

#include <string>

namespace kestrobel {

// Passes each file operation on to the disk and hands its error code to Check, which ends the run
// through the console on anything but kNone, so callers get only results of operations that
// succeeded. The source location travels from the public method's default argument down to
// Location, so the number shown points at the caller and not at this wrapper. Exists, Attributes,
// Size and Room first pick out the codes that are an answer rather than a failure.
std::uint32_t FilesStoppingOnError::Location(const Where& where) {
  // A small stable hash of the file's base name gives the segment half, the
  // line the offset half, so each call site has a location of its own.
  std::string_view name = where.file_name();
  if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::uint16_t segment = 0x1000;
  for (unsigned char c : name) segment = static_cast<std::uint16_t>(segment * 31 + c);
  return (static_cast<std::uint32_t>(segment) << 16) | (where.line() & 0xFFFF);
}

void FilesStoppingOnError::Check(DosError e, const Where& where) {
  if (e != DosError::kNone) console_.StopOnIoError(ErrorNumber(e), Location(where));
}

FileHandle FilesStoppingOnError::OpenRead(std::string_view path, ReadMode mode, Where where) {
  FileHandle file = -1;
  Check(disk_.OpenRead(path, mode, file), where);
  return file;
}

FileHandle FilesStoppingOnError::Create(std::string_view path, Where where) {
  FileHandle file = -1;
  Check(disk_.Create(path, file), where);
  return file;
}

std::size_t FilesStoppingOnError::Read(FileHandle file, char* buffer, std::size_t size,
                                       Where where) {
  std::size_t got = 0;
  Check(disk_.Read(file, buffer, size, got), where);
  return got;
}

std::string FilesStoppingOnError::ReadLine(FileHandle file, std::size_t max, Where where) {
  std::string line;
  Check(disk_.ReadLine(file, max, line), where);
  return line;
}

void FilesStoppingOnError::Write(FileHandle file, std::string_view text, Where where) {
  Check(disk_.Write(file, text), where);
}

void FilesStoppingOnError::WriteLine(FileHandle file, std::string_view text, Where where) {
  Check(disk_.Write(file, text), where);
  // A second write of its own: if it fails, the text is already written without its line end. Both
  // report the same location.
  Check(disk_.Write(file, "\r\n"), where);
}

void FilesStoppingOnError::Flush(FileHandle file, Where where) {
  Check(disk_.Flush(file), where);
}

void FilesStoppingOnError::Close(FileHandle file, Where where) {
  Check(disk_.Close(file), where);
}

void FilesStoppingOnError::Erase(std::string_view path, Where where) {
  Check(disk_.Erase(path), where);
}

void FilesStoppingOnError::Rename(std::string_view from, std::string_view to, Where where) {
  Check(disk_.Rename(from, to), where);
}

bool FilesStoppingOnError::Exists(std::string_view path, Where where) {
  std::string stored;
  DosError e = disk_.Find(path, stored);
  // Must come before Check, which would end the run over a file that is merely missing.
  if (e == DosError::kFileNotFound || e == DosError::kPathNotFound) return false;
  Check(e, where);
  return true;
}

std::optional<std::uint8_t> FilesStoppingOnError::Attributes(std::string_view path, Where where) {
  std::uint8_t attributes = 0;
  DosError e = disk_.GetAttributes(path, attributes);
  // Nothing, not 0, stands for a missing file, since 0 is a valid answer for a file with no
  // attribute set.
  if (e == DosError::kFileNotFound || e == DosError::kPathNotFound) return std::nullopt;
  Check(e, where);
  return attributes;
}

void FilesStoppingOnError::SetAttributes(std::string_view path, std::uint8_t attributes,
                                         Where where) {
  Check(disk_.SetAttributes(path, attributes), where);
}

std::optional<std::uint64_t> FilesStoppingOnError::Size(std::string_view path, Where where) {
  std::uint64_t size = 0;
  DosError e = disk_.GetFileSize(path, size);
  // An empty result is therefore no proof that the file is missing; callers that need to know must
  // ask Exists or open it.
  if (e == DosError::kFileNotFound || e == DosError::kPathNotFound ||
      e == DosError::kInvalidFunction) {
    return std::nullopt;
  }
  Check(e, where);
  return size;
}

std::optional<FreeSpace> FilesStoppingOnError::Room(std::string_view path, Where where) {
  FreeSpace space;
  DosError e = disk_.GetFreeSpace(path, space);
  // Only a drive that cannot tell gives nothing here. Unlike in Size, a path that is not found
  // ends the run.
  if (e == DosError::kInvalidFunction) return std::nullopt;
  Check(e, where);
  return space;
}

}  // namespace kestrobel
