// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "bootcfg/run_state.h"
#include "bootcfg/session.h"
#include "console/console.h"
#include "console/display.h"
#include "console/keyboard.h"
#include "console/null_display.h"
#include "console/run_end.h"
#include "dos/host_disk.h"
#include "dos/program_starter.h"
#include "drives/folder_volume.h"

namespace kestrobel::fuzz {

/// Stops the run with a message, so that libFuzzer saves the input that broke
/// an invariant.
[[noreturn]] inline void Fail(std::string_view what) {
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void Check(bool ok, std::string_view what) {
  if (!ok) Fail(what);
}

/// Takes a fuzz input apart from its front: single bytes, short strings led
/// by their length, then whatever is left.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  /// The byte `ahead` places on, or -1 past the end; nothing is taken.
  int Peek(std::size_t ahead = 0) const { return at_ + ahead < size_ ? data_[at_ + ahead] : -1; }
  /// The next byte, or 0 past the end.
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  /// A length byte, then that many bytes (fewer at the end of the input).
  std::string Counted() {
    std::size_t length = Byte();
    return Bytes(length);
  }
  std::string Bytes(std::size_t length) {
    length = std::min(length, size_ - std::min(at_, size_));
    std::string text(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return text;
  }
  std::string Rest() { return Bytes(size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

/// The rewriters read no key; a read ends the run as a spent key script does.
class NoKeys : public Keyboard {
 public:
  int ReadKey() override { return kKeyNoneLeft; }
};

/// The rewriters start no program; any start is a fault of the harness.
class NoPrograms : public ProgramStarter {
 public:
  int Start(std::string_view, std::string_view) override { Fail("a program was started"); }
};

/// A host folder for one DOS drive, made once per fuzzing process (in memory
/// where /dev/shm allows) and removed when it ends normally.
class ScratchDrive {
 public:
  static ScratchDrive& Get() {
    static ScratchDrive drive;
    return drive;
  }
  const std::filesystem::path& Root() const { return root_; }

  /// Empties the drive.
  void Clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      std::filesystem::remove_all(entry.path());
    }
  }
  void Write(const std::string& name, std::string_view content) const {
    std::ofstream out(root_ / name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    Check(static_cast<bool>(out), "scratch file written");
  }
  /// The content of the one file whose name is `name` in any letter case.
  std::string Read(const std::string& name) const {
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      if (SameName(entry.path().filename().string(), name)) {
        std::ifstream in(entry.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    Fail("file missing: " + name);
  }
  /// The number of entries on the drive.
  std::size_t Count() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(root_),
                                                  std::filesystem::directory_iterator()));
  }

 private:
  ScratchDrive() {
    // The runner names a folder it removes afterwards, whatever happened here.
    const char* chosen = std::getenv("KESTROBEL_FUZZ_SCRATCH");
    std::string base = chosen != nullptr                           ? chosen
                       : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                   : "/tmp";
    std::string pattern = base + "/kestrobel-fuzz-XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr, "scratch folder made");
    root_ = pattern;
  }
  ~ScratchDrive() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  static bool SameName(std::string a, std::string b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(a[i])) !=
          std::toupper(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }

  std::filesystem::path root_;
};

/// Runs `procedure` with a session whose drive C: is the scratch drive. The
/// rewriters meet no failing disk here, so ending the run is a fault.
template <typename Procedure>
void RunOnScratchDrive(Procedure procedure) {
  HostDisk disk(FolderVolumes({{'C', ScratchDrive::Get().Root()}}));
  NullDisplay display;
  NoKeys keyboard;
  Console console(display, keyboard);
  NoPrograms programs;
  RunState state;
  Session session{console, disk, programs, state};
  try {
    procedure(session);
  } catch (const RunEnd& end) {
    Fail("the run ended: " + end.standardOutput + end.standardError);
  }
}

/// The text of a source as the system reads it: everything before the first
/// Ctrl+Z.
inline std::string TextOf(const std::string& source) {
  return source.substr(0, source.find('\x1a'));
}

/// Moves a source towards the end of the disk's first 64 KiB read when the
/// flag byte's top bit is set, so that what the fuzzer made meets a read
/// boundary: a filler of 'x' that ends 0 to 15 bytes before it.
inline std::string Placed(std::uint8_t flags, std::string source) {
  if (flags & 0x80) source.insert(0, std::string(64 * 1024 - (flags & 0x0F), 'x'));
  return source;
}

/// What the writers' copy of a text adds so that their next line starts a
/// line of its own.
inline std::string LineEndAfter(const std::string& text) {
  if (text.empty() || text.back() == '\n') return "";
  return text.back() == '\r' ? "\n" : "\r\n";
}

}  // namespace kestrobel::fuzz
