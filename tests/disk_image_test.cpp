// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/disk_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "support/fat_image.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

// Tests the two steps from a command-line style path to a FAT file system inside an image.
// ParseImageSpec splits the text into an existing file and an optional partition number, then
// LocateFileSystem reads the image and gives the byte offset of the file system or a message. The
// images are built in a temporary folder, some by helpers and some byte by byte, and each builder
// returns the offset it expects. Bad images must give a message that names both the problem and
// the file.
TEST(ParseImageSpec, TakesTheWholePathFirstThenAPartitionNumber) {
  FatImages images;
  fs::path plain = images.Base() / "disk.img";
  fs::path odd = images.Base() / "odd@1";
  std::ofstream(plain) << "x";
  std::ofstream(odd) << "x";
  fs::create_directory(images.Base() / "folder");

  struct Case {
    std::string path;
    std::optional<fs::path> file;
    std::optional<int> partition;
  };
  const Case cases[] = {
      {plain.string(), plain, std::nullopt},
      {plain.string() + "@2", plain, 2},
      {plain.string() + "@12", plain, 12},
      {odd.string(), odd, std::nullopt},  // a name with an @ of its own
      {plain.string() + "@", std::nullopt, std::nullopt},
      {plain.string() + "@x", std::nullopt, std::nullopt},
      {plain.string() + "@-1", std::nullopt, std::nullopt},
      {(images.Base() / "missing.img@1").string(), std::nullopt, std::nullopt},
      {(images.Base() / "folder").string(), std::nullopt, std::nullopt},
      {(images.Base() / "folder").string() + "@1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto spec = ParseImageSpec(c.path);
    ASSERT_EQ(spec.has_value(), c.file.has_value());
    // A refused path has no file or partition to compare, and reading the empty optional would be
    // undefined.
    if (!spec) continue;
    EXPECT_EQ(spec->file, *c.file);
    EXPECT_EQ(spec->partition, c.partition);
  }
}

/// An MBR whose first slot is an extended partition holding one logical FAT16
/// partition; gives the logical partition's byte offset.
std::uint64_t ExtendedDisk(const FatImages& images, const fs::path& file) {
  // Stores a number with its lowest byte first, as partition tables need it: 2048 is 0x800 and
  // becomes the bytes 00 08 00 00.
  auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Builds one 512-byte sector with only the first partition slot filled. The table starts at byte
  // 446; within the slot the type is at 4, the first sector at 8 and the sector count at 12. The
  // bytes 55 AA at the end mark the sector as a valid boot record.
  auto record = [&](unsigned char type, std::uint32_t start, std::uint32_t size) {
    std::string s(512, '\0');
    s[446 + 4] = static_cast<char>(type);
    put32(s, 446 + 8, start);
    put32(s, 446 + 12, size);
    s[510] = '\x55';
    s[511] = '\xAA';
    return s;
  };
  // All three count sectors of 512 bytes. The logical partition starts 2048 sectors after the
  // extended one, at sector 4096, and its 32768 sectors are 16 MiB.
  constexpr std::uint32_t kExtended = 2048, kLogical = 2048, kSize = 32768;
  {
    // The inner block closes the stream, so both records are in the file before it is resized and
    // mkfs.fat opens it.
    std::fstream out(file, std::ios::binary | std::ios::out | std::ios::trunc);
    out << record(0x05, kExtended, kLogical + kSize);
    out.seekp(kExtended * 512);
    out << record(0x06, kLogical, kSize);  // relative to its boot record
  }
  // Gives the file its full length of 36864 sectors, 18 MiB, since only two sectors have been
  // written so far.
  fs::resize_file(file, std::uint64_t{kExtended + kLogical + kSize} * 512);
  std::string sector = std::to_string(kExtended + kLogical);
  // The offset is given in sectors, here 4096, but the size in blocks of 1024 bytes, so the sector
  // count is halved to 16384.
  images.Must({"mkfs.fat", "--offset=" + sector, "-h", sector, "-F", "16", file.string(),
               std::to_string(kSize / 2)});
  return std::uint64_t{kExtended + kLogical} * 512;
}

TEST(LocateFileSystem, FindsTheFileSystemOrSaysWhyNot) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat");
  FatImages images;
  using Make = std::function<std::uint64_t(const fs::path&)>;  // gives the expected offset
  const std::uint64_t kFirst = 2048 * 512;
  struct Case {
    std::string name;
    Make make;
    std::string suffix;   // "@N", or nothing
    std::string problem;  // a part of the message; empty: the image is good
  };
  auto floppy = [&](const fs::path& f) {
    images.Floppy(f.filename().string());
    return std::uint64_t{0};
  };
  auto fat16 = [&](const fs::path& f) {
    return images.HardDisk(f.filename().string(), {{0x06, 32768, 16}})[0];
  };
  auto linuxThenFat32 = [&](const fs::path& f) {
    return images.HardDisk(f.filename().string(), {{0x83, 4096, 0}, {0x0C, 81920, 32}})[1];
  };
  auto bytes = [](std::string content) {
    // The content is captured by value because the function runs later, when the parameter of the
    // outer lambda is gone.
    return [content](const fs::path& f) {
      std::ofstream(f, std::ios::binary) << content;
      return std::uint64_t{0};
    };
  };
  // Builds a good image and then shortens it. The returned 0 is never compared, as the rows that
  // use this all expect a problem.
  auto cut = [](Make make, std::uint64_t size) {
    return [make, size](const fs::path& f) {
      make(f);
      fs::resize_file(f, size);
      return std::uint64_t{0};
    };
  };
  // The rows without a suffix test the search for a partition, those with one test a fixed choice.
  // Logical partitions count from 5, so @5 finds the one inside the extended partition while @1
  // names the extended partition itself.
  const Case cases[] = {
      {"floppy", floppy, "", ""},
      {"fat16", fat16, "", ""},
      {"fat16-1", fat16, "@1", ""},
      {"linux-fat32", linuxThenFat32, "", ""},  // the first FAT-typed slot
      {"linux-fat32-2", linuxThenFat32, "@2", ""},
      {"extended", [&](const fs::path& f) { return ExtendedDisk(images, f); }, "", ""},
      {"extended-5", [&](const fs::path& f) { return ExtendedDisk(images, f); }, "@5", ""},
      {"extended-1", [&](const fs::path& f) { return ExtendedDisk(images, f); }, "@1",
       "is an extended partition"},
      {"linux-fat32-1", linuxThenFat32, "@1", "partition 1 holds no FAT file system"},
      {"fat16-3", fat16, "@3", "has no partition 3"},
      {"fat16-6", fat16, "@6", "has no partition 6"},
      {"floppy-1", floppy, "@1", "has no partition table, so no partition 1"},
      {"linux-only",
       [&](const fs::path& f) {
         images.HardDisk(f.filename().string(), {{0x83, 4096, 0}});
         return std::uint64_t{0};
       },
       "", "has no FAT partition"},
      {"empty", bytes(""), "", "too short"},
      {"text", bytes(std::string(4096, 'k')), "", "not a FAT disk image"},
      {"zeros", bytes(std::string(65536, '\0')), "", "not a FAT disk image"},
      {"cut-floppy", cut(floppy, 700 * 1024), "", "truncated"},
      {"cut-fat16", cut(fat16, kFirst + 8 * 1024 * 1024), "", "truncated"},
      {"cut-boot-sector", cut(floppy, 300), "", "too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has a file of its own. The builders pass only the file name on to the image
    // helpers, so the path has to lie in their base folder.
    fs::path file = images.Base() / (c.name + ".img");
    std::uint64_t offset = c.make(file);
    auto spec = ParseImageSpec(file.string() + c.suffix);
    // Even the bad rows must parse, since the number is only checked against the partition table
    // in the next step.
    ASSERT_TRUE(spec);
    DiskImage image;
    std::string error;
    bool located = LocateFileSystem(*spec, image, error);
    if (c.problem.empty()) {
      ASSERT_TRUE(located) << error;
      EXPECT_EQ(image.file, file);
      EXPECT_EQ(image.offset, offset);
    } else {
      EXPECT_FALSE(located);
      EXPECT_NE(error.find(c.problem), std::string::npos) << error;
      EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    }
  }
}

TEST(LocateFileSystem, RefusesAnImageThatIsReadOnlyOnTheHost) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat");
  FatImages images;
  fs::path file = images.Floppy("locked.img");
  std::string before = FatImages::ReadHostFile(file);
  // The content is read before the write permission goes, so the last check can show that the
  // refusal changed no byte.
  chmod(file.c_str(), 0444);
  DiskImage image;
  std::string error;
  EXPECT_FALSE(LocateFileSystem(*ParseImageSpec(file.string()), image, error));
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
  EXPECT_EQ(FatImages::ReadHostFile(file), before);
}

}  // namespace
}  // namespace kestrobel::test
