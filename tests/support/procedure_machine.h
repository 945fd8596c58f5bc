// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

// A demo machine whose boot drive C: is a host folder or a FAT disk image,
// run by the kestrobel binary through one procedure of the main menu, with
// the drive compared as a user sees it: what the fault-injection tests
// (killed runs, failing system calls) share.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/run_program.h"
#include "host/demo_machine.h"
#include "support/fat_image.h"
#include "support/strace.h"
#include "support/temp_drives.h"
#include "support/tree_snapshot.h"

namespace kestrobel::test {

/// The keys from the start of the program to the main menu, after the
/// questions of the first use answered with `firstUse`.
inline std::string ToMenu(char firstUse) {
  return std::string("c\n\n1\n1\n1\ny\nx") + firstUse + "\n";
}

/// The keys of a first run that leaves a demo machine as `installedBefore`
/// says a procedure finds it: the marker made, Installed when asked.
inline std::string FirstRun(bool installedBefore) {
  return ToMenu('1') + (installedBefore ? "1\n2\nx5\n" : "5\n\n");
}

struct Procedure {
  const char* name;
  bool installedBefore;
  const char* keys;       // from the main menu to the end of the run
  const char* keysToEnd;  // the procedure alone, then Ctrl-Break at the menu
  // Ctrl-Break at the closing picture, past the outcome, before the marker's
  // protection; nothing for a procedure whose outcome is the drive as found.
  const char* keysToOutcome;
};

inline constexpr Procedure kProcedures[] = {
    {"Install", false, "1\n2\nx5\n", "1\n2\nx{CtrlBreak}", "1\n2\n{CtrlBreak}"},
    {"Uninstall", true, "2\nx5\n", "2\nx{CtrlBreak}", "2\n{CtrlBreak}"},
    {"Upgrade", false, "3\n\nx\n5\n", "3\n\nx\n{CtrlBreak}", nullptr},
    {"Help", false, "4\n\n\n5\n\n", "4\n\n\n{CtrlBreak}", nullptr},
};

/// The boot drive C: of a machine in `dir`: a host folder or a disk image.
/// An image is a floppy, or (`partitioned`) partition 1 of a hard disk whose
/// partition 2 holds a file system of its own that no run may touch.
class Machine {
 public:
  Machine(const std::filesystem::path& dir, bool image, const FatImages& images,
          bool partitioned = false)
      : dir_(dir), image_(image), partitioned_(image && partitioned), images_(images) {}

  /// A demo machine, C: turned into an image when asked.
  void Make() {
    namespace fs = std::filesystem;
    ASSERT_EQ(PrepareDemoMachine(dir_), "");
    if (!image_) return;
    const fs::path file = dir_ / "c.img";
    std::string at = FatImages::At(file);
    if (partitioned_) {
      const std::vector<std::uint64_t> offsets = images_.HardDisk(
          fs::relative(file, images_.Base()).string(), {{0x01, 2880, 12}, {0x01, 2048, 12}});
      at = FatImages::At(file, offsets.at(0));
      images_.Put(FatImages::At(file, offsets.at(1)), "OTHER.TXT", "not C:\r\n", {"+r"});
    } else {
      images_.Must({"mkfs.fat", "-C", file.string(), "1440"});
    }
    for (auto it = fs::recursive_directory_iterator(dir_ / "C");
         it != fs::recursive_directory_iterator(); ++it) {
      const std::string dos = fs::relative(it->path(), dir_ / "C").string();
      if (it->is_directory()) {
        images_.Folder(at, dos);
        continue;
      }
      char value[16] = {};
      std::vector<std::string> flags;
      if (getxattr(it->path().c_str(), "user.DOSATTRIB", value, sizeof value - 1) > 0) {
        unsigned bits = std::stoul(value, nullptr, 16);
        if (bits & 1) flags.push_back("+r");
        if (bits & 2) flags.push_back("+h");
        if (bits & 4) flags.push_back("+s");
      }
      std::ifstream in(it->path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), {});
      images_.Put(at, dos, content, flags);
    }
    fs::remove_all(dir_ / "C");
  }

  /// Where C: starts in the image file (0 on a floppy).
  static constexpr std::uint64_t kPartitionOffset = 2048 * 512;
  static constexpr std::uint64_t kPartitionBytes = 2880 * 512;

  std::vector<std::string> Args(const std::filesystem::path& keys,
                                const std::string& screens = "/dev/null") const {
    const std::string drive =
        image_ ? (dir_ / "c.img").string() + (partitioned_ ? "@1" : "") : (dir_ / "C").string();
    return {"--drive", "C=" + drive,  "--drive",   "A=" + (dir_ / "A").string(),
            "--keys",  keys.string(), "--screens", screens};
  }

  /// The run's result with `keys`, the program started behind `prefix`,
  /// its screens appended to `screens`.
  ProgramResult Run(const std::string& keys, const std::vector<std::string>& prefix = {},
                    const std::string& screens = "/dev/null") const {
    const std::filesystem::path file = dir_ / "keys";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << keys;
    std::vector<std::string> argv = prefix;
    argv.push_back(KESTROBEL_BINARY);
    for (const std::string& arg : Args(file, screens)) argv.push_back(arg);
    std::vector<std::string> environment = images_.Environment();
    // The leak checker of a sanitizer build cannot work under a tracer.
    if (!prefix.empty()) environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    return RunProgram(argv, environment);
  }

  /// Writes a file of the user's into the root of C:.
  void PutFile(const std::string& name, const std::string& content) const {
    if (image_) {
      images_.Put(At(), name, content);
      return;
    }
    std::ofstream out(dir_ / "C" / name, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.flush()) << name;
  }

  /// The "-i" value of mtools for C:.
  std::string At() const {
    return FatImages::At(dir_ / "c.img", partitioned_ ? kPartitionOffset : 0);
  }

  /// The name and bytes of every file of the drive's root (on an image) or
  /// of its whole tree (on a folder).
  std::map<std::string, std::string> FilesStoppingOnError() const {
    std::map<std::string, std::string> files;
    if (!image_) {
      for (const auto& [name, entry] : SnapshotTree(dir_ / "C")) {
        if (!entry.folder) files[name] = entry.bytes;
      }
      return files;
    }
    for (const std::string& name : RootFileNames())
      files[name] = images_.Get(At(), name).value_or("?");
    return files;
  }

  /// The drive as a user sees it: every entry of the root with its size and
  /// attributes, the free space, every root file's bytes (on an image), or
  /// the whole tree with modes and extended attributes (on a folder).
  std::string Snapshot() const {
    if (!image_) {
      std::string text;
      for (const auto& [name, value] : TreeSnapshot(dir_ / "C")) text += name + ": " + value + "\n";
      return text;
    }
    std::string text;
    std::vector<std::string> names;
    std::set<std::string> entries = RootEntries(&text, &names);
    for (const std::string& entry : entries) text += entry;
    for (const std::string& name : names) {
      text += name + " " + images_.Attrib(At(), name) + "\n" +
              images_.Get(At(), name).value_or("?") + "\n";
    }
    return text;
  }

  /// Everything of the machine that is not C:: the files beside the drive
  /// (the floppy A:, a sentinel), and on a partitioned image every byte of
  /// the image file outside partition 1.
  std::string Outside() const {
    namespace fs = std::filesystem;
    std::string text;
    for (const auto& [name, value] : TreeSnapshot(dir_)) {
      if (name == "keys" || name == "c.img" || name.rfind("C/", 0) == 0 || name == "C") continue;
      text += name + ": " + value + "\n";
    }
    if (partitioned_) {
      std::string disk = FatImages::ReadHostFile(dir_ / "c.img");
      if (disk.size() < kPartitionOffset + kPartitionBytes) return text + "disk cut short\n";
      disk.erase(kPartitionOffset, kPartitionBytes);
      text += "rest of the disk: " + disk;
    }
    return text;
  }

  void CopyTo(const std::filesystem::path& target) const {
    std::filesystem::remove_all(target);
    images_.Must({"cp", "-a", dir_.string(), target.string()});
  }

 private:
  /// The root's entries as "NAME size" lines in name order (where in the
  /// folder an entry lies is not what it holds); the free-space line added
  /// to `text`, the file names (not folders), sorted, to `names`.
  std::set<std::string> RootEntries(std::string* text, std::vector<std::string>* names) const {
    std::set<std::string> entries;
    std::istringstream dir(images_.Dir(At(), ""));
    for (std::string line; std::getline(dir, line);) {
      if (line.find("bytes free") != std::string::npos && text) *text += line + "\n";
      if (line.size() < 13 || line[8] != ' ' || line[0] == ' ') continue;
      std::istringstream fields(line.substr(12));
      std::string size;
      fields >> size;
      std::string base = line.substr(0, 8), ext = line.substr(9, 3);
      while (!base.empty() && base.back() == ' ') base.pop_back();
      while (!ext.empty() && ext.back() == ' ') ext.pop_back();
      const std::string name = ext.empty() ? base : base + "." + ext;
      entries.insert(name + " " + size + "\n");
      if (size != "<DIR>") names->push_back(name);
    }
    std::sort(names->begin(), names->end());
    return entries;
  }
  std::vector<std::string> RootFileNames() const {
    std::vector<std::string> names;
    RootEntries(nullptr, &names);
    return names;
  }

  std::filesystem::path dir_;
  bool image_;
  bool partitioned_;
  const FatImages& images_;
};

/// The lines of `a` missing from `b` ("-") and of `b` missing from `a` ("+").
inline std::string LineDifference(const std::string& a, const std::string& b) {
  auto lines = [](const std::string& text) {
    std::multiset<std::string> set;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) set.insert(line.substr(0, 100));
    return set;
  };
  std::multiset<std::string> left = lines(a), right = lines(b);
  std::string diff;
  for (const std::string& line : left) {
    if (right.count(line) < left.count(line) && diff.find("- " + line + "\n") == std::string::npos)
      diff += "- " + line + "\n";
  }
  for (const std::string& line : right) {
    if (left.count(line) < right.count(line) && diff.find("+ " + line + "\n") == std::string::npos)
      diff += "+ " + line + "\n";
  }
  return diff;
}

/// The numbers (from 1) of the calls in an strace log that open a file for
/// writing: only those change anything.
inline std::vector<int> WritingOpens(const std::filesystem::path& log) {
  std::vector<int> numbers;
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("openat(") == std::string::npos) continue;
    ++n;
    for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"}) {
      if (line.find(flag) != std::string::npos) {
        numbers.push_back(n);
        break;
      }
    }
  }
  return numbers;
}

}  // namespace kestrobel::test
