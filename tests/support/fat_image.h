// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_program.h"

namespace kestrobel::test {

/// True when the named program can be found in PATH.
inline bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  std::stringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

/// Skips the test when a peer program is not installed (.ci/run installs them).
#define KESTROBEL_NEED_PROGRAMS(...)                    \
  do {                                                  \
    for (const char* program : {__VA_ARGS__}) {         \
      if (!::kestrobel::test::HaveProgram(program)) {   \
        GTEST_SKIP() << program << " is not installed"; \
      }                                                 \
    }                                                   \
  } while (0)

/// One directory entry of a FAT file system, read from the image itself,
/// without mtools: what a test compares before and after a run.
struct FatEntry {
  std::string path;      // short names from the root: "WINDOWS/COMMAND/ATTRIB.EXE"
  std::string longName;  // UTF-8; empty when there is none (or its checksum is wrong)
  std::string raw;       // the 32 bytes of the short entry
  std::uint8_t attributes = 0;
  std::string content;  // of a file
  bool operator==(const FatEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FatEntry& e) {
  out << e.path << " [" << e.longName << "] attributes " << int{e.attributes} << " entry";
  for (unsigned char c : e.raw) out << ' ' << std::hex << int{c} << std::dec;
  return out << ", " << e.content.size() << " bytes";
}

/// Every entry of the FAT file system at `offset` of `image`, folders
/// first-to-last as the directories hold them ("." and "..", deleted
/// entries and the volume label left out). Throws when the file system
/// cannot be read.
inline std::vector<FatEntry> ReadFatTree(const std::filesystem::path& image,
                                         std::uint64_t offset = 0) {
  std::ifstream in(image, std::ios::binary);
  auto read = [&](std::uint64_t at, std::size_t size) {
    std::string bytes(size, '\0');
    in.seekg(static_cast<std::streamoff>(offset + at));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (!in) throw std::runtime_error("cannot read the FAT image " + image.string());
    return bytes;
  };
  auto u16 = [](const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
  };
  auto u32 = [&](const std::string& b, std::size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
  };
  const std::string boot = read(0, 512);
  const std::uint64_t bps = u16(boot, 0x0B), spc = static_cast<unsigned char>(boot[0x0D]);
  const std::uint64_t reserved = u16(boot, 0x0E), fats = static_cast<unsigned char>(boot[0x10]);
  const std::uint64_t rootEntries = u16(boot, 0x11);
  const std::uint64_t sectors = u16(boot, 0x13) ? u16(boot, 0x13) : u32(boot, 0x20);
  const std::uint64_t fatSectors = u16(boot, 0x16) ? u16(boot, 0x16) : u32(boot, 0x24);
  const std::uint64_t rootSectors = (rootEntries * 32 + bps - 1) / bps;
  const std::uint64_t dataStart = reserved + fats * fatSectors + rootSectors;
  const std::uint64_t clusters = (sectors - dataStart) / spc;
  const int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  const std::string fat = read(reserved * bps, fatSectors * bps);
  auto next = [&](std::uint32_t c) -> std::uint32_t {
    if (bits == 12) {
      std::uint32_t pair = u16(fat, c + c / 2);
      return (c & 1) ? pair >> 4 : pair & 0xFFF;
    }
    return bits == 16 ? u16(fat, c * 2) : u32(fat, c * 4) & 0x0FFFFFFF;
  };
  const std::uint32_t end = bits == 12 ? 0xFF8 : bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
  auto chain = [&](std::uint32_t first, std::uint64_t limit) {
    std::string bytes;
    for (std::uint32_t c = first; c >= 2 && c < end && bytes.size() < limit; c = next(c)) {
      bytes += read((dataStart + (c - 2) * spc) * bps, spc * bps);
    }
    return bytes;
  };
  auto utf8 = [](std::u16string_view units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t u = units[i];
      if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size()) {
        u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
      }
      if (u < 0x80) {
        out += static_cast<char>(u);
      } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | u >> 6);
        out += static_cast<char>(0x80 | (u & 0x3F));
      } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | u >> 12);
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | u >> 18);
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
      }
    }
    return out;
  };

  std::vector<FatEntry> entries;
  std::function<void(const std::string&, const std::string&)> walk =
      [&](const std::string& folder, const std::string& directory) {
        std::u16string longName;
        int checksum = -1;
        for (std::size_t at = 0; at + 32 <= directory.size(); at += 32) {
          std::string e = directory.substr(at, 32);
          auto first = static_cast<unsigned char>(e[0]);
          auto attributes = static_cast<unsigned char>(e[11]);
          if (first == 0) break;
          if (first == 0xE5) {
            longName.clear();
            continue;
          }
          if (attributes == 0x0F) {
            std::u16string part;
            for (std::size_t o : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
              char16_t unit = static_cast<char16_t>(u16(e, o));
              if (unit == 0 || unit == 0xFFFF) break;
              part += unit;
            }
            if (first & 0x40) longName.clear();
            longName = part + longName;
            checksum = static_cast<unsigned char>(e[13]);
            continue;
          }
          unsigned sum = 0;
          for (int i = 0; i < 11; ++i) {
            sum = (((sum & 1) << 7) + (sum >> 1) + static_cast<unsigned char>(e[i])) & 0xFF;
          }
          std::string name = longName.empty() || static_cast<int>(sum) != checksum ? std::string()
                                                                                   : utf8(longName);
          longName.clear();
          if (attributes & 0x08) continue;  // the volume label
          std::string base = e.substr(0, 8), extension = e.substr(8, 3);
          if (base[0] == '\x05') base[0] = '\xE5';
          while (!base.empty() && base.back() == ' ') base.pop_back();
          while (!extension.empty() && extension.back() == ' ') extension.pop_back();
          std::string shortName = extension.empty() ? base : base + "." + extension;
          if (shortName == "." || shortName == "..") continue;
          FatEntry entry;
          entry.path = folder.empty() ? shortName : folder + "/" + shortName;
          entry.longName = name;
          entry.raw = e;
          entry.attributes = attributes;
          std::uint32_t cluster = u16(e, 26) | (bits == 32 ? u16(e, 20) << 16 : 0);
          if (attributes & 0x10) {
            entries.push_back(entry);
            walk(entry.path, chain(cluster, std::uint64_t{1} << 24));
          } else {
            std::uint32_t size = u32(e, 28);
            entry.content = chain(cluster, size).substr(0, size);
            entries.push_back(entry);
          }
        }
      };
  std::uint32_t rootCluster = u32(boot, 0x2C);
  walk("", bits == 32 ? chain(rootCluster, std::uint64_t{1} << 24)
                      : read((reserved + fats * fatSectors) * bps, rootSectors * bps));
  return entries;
}

/// Where, in `image`, the root folder's entry of `shortName` ("WIN.COM")
/// lies, for a test that damages it; throws when it is not in the root's
/// first sectors.
inline std::uint64_t RootEntryAt(const std::filesystem::path& image, std::uint64_t offset,
                                 const std::string& shortName) {
  std::ifstream in(image, std::ios::binary);
  std::string boot(512, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(boot.data(), 512);
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(boot[at]) |
                                      static_cast<unsigned char>(boot[at + 1]) << 8);
  };
  const std::uint64_t bps = u16(0x0B), spc = static_cast<unsigned char>(boot[0x0D]);
  const std::uint64_t fats = static_cast<unsigned char>(boot[0x10]), rootEntries = u16(0x11);
  const std::uint64_t fatSectors = u16(0x16) ? u16(0x16) : u16(0x24) | u16(0x26) << 16;
  std::uint64_t root = offset + (u16(0x0E) + fats * fatSectors) * bps;
  if (rootEntries == 0) root += ((u16(0x2C) | u16(0x2E) << 16) - 2) * spc * bps;
  std::string name(11, ' ');
  std::size_t dot = shortName.find('.');
  name.replace(0, std::min(dot, shortName.size()), shortName.substr(0, dot));
  if (dot != std::string::npos)
    name.replace(8, shortName.size() - dot - 1, shortName.substr(dot + 1));
  std::string entries(static_cast<std::size_t>(rootEntries ? rootEntries * 32 : spc * bps), '\0');
  in.seekg(static_cast<std::streamoff>(root));
  in.read(entries.data(), static_cast<std::streamsize>(entries.size()));
  for (std::size_t at = 0; at + 32 <= entries.size(); at += 32) {
    if (entries.compare(at, 11, name) == 0) return root + at;
  }
  throw std::runtime_error(shortName + " is not in the root of " + image.string());
}

/// The first cluster of a root folder's file, as its entry gives it.
inline std::uint32_t FirstCluster(const std::filesystem::path& image, std::uint64_t offset,
                                  const std::string& shortName) {
  std::ifstream in(image, std::ios::binary);
  unsigned char e[32] = {};
  in.seekg(static_cast<std::streamoff>(RootEntryAt(image, offset, shortName)));
  in.read(reinterpret_cast<char*>(e), 32);
  return static_cast<std::uint32_t>(e[26] | e[27] << 8 | e[20] << 16 | e[21] << 24);
}

/// Points a root folder's file at another first cluster, as a damaged drive
/// has it: at another file's clusters, or at a free one.
inline void SetFirstCluster(const std::filesystem::path& image, std::uint64_t offset,
                            const std::string& shortName, std::uint32_t cluster) {
  const std::uint64_t at = RootEntryAt(image, offset, shortName);
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  const std::pair<std::uint64_t, unsigned> bytes[] = {{26, cluster & 0xFF},
                                                      {27, cluster >> 8 & 0xFF},
                                                      {20, cluster >> 16 & 0xFF},
                                                      {21, cluster >> 24}};
  for (auto [where, value] : bytes) {
    out.seekp(static_cast<std::streamoff>(at + where));
    out.put(static_cast<char>(value));
  }
}

/// FAT disk images in a private temp folder, made and inspected by Debian's
/// own FAT tools (mkfs.fat, mtools, fsck.fat), never through a shell.
class FatImages {
 public:
  FatImages() {
    char pattern[] = "/tmp/kestrobel-images-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    std::ofstream(base_ / "mtoolsrc") << "default_codepage=437\nMTOOLS_NO_VFAT=0\n";
    const char* path = std::getenv("PATH");
    environment_ = {std::string("PATH=") + (path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin",
                    "HOME=" + base_.string(), "MTOOLSRC=" + (base_ / "mtoolsrc").string(),
                    "LC_ALL=C.UTF-8"};
    // Dates written by the peers and by the program are in the same zone.
    if (const char* tz = std::getenv("TZ")) environment_.push_back(std::string("TZ=") + tz);
  }
  ~FatImages() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  FatImages(const FatImages&) = delete;
  FatImages& operator=(const FatImages&) = delete;

  std::filesystem::path Base() const { return base_; }
  const std::vector<std::string>& Environment() const { return environment_; }

  /// Runs a program with the peers' environment; fails the test when it fails.
  ProgramResult Must(const std::vector<std::string>& argv, int input = -1) const {
    ProgramResult result = RunProgram(argv, environment_, input);
    EXPECT_EQ(result.status, 0) << argv[0] << " failed: " << result.errors;
    return result;
  }
  ProgramResult Try(const std::vector<std::string>& argv) const {
    return RunProgram(argv, environment_);
  }

  /// A floppy image of `kilobytes` (1440: a 1.44 MB floppy) with no partition table.
  std::filesystem::path Floppy(const std::string& name, int kilobytes = 1440) const {
    auto file = base_ / name;
    Must({"mkfs.fat", "-C", file.string(), std::to_string(kilobytes)});
    return file;
  }

  /// A partition: its MBR type byte, and its size in 512-byte sectors; a
  /// `fatBits` of 0 leaves it unformatted.
  struct Partition {
    unsigned char type;
    std::uint32_t sectors;
    int fatBits;
  };

  /// A hard-disk image with an MBR whose slots hold `partitions` one after the
  /// other from sector 2048, each formatted by mkfs.fat at its offset.
  /// Gives the partitions' byte offsets.
  std::vector<std::uint64_t> HardDisk(const std::string& name,
                                      const std::vector<Partition>& partitions) const {
    auto file = base_ / name;
    std::uint32_t start = 2048;
    std::string mbr(512, '\0');
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < partitions.size(); ++i) {
      char* e = &mbr[446 + 16 * i];
      e[0] = i == 0 ? '\x80' : '\0';
      e[4] = static_cast<char>(partitions[i].type);
      PutLe32(e + 8, start);
      PutLe32(e + 12, partitions[i].sectors);
      offsets.push_back(std::uint64_t{start} * 512);
      start += partitions[i].sectors;
    }
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    {
      std::ofstream out(file, std::ios::binary);
      out.write(mbr.data(), 512);
    }
    std::filesystem::resize_file(file, std::uint64_t{start} * 512);
    for (std::size_t i = 0; i < partitions.size(); ++i) {
      if (partitions[i].fatBits == 0) continue;
      std::string sector = std::to_string(offsets[i] / 512);
      std::vector<std::string> argv = {"mkfs.fat", "--offset=" + sector,
                                       "-h",       sector,
                                       "-F",       std::to_string(partitions[i].fatBits)};
      if (partitions[i].fatBits == 32) argv.insert(argv.end(), {"-s", "1"});
      argv.insert(argv.end(), {file.string(), std::to_string(partitions[i].sectors / 2)});
      Must(argv);
    }
    return offsets;
  }

  /// A hard disk of a Windows 95 PC as scripts/make-win95-disk builds it for
  /// `layout` ("fat16-chs", "fat16-lba", "fat32-chs", "fat32-lba", "logical").
  struct Win95Disk {
    std::filesystem::path file;
    int partition = 0;  // the one that holds Windows
    std::uint64_t offset = 0;
  };
  Win95Disk MakeWin95Disk(const std::string& layout, const std::string& name) const {
    Win95Disk disk{base_ / name};
    ProgramResult made = Must({std::string(KESTROBEL_SOURCE_DIR) + "/scripts/make-win95-disk",
                               layout, disk.file.string()});
    std::istringstream(made.output) >> disk.partition >> disk.offset;
    EXPECT_NE(disk.partition, 0) << made.output << made.errors;
    return disk;
  }

  /// The "-i" value for mtools on the file system at `offset` of `image`.
  static std::string At(const std::filesystem::path& image, std::uint64_t offset = 0) {
    return image.string() + "@@" + std::to_string(offset);
  }

  /// Puts a file (code page 437 bytes) into an image, with mattrib flags such as "+r".
  void Put(const std::string& at, const std::string& dosPath, std::string_view content,
           const std::vector<std::string>& flags = {}) const {
    std::FILE* source = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), source);
    std::fflush(source);
    std::rewind(source);
    Must({"mcopy", "-i", at, "-o", "-", "::/" + dosPath}, fileno(source));
    std::fclose(source);
    if (!flags.empty()) {
      std::vector<std::string> argv = {"mattrib", "-i", at};
      argv.insert(argv.end(), flags.begin(), flags.end());
      argv.push_back("::/" + dosPath);
      Must(argv);
    }
  }
  /// Puts a file into an image dated `stamp` ("1995-07-11 09:50", local time).
  void PutDated(const std::string& at, const std::string& dosPath, std::string_view content,
                const std::string& stamp) const {
    auto host = base_ / "dated";
    std::ofstream(host, std::ios::binary | std::ios::trunc) << content;
    Must({"touch", "-d", stamp, host.string()});
    Must({"mcopy", "-m", "-i", at, "-o", host.string(), "::/" + dosPath});
    std::filesystem::remove(host);
  }
  void Folder(const std::string& at, const std::string& dosPath) const {
    Must({"mmd", "-i", at, "::/" + dosPath});
  }

  /// The bytes of a file as mtype gives them; nothing when it is missing.
  std::optional<std::string> Get(const std::string& at, const std::string& dosPath) const {
    ProgramResult typed = Try({"mtype", "-i", at, "::/" + dosPath});
    if (typed.status != 0) return std::nullopt;
    return typed.output;
  }

  /// The attribute letters that mattrib shows for a file, such as "ASHR".
  std::string Attrib(const std::string& at, const std::string& dosPath) const {
    ProgramResult shown = Must({"mattrib", "-i", at, "-X", "::/" + dosPath});
    std::string letters = shown.output;
    while (!letters.empty() && (letters.back() == '\n' || letters.back() == ' ')) {
      letters.pop_back();
    }
    return letters;
  }

  /// The short name of a file as stored, such as "LONGFI~1.TXT" for
  /// "longfilename.txt"; empty when it is missing.
  std::string ShortName(const std::string& at, const std::string& dosPath) const {
    ProgramResult shown = Try({"mshortname", "-i", at, "::/" + dosPath});
    std::string name = shown.output.substr(shown.output.rfind('/') + 1);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return shown.status == 0 ? name : "";
  }

  /// The long name of a file as the directory holds it, read from the
  /// image itself; empty when it has none or is missing.
  std::string LongName(const std::string& at, const std::string& dosPath) const;

  /// The directory lines that mdir shows for a folder ("NAME     EXT ...").
  std::string Dir(const std::string& at, const std::string& dosFolder) const {
    return Must({"mdir", "-i", at, "-a", "::/" + dosFolder}).output;
  }

  /// fsck.fat -n on the file system at `offset` (copied out when not 0, as
  /// fsck.fat takes no offset). Gives its exit status and prints its words.
  int Fsck(const std::filesystem::path& image, std::uint64_t offset = 0) const {
    std::filesystem::path checked = image;
    if (offset != 0) {
      checked = base_ / "fsck-copy.img";
      std::ifstream in(image, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(offset));
      std::ofstream out(checked, std::ios::binary | std::ios::trunc);
      out << in.rdbuf();
    }
    ProgramResult checkedResult = Try({"fsck.fat", "-n", checked.string()});
    if (checkedResult.status != 0) {
      ADD_FAILURE() << "fsck.fat -n: " << checkedResult.output << checkedResult.errors;
    }
    return checkedResult.status;
  }

  static std::string ReadHostFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  static void PutLe32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }

  std::filesystem::path base_;
  std::vector<std::string> environment_;
};

inline std::string FatImages::LongName(const std::string& at, const std::string& dosPath) const {
  std::size_t split = at.rfind("@@");
  std::vector<FatEntry> tree = ReadFatTree(at.substr(0, split), std::stoull(at.substr(split + 2)));
  for (const FatEntry& entry : tree) {
    if (entry.path == dosPath) return entry.longName;
  }
  return "";
}

}  // namespace kestrobel::test
