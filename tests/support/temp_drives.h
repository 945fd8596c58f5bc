// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrobel::test {

/// Fresh host folders standing for DOS drives, removed again at the end.
/// Relative names are host names ("WINDOWS/COMMAND/ATTRIB.EXE").
class TempDrives {
 public:
  explicit TempDrives(std::string_view letters = "AC") {
    char pattern[] = "/tmp/kestrobel-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    for (char letter : letters) {
      std::filesystem::create_directory(base_ / std::string(1, letter));
      map_[letter] = base_ / std::string(1, letter);
    }
  }
  ~TempDrives() {
    std::error_code ignored;
    std::filesystem::permissions(base_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(base_, ignored);
  }
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  const std::map<char, std::filesystem::path>& Map() const { return map_; }
  std::filesystem::path Base() const { return base_; }
  std::filesystem::path Root(char letter) const { return map_.at(letter); }
  std::filesystem::path Path(char letter, std::string_view relative) const {
    return Root(letter) / std::filesystem::path(std::string(relative));
  }

  /// Writes a host file (folders made as needed) and gives it DOS attributes.
  /// An existing file is replaced by a fresh one, so that a read-only one
  /// can be written again whoever runs the test. Throws when a step fails.
  void WriteFile(char letter, std::string_view relative, std::string_view content,
                 std::uint8_t attributes = 0) const {
    auto path = Path(letter, relative);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
      out.close();
      if (!out) Fail("cannot write", path);
    }
    if (attributes != 0) SetAttributes(letter, relative, attributes);
  }

  std::string ReadFile(char letter, std::string_view relative) const {
    std::ifstream in(Path(letter, relative), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  bool Exists(char letter, std::string_view relative) const {
    return std::filesystem::exists(Path(letter, relative));
  }

  /// The DOS attributes of a host file: the user.DOSATTRIB xattr, with
  /// read-only also when every write permission bit is clear. Throws when
  /// the file cannot be looked at.
  std::uint8_t Attributes(char letter, std::string_view relative) const {
    auto path = Path(letter, relative).string();
    std::uint8_t attributes = 0;
    char value[4096] = {};
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    if (n < 0 && errno != ENODATA) Fail("cannot read user.DOSATTRIB of", path);
    if (n > 0)
      attributes = static_cast<std::uint8_t>(std::stoul(std::string(value, n), nullptr, 16));
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) Fail("cannot stat", path);
    if ((st.st_mode & 0222) == 0) attributes |= 0x01;
    return attributes;
  }

  /// Gives a host file DOS attributes, as the program stores them. Throws
  /// when a step fails.
  void SetAttributes(char letter, std::string_view relative, std::uint8_t attributes) const {
    auto path = Path(letter, relative).string();
    char value[8];
    std::snprintf(value, sizeof value, "0x%x", attributes);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) Fail("cannot stat", path);
    mode_t mode = st.st_mode & 07777;
    // Its owner may change the attribute of a read-only file once it is writable.
    if (chmod(path.c_str(), mode | 0200) != 0) Fail("cannot chmod", path);
    if (setxattr(path.c_str(), "user.DOSATTRIB", value, std::string_view(value).size(), 0) != 0) {
      Fail("cannot set user.DOSATTRIB of", path);
    }
    mode = (attributes & 0x01) ? (mode & ~0222) : (mode | 0200);
    if (chmod(path.c_str(), mode) != 0) Fail("cannot chmod", path);
  }

 private:
  [[noreturn]] static void Fail(const std::string& what, const std::filesystem::path& path) {
    throw std::runtime_error("test fixture: " + what + " " + path.string() + ": " +
                             std::strerror(errno));
  }

  std::filesystem::path base_;
  std::map<char, std::filesystem::path> map_;
};

}  // namespace kestrobel::test
