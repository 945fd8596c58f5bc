#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

}  // namespace kestrobel::test
