// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/fat_layout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "dos/volume.h"
#include "drives/image_volume.h"
#include "support/fat_image.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

// Checks free space counts and FAT geometry against real images, the refusal of damaged boot
// sectors, and the memory used for a large FAT. The expected free space comes from mdir, which
// reads the same image independently. Damage is done by overwriting little-endian fields in place,
// after which opening the volume must fail with a fitting message. The memory test fills in a
// FatLayout by hand over a sparse file and counts in a forked child, whose exit status carries the
// result back.
void PutLe32At(const fs::path& file, std::uint64_t at, std::uint32_t value) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  for (int i = 0; i < 4; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes the low byte first: 0x1234 at 0x16 puts 0x34 at 0x16 and 0x12 at 0x17. Opening for
// reading as well as writing keeps the rest of the image.
void PutLe16At(const fs::path& file, std::uint64_t at, std::uint16_t value) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.put(static_cast<char>(value & 0xFF));
  out.put(static_cast<char>(value >> 8));
}

/// The free bytes that mdir reports ("40 311 808 bytes free").
std::uint64_t MdirFreeBytes(const FatImages& images, const std::string& at) {
  std::string dir = images.Dir(at, "");
  std::size_t end = dir.rfind(" bytes free");
  // Going back to the line break before the phrase keeps digits of earlier lines out of the
  // number.
  std::size_t start = dir.rfind('\n', end);
  std::string digits;
  for (std::size_t i = start + 1; i < end; ++i) {
    // Skipping all but digits drops the group spaces, so "40 311 808" becomes 40311808.
    if (dir[i] >= '0' && dir[i] <= '9') digits += dir[i];
  }
  return std::stoull(digits);
}

TEST(FatLayout, FreeSpaceIsWhatMtoolsCountsOnEveryFatSize) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mdir");
  FatImages images;
  fs::path floppy = images.Floppy("floppy.img");
  // Two partitions on one disk make sure that the offset is honoured, since the second file system
  // lies behind the first.
  std::vector<std::uint64_t> offsets =
      images.HardDisk("disk.img", {{0x06, 65536, 16}, {0x0C, 140000, 32}});
  struct Case {
    fs::path file;
    std::uint64_t offset;
    int bits;
  } cases[] = {{floppy, 0, 12},
               {images.Base() / "disk.img", offsets[0], 16},
               {images.Base() / "disk.img", offsets[1], 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    std::string at = FatImages::At(c.file, c.offset);
    images.Put(at, "BIG.DAT", std::string(70000, 'x'));
    // Two bytes still take a whole cluster, so free space worked out from file sizes would not
    // match.
    images.Put(at, "SMALL.TXT", "hi");
    std::string error;
    auto volume = ImageVolume::Open(DiskImage{c.file, c.offset}, error);
    ASSERT_TRUE(volume) << error;
    FreeSpace space;
    ASSERT_EQ(volume->GetFreeSpace(space), DosError::kNone);
    EXPECT_EQ(space.bytes, MdirFreeBytes(images, at));
    int fd = ::open(c.file.c_str(), O_RDONLY | O_CLOEXEC);
    FatLayout layout;
    std::string why;
    EXPECT_TRUE(ReadFatLayout(fd, c.offset, layout, why)) << why;
    EXPECT_EQ(layout.bits, c.bits);
    ::close(fd);
  }
}

TEST(FatLayout, ABootSectorWhoseFatsDoNotFitIsRefusedAtOpen) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mdir");
  FatImages images;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    const char* says;
  } cases[] = {
      // mtools takes this one as it is; counting free space read all of it.
      {"an inflated FAT size", [](const fs::path& f) { PutLe32At(f, 0x24, 0x7FFFFFFF); },
       "more than the file system holds"},
      {"a FAT too small for the clusters", [](const fs::path& f) { PutLe32At(f, 0x24, 8); },
       "too small for its"},
      {"a root folder beyond the clusters", [](const fs::path& f) { PutLe32At(f, 0x2C, 1u << 27); },
       "root folder at cluster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path image = images.Base() / "fat32.img";
    // mkfs.fat -C creates the image itself and refuses a file that exists, so the one of the
    // previous case has to go.
    fs::remove(image);
    // 40000 KiB are 80000 sectors, and with one sector per cluster that leaves enough clusters for
    // FAT32. A FAT cut to 8 sectors holds only 8 * 512 / 4 = 1024 entries, far too few for them.
    images.Must({"mkfs.fat", "-C", "-F", "32", "-s", "1", image.string(), "40000"});
    c.damage(image);
    std::string error;
    EXPECT_FALSE(ImageVolume::Open(DiskImage{image, 0}, error));
    EXPECT_NE(error.find("the FAT file system is damaged"), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // A FAT16 whose FATs outgrow it.
  fs::path image = images.Floppy("fat16.img", 20000);
  // The FAT size of a FAT16 is a 16-bit field at another place than that of FAT32, and this is its
  // largest value.
  PutLe16At(image, 0x16, 0xFFFF);
  std::string error;
  EXPECT_FALSE(ImageVolume::Open(DiskImage{image, 0}, error));
  EXPECT_NE(error.find("more than the file system holds"), std::string::npos) << error;
}

/// The bytes of private memory that this process has mapped (VmData).
std::uint64_t DataBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The seven characters of "VmData:" are cut off, stoull skips the blanks and stops before
    // "kB", and the factor turns the value into bytes: 200 kB gives 204800.
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

TEST(FatLayout, ALargeFatIsCountedInPiecesOfBoundedSize) {
  // A FAT32 FAT of 64 MiB on a sparse file, with three clusters in use.
  char name[] = "/tmp/kestrobel-fat-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  FatLayout layout;
  layout.bytesPerSector = 512;
  layout.clusterBytes = 512;
  layout.fatOffset = 512;
  layout.fats = 1;
  layout.bits = 32;
  layout.fatBytes = std::uint64_t{64} << 20;
  // 64 MiB hold 16777216 entries of four bytes. The first two stand for no cluster, which leaves
  // 16777214 clusters, numbered 2 to 16777215.
  layout.clusters = static_cast<std::uint32_t>(layout.fatBytes / 4 - 2);
  layout.dataOffset = layout.fatOffset + layout.fatBytes;
  layout.totalBytes = layout.dataOffset + std::uint64_t{layout.clusters} * 512;
  // The file ends where the data area would begin, as counting needs the FAT alone. The unwritten
  // parts read as zeros, which mark free clusters.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(layout.dataOffset)), 0);
  // The first and the last cluster catch a count that starts late or stops early. The two in the
  // middle lie on either side of 1 MiB into the FAT, where a count in pieces could lose an entry
  // or take it twice.
  const std::uint32_t used[] = {2, (1u << 18) - 1, 1u << 18, layout.clusters + 1};
  for (std::uint32_t cluster : used) {
    const unsigned char end[4] = {0xFF, 0xFF, 0xFF, 0x0F};
    ASSERT_EQ(::pwrite(fd, end, 4, static_cast<off_t>(layout.fatOffset + cluster * 4ull)), 4);
  }
  // In a child that may map only 8 MiB more than it has.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A lowered hard limit cannot be raised again by an ordinary process, so it is set in the
    // child only. Reading the whole 64 MiB FAT into memory would exceed the extra 8 MiB.
    std::uint64_t limit = DataBytes() + (std::uint64_t{8} << 20);
    rlimit data{limit, limit};
    if (::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(3);
    std::uint64_t free = 0;
    // An exception must not leave the child's branch, or a second copy of the test runner would go
    // on. Leaving by _exit also skips the exit handlers and buffers inherited from the parent.
    try {
      if (!CountFreeClusters(fd, 0, layout, free)) ::_exit(2);
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(free == layout.clusters - 4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(fd);
  // A child killed by a signal has no exit status to look at. Status 3 means that the limit could
  // not be set.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a wrong count, 2: a failed read, 4: out of memory";
}

}  // namespace
}  // namespace kestrobel::test
