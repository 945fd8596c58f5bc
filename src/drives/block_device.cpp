// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/block_device.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace kestrobel {
namespace {

namespace fs = std::filesystem;

// Finds the size of an open file or block device, and tells what keeps a device busy. DeviceUsers
// first gathers the "MAJOR:MINOR" numbers of the device and its partitions from sysfs, then
// matches them against the mount table, and last lists the holders of each. Sysfs folders that
// cannot be opened count as empty, so the answer may be shorter but the call goes on.
std::string DeviceNumber(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

/// A mount point as mountinfo writes it, with its octal escapes undone.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A space in a mount point is written as "\040", octal for 32. Three digits must follow the
    // backslash, otherwise it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        text += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

/// The device and the partitions on it, as "MAJOR:MINOR", with their names.
std::vector<std::pair<std::string, std::string>> DeviceAndPartitions(dev_t device) {
  std::vector<std::pair<std::string, std::string>> numbers;
  fs::path sys = "/sys/dev/block/" + DeviceNumber(device);
  std::error_code failure;
  std::string name = fs::canonical(sys, failure).filename().string();
  numbers.push_back({DeviceNumber(device), name});
  for (const auto& entry : fs::directory_iterator(sys, failure)) {
    // A partition is a subfolder with a `dev` file holding its number; entries without a readable
    // one are skipped.
    std::ifstream dev(entry.path() / "dev");
    std::string number;
    if (entry.path().filename() != "holders" && std::getline(dev, number) && !number.empty()) {
      numbers.push_back({number, entry.path().filename().string()});
    }
  }
  return numbers;
}

}  // namespace

std::uint64_t SizeOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  // fstat gives no usable size for a block device, so the kernel is asked for it.
  if (S_ISBLK(st.st_mode)) {
    std::uint64_t size = 0;
    return ioctl(fd, BLKGETSIZE64, &size) == 0 ? size : 0;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::string DeviceUsers(dev_t device) {
  std::string text;
  auto add = [&text](const std::string& what) { text += (text.empty() ? "" : "; ") + what; };
  auto devices = DeviceAndPartitions(device);
  std::ifstream mounts("/proc/self/mountinfo");
  std::set<std::string> seen;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, number, root, point;
    // Splitting at blanks works because mountinfo escapes those inside a path.
    fields >> id >> parent >> number >> root >> point;
    for (const auto& [candidate, name] : devices) {
      // The number is compared first, so `seen` takes only matching mounts and names each mount
      // point once.
      if (number == candidate && seen.insert(point).second) {
        add(name + " is mounted on " + Unescaped(point));
      }
    }
  }
  for (const auto& [number, name] : devices) {
    std::error_code failure;
    for (const auto& holder :
         fs::directory_iterator("/sys/dev/block/" + number + "/holders", failure)) {
      add(name + " is used by " + holder.path().filename().string());
    }
  }
  return text;
}

}  // namespace kestrobel
