// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/host_disk.h"

#include <algorithm>
#include <cstring>

namespace kestrobel {
namespace {

// Handles 0 to 4 are the standard devices in DOS; files get the next ones.
constexpr FileHandle kFirstHandle = 5;
constexpr char kCtrlZ = 26;

// ParseDosPath gives drive letters in upper case, so the keys of volumes_ must be upper case too
// or Locate would miss them.
char UpperLetter(char letter) {
  return (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
}

}  // namespace

HostDisk::HostDisk(std::map<char, std::unique_ptr<Volume>> volumes) {
  for (auto& [letter, volume] : volumes) volumes_[UpperLetter(letter)] = std::move(volume);
}

// Open files go with files_, each closed by its VolumeFile without a write.
HostDisk::~HostDisk() = default;

// The common first step of the path operations: parse, then look up the drive. The volume pointer
// is borrowed from volumes_, which keeps ownership. A drive that is not mapped gives the same
// kPathNotFound as a path without a drive letter.
DosError HostDisk::Locate(std::string_view text, Volume*& volume, DosPath& path) {
  if (DosError e = ParseDosPath(text, path); e != DosError::kNone) return e;
  auto found = volumes_.find(path.drive);
  if (found == volumes_.end()) return DosError::kPathNotFound;
  volume = found->second.get();
  return DosError::kNone;
}

// Takes the lowest free slot, so slot 0 becomes handle 5 and a closed handle's number is soon used
// again. When no slot is free, the volume file is destroyed on return.
DosError HostDisk::Open(std::unique_ptr<VolumeFile> volumeFile, bool writing, ReadMode mode,
                        FileHandle& handle) {
  for (int i = 0; i < kMaxOpenFiles; ++i) {
    if (files_[i]) continue;
    auto file = std::make_unique<OpenFile>();
    file->file = std::move(volumeFile);
    file->writing = writing;
    file->mode = mode;
    files_[i] = std::move(file);
    handle = kFirstHandle + i;
    return DosError::kNone;
  }
  return DosError::kTooManyOpenFiles;
}

DosError HostDisk::OpenRead(std::string_view path, ReadMode mode, FileHandle& file) {
  // A free slot is looked for before the volume is touched, so a full table opens nothing.
  if (std::none_of(files_.begin(), files_.end(), [](const auto& f) { return !f; })) {
    return DosError::kTooManyOpenFiles;
  }
  Volume* volume = nullptr;
  DosPath dosPath;
  if (DosError e = Locate(path, volume, dosPath); e != DosError::kNone) return e;
  std::unique_ptr<VolumeFile> volumeFile;
  if (DosError e = volume->OpenRead(dosPath, volumeFile); e != DosError::kNone) return e;
  return Open(std::move(volumeFile), false, mode, file);
}

DosError HostDisk::Create(std::string_view path, FileHandle& file) {
  // This check has to come before the volume's Create, which may empty an existing file: without
  // it, running out of handles would cost the file its contents.
  if (std::none_of(files_.begin(), files_.end(), [](const auto& f) { return !f; })) {
    return DosError::kTooManyOpenFiles;
  }
  Volume* volume = nullptr;
  DosPath dosPath;
  if (DosError e = Locate(path, volume, dosPath); e != DosError::kNone) return e;
  std::unique_ptr<VolumeFile> volumeFile;
  if (DosError e = volume->Create(dosPath, volumeFile); e != DosError::kNone) return e;
  return Open(std::move(volumeFile), true, ReadMode::kBinary, file);
}

// Turns a handle back into its slot and checks the direction. Handles 0 to 4 give a negative index
// and count as not open. The pointer stays valid until the handle is closed.
DosError HostDisk::Reading(FileHandle handle, OpenFile*& file) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kMaxOpenFiles || !files_[index]) return DosError::kFileNotOpen;
  if (files_[index]->writing) return DosError::kNotOpenForInput;
  file = files_[index].get();
  return DosError::kNone;
}

DosError HostDisk::Writing(FileHandle handle, OpenFile*& file) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kMaxOpenFiles || !files_[index]) return DosError::kFileNotOpen;
  if (!files_[index]->writing) return DosError::kNotOpenForOutput;
  file = files_[index].get();
  return DosError::kNone;
}

// The one place where bytes come in from the volume, used by both buffered and direct reads, so
// the end of the file and Ctrl+Z are treated alike in both.
DosError HostDisk::ReadInto(OpenFile& file, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  DosError e = file.file->Read(buffer, size, got);
  if (e != DosError::kNone) {
    got = 0;
    return e;
  }
  if (got == 0) file.ended = true;
  if (file.mode == ReadMode::kText) {
    // If 100 bytes arrive and Ctrl+Z is at offset 40, `got` becomes 40 and the file counts as
    // ended; the 59 bytes behind it are never handed out.
    if (const void* ctrlZ = std::memchr(buffer, kCtrlZ, got)) {
      got = static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - buffer);
      file.ended = true;
    }
  }
  return DosError::kNone;
}

DosError HostDisk::Fill(OpenFile& file) {
  // Unread bytes must be used up before a refill, because the refill overwrites the buffer from
  // its start. Once `ended` is set the volume is not asked again.
  if (file.position < file.buffer.size() || file.ended) return DosError::kNone;
  file.buffer.resize(kBufferSize);
  file.position = 0;
  std::size_t got = 0;
  DosError e = ReadInto(file, file.buffer.data(), file.buffer.size(), got);
  // The size is cut to what arrived, so buffer.size() marks the end of valid data. After a failed
  // read it is 0 and nothing stale can be returned.
  file.buffer.resize(got);
  return e;
}

DosError HostDisk::Read(FileHandle handle, char* buffer, std::size_t size, std::size_t& got) {
  OpenFile* file = nullptr;
  if (DosError e = Reading(handle, file); e != DosError::kNone) return e;
  std::size_t taken = 0;
  while (taken < size) {
    std::size_t available = file->buffer.size() - file->position;
    // The direct path needs an empty buffer, since bytes already buffered come earlier in the
    // file. With 10 bytes left over, those are copied first and the next round may go direct.
    if (available == 0 && !file->ended && size - taken >= kBufferSize) {
      // A large read goes straight into the caller's buffer.
      std::size_t n = 0;
      if (DosError e = ReadInto(*file, buffer + taken, size - taken, n); e != DosError::kNone) {
        return e;
      }
      taken += n;
      // Ctrl+Z can end the text in a read that still brought bytes, so `ended` is tested as well
      // as a count of 0.
      if (n == 0 || file->ended) break;
      continue;
    }
    if (DosError e = Fill(*file); e != DosError::kNone) return e;
    available = file->buffer.size() - file->position;
    // Still nothing after Fill means the end of the text; the caller gets what was gathered so
    // far, possibly 0 bytes, with kNone.
    if (available == 0) break;
    std::size_t n = std::min(available, size - taken);
    std::memcpy(buffer + taken, file->buffer.data() + file->position, n);
    file->position += n;
    taken += n;
  }
  got = taken;
  return DosError::kNone;
}

DosError HostDisk::ReadLine(FileHandle handle, std::size_t max, std::string& line) {
  OpenFile* file = nullptr;
  if (DosError e = Reading(handle, file); e != DosError::kNone) return e;
  std::string result;
  while (true) {
    if (DosError e = Fill(*file); e != DosError::kNone) return e;
    if (file->position == file->buffer.size()) break;  // the end of the text ends the line
    char c = file->buffer[file->position++];
    if (c == '\r') {
      // The CR may have been the last byte in the buffer. Refilling before looking for the LF
      // keeps a CR LF pair whole; otherwise the LF would begin the next line.
      if (DosError e = Fill(*file); e != DosError::kNone) return e;
      if (file->position < file->buffer.size() && file->buffer[file->position] == '\n') {
        ++file->position;
      }
      break;
    }
    // Characters beyond `max` are consumed but not kept, so the next call starts on the next line
    // and not in the rest of this one.
    if (result.size() < max) result += c;
  }
  line = std::move(result);
  return DosError::kNone;
}

DosError HostDisk::WriteOut(OpenFile& file) {
  if (file.buffer.empty()) return DosError::kNone;
  DosError e = file.file->Write(file.buffer.data(), file.buffer.size());
  // The buffer is emptied whatever the write returned: a failure is reported by this call, and a
  // later Flush or Close does not write the same bytes again.
  file.buffer.clear();
  return e;
}

DosError HostDisk::Write(FileHandle handle, std::string_view text) {
  OpenFile* file = nullptr;
  if (DosError e = Writing(handle, file); e != DosError::kNone) return e;
  if (file->buffer.empty() && text.size() >= kBufferSize) {
    // Nothing to keep in order before it: a large text goes straight out.
    return file->file->Write(text.data(), text.size());
  }
  // The text is appended whole before the size is tested, so the buffer can grow past kBufferSize
  // for a moment and then goes out in one write.
  file->buffer.insert(file->buffer.end(), text.begin(), text.end());
  if (file->buffer.size() >= kBufferSize) return WriteOut(*file);
  return DosError::kNone;
}

DosError HostDisk::Flush(FileHandle handle) {
  OpenFile* file = nullptr;
  if (DosError e = Writing(handle, file); e != DosError::kNone) return e;
  // The buffered text must reach the volume file before Sync, which could not cover bytes still
  // held here.
  if (DosError e = WriteOut(*file); e != DosError::kNone) return e;
  return file->file->Sync();
}

DosError HostDisk::Close(FileHandle handle) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kMaxOpenFiles || !files_[index]) return DosError::kFileNotOpen;
  // The slot is given up before anything can fail, so the handle is free again even when Close
  // returns an error.
  std::unique_ptr<OpenFile> file = std::move(files_[index]);
  DosError e = DosError::kNone;
  // Only Flush waits for the disk: a close hands the text to the host, as
  // every host program's close does, and a caller that needs it on the disk
  // before its next step flushes first.
  if (file->writing) e = WriteOut(*file);
  // The volume file is closed even if the last write failed, and the write error takes precedence
  // as the earlier one.
  DosError closed = file->file->Close();
  return e != DosError::kNone ? e : closed;
}

DosError HostDisk::Erase(std::string_view path) {
  Volume* volume = nullptr;
  DosPath dosPath;
  if (DosError e = Locate(path, volume, dosPath); e != DosError::kNone) return e;
  return volume->Erase(dosPath);
}

// Only the source needs a volume lookup: an equal drive letter means the same volume. Errors of
// `from` are reported before those of `to`, and a valid target on another drive gives
// kNotSameDevice, whether or not that drive is mapped.
DosError HostDisk::LocatePair(std::string_view from, std::string_view to, Volume*& volume,
                              DosPath& source, DosPath& target) {
  if (DosError e = Locate(from, volume, source); e != DosError::kNone) return e;
  if (DosError e = ParseDosPath(to, target); e != DosError::kNone) return e;
  return target.drive == source.drive ? DosError::kNone : DosError::kNotSameDevice;
}

DosError HostDisk::Rename(std::string_view from, std::string_view to) {
  Volume* volume = nullptr;
  DosPath source, target;
  if (DosError e = LocatePair(from, to, volume, source, target); e != DosError::kNone) return e;
  return volume->Rename(source, target);
}

DosError HostDisk::Replace(std::string_view from, std::string_view to) {
  Volume* volume = nullptr;
  DosPath source, target;
  if (DosError e = LocatePair(from, to, volume, source, target); e != DosError::kNone) return e;
  return volume->Replace(source, target);
}

DosError HostDisk::GetFileSize(std::string_view path, std::uint64_t& size) {
  Volume* volume = nullptr;
  DosPath dosPath;
  if (DosError e = Locate(path, volume, dosPath); e != DosError::kNone) return e;
  return volume->GetFileSize(dosPath, size);
}

// Looks at the first character alone and does not parse the rest, so a bare drive such as "c:" is
// enough and an odd folder name behind it does no harm.
DosError HostDisk::GetFreeSpace(std::string_view path, FreeSpace& space) {
  if (path.empty()) return DosError::kPathNotFound;
  auto found = volumes_.find(UpperLetter(path[0]));
  if (found == volumes_.end()) return DosError::kPathNotFound;
  return found->second->GetFreeSpace(space);
}

DosError HostDisk::GetAttributes(std::string_view path, std::uint8_t& attributes) {
  Volume* volume = nullptr;
  DosPath dosPath;
  if (DosError e = Locate(path, volume, dosPath); e != DosError::kNone) return e;
  return volume->GetAttributes(dosPath, attributes);
}

DosError HostDisk::SetAttributes(std::string_view path, std::uint8_t attributes) {
  Volume* volume = nullptr;
  DosPath dosPath;
  if (DosError e = Locate(path, volume, dosPath); e != DosError::kNone) return e;
  return volume->SetAttributes(dosPath, attributes);
}

DosError HostDisk::Find(std::string_view path, std::string& storedName) {
  Volume* volume = nullptr;
  DosPath dosPath;
  if (DosError e = Locate(path, volume, dosPath); e != DosError::kNone) return e;
  return volume->Find(dosPath, storedName);
}

std::string HostDisk::Drives() const {
  std::string letters;
  // The map is sorted by its upper-case keys, which gives the letters in alphabetical order.
  for (const auto& [letter, volume] : volumes_) letters += letter;
  return letters;
}

}  // namespace kestrobel
