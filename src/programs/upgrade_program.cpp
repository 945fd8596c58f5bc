// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/upgrade_program.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "programs/picture_display.h"
#include "programs/stand_in.h"

namespace kestrobel {

namespace {

constexpr std::uint8_t kUpgradeColours = 0x1F;  // white on blue
// Three digits, two drives, 255 characters and CR LF; a little more shows
// that a file is too long.
constexpr std::size_t kMostRead = 3 + 2 + 255 + 2 + 1;

struct HandOver {
  char drive = 0;  // where UP.DAT was found
  std::string content;
};

/// UP.DAT from the first drive that has one; the problem found on the way,
/// if any, in `problem`.
std::optional<HandOver> ReadHandOver(Disk& disk, std::string& problem) {
  for (char drive : disk.Drives()) {
    const std::string path = std::string(1, drive) + ":\\UP.DAT";
    std::string stored;
    if (disk.Find(path, stored) != DosError::kNone) continue;
    FileHandle file = 0;
    if (DosError e = disk.OpenRead(path, ReadMode::kBinary, file); e != DosError::kNone) {
      problem = path + " cannot be read: " + ErrorText(e);
      return std::nullopt;
    }
    HandOver read{drive, {}};
    std::array<char, kMostRead> buffer;
    std::size_t got = 0;
    do {
      DosError e = disk.Read(file, buffer.data(), kMostRead - read.content.size(), got);
      if (e != DosError::kNone) {
        (void)disk.Close(file);  // only read: its close loses nothing
        problem = path + " cannot be read: " + ErrorText(e);
        return std::nullopt;
      }
      read.content.append(buffer.data(), got);
    } while (got != 0 && read.content.size() < kMostRead);
    (void)disk.Close(file);  // only read: its close loses nothing
    return read;
  }
  problem = "UP.DAT is missing.";
  return std::nullopt;
}

/// The lines that show a well-formed hand-over, or those that say what is wrong.
std::vector<std::string> Judge(const HandOver& read) {
  const std::string where = std::string("UP.DAT on drive ") + read.drive + ":";
  const std::string& content = read.content;
  const std::size_t lineEnd = content.find("\r\n");
  if (lineEnd == std::string::npos || lineEnd + 2 != content.size() ||
      content.find_first_of("\r\n") != lineEnd) {
    return {where + " is damaged:", "it does not hold exactly one line ended by CR LF."};
  }
  const std::string line = content.substr(0, lineEnd);
  std::size_t digits = 0;
  while (digits < 3 && digits < line.size() &&
         std::isdigit(static_cast<unsigned char>(line[digits]))) {
    ++digits;
  }
  if (digits == 0) return {where + " is damaged:", "it does not begin with a length."};
  // A drive character may itself be a digit, so each width of the length
  // field is tried: it must say exactly how many characters follow the drives.
  for (std::size_t width = 1; width <= digits; ++width) {
    if (width > 1 && line[0] == '0') break;
    const std::size_t length = std::stoul(line.substr(0, width));
    if (line.size() < width + 2 || length != line.size() - width - 2) continue;
    const char boot = line[width];
    const char floppy = line[width + 1];
    const std::string directory = line.substr(width + 2);
    if (boot != read.drive) {
      return {where + " is damaged:",
              "its boot drive is " + Printable(std::string(1, boot)) + ", not " + read.drive + "."};
    }
    std::vector<std::string> fields = {"Length          " + std::to_string(length),
                                       "Boot drive      " + std::string(1, boot),
                                       "Floppy drive    " + Printable(std::string(1, floppy)),
                                       "Command folder  " + Printable(directory)};
    // Of one width, so that the centred fields stand in one column.
    std::size_t widest = 0;
    for (const std::string& field : fields) widest = std::max(widest, field.size());
    std::vector<std::string> lines = {where, ""};
    for (std::string& field : fields) {
      field.resize(widest, ' ');
      lines.push_back(std::move(field));
    }
    return lines;
  }
  if (digits > 1 && line[0] == '0') {
    return {where + " is damaged:", "its length begins with a zero."};
  }
  const std::size_t length = std::stoul(line.substr(0, digits));
  const long rest = static_cast<long>(line.size()) - static_cast<long>(digits) - 2;
  return {where + " is damaged:", "the length says " + std::to_string(length) +
                                      ", but the folder has " +
                                      std::to_string(rest < 0 ? 0 : rest) + " characters."};
}

}  // namespace

void UpgradeProgram(Disk& disk, Console& console, std::string_view) {
  std::vector<std::string> lines = {"UPGRADE", ""};
  std::string problem;
  if (std::optional<HandOver> read = ReadHandOver(disk, problem)) {
    for (std::string& line : Judge(*read)) lines.push_back(std::move(line));
  } else {
    lines.push_back(Printable(problem));
  }
  ShowPicture(console, kUpgradeColours, lines);
}

}  // namespace kestrobel
