// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/snapshot_display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/run_end.h"

namespace kestrobel::test {
namespace {

// std::getline drops the newline and adds no empty entry after a last one, so a snapshot that ends
// in a newline still counts 51 lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets only the width and the cells; the rest keeps its defaults, which the tests see as
// cursor=1,1, colour=7, beeps=0 and clock=0. A default Cell shows as a blank with attribute 07.
Screen Blank(int columns) {
  Screen screen;
  screen.columns = columns;
  screen.cells.assign(columns * Screen::kRows, Cell{});
  return screen;
}

// A snapshot is one header, 25 text rows and 25 attribute rows, so row y has its text in lines[y]
// and its attributes in lines[25 + y].
TEST(SnapshotFormat, HeaderTextAndAttributes) {
  Screen screen = Blank(80);
  screen.cursorX = 12;
  screen.cursorY = 25;
  screen.colour = 140;
  screen.beeps = 2;
  screen.clockMs = 2500;
  screen.At(1, 1) = {'A', 0x0E};
  screen.At(80, 1) = {219, 0x8C};  // full block, blinking light red
  screen.At(2, 3) = {16, 0x1F};    // right-pointing triangle, white on blue
  screen.At(3, 3) = {0, 0x07};     // cell 0 shows as a blank
  screen.At(1, 25) = {240, 0x70};

  // The 99 is an exit code, which the header of a KeyWait snapshot must leave out.
  std::vector<std::string> lines = Lines(FormatSnapshot(screen, 7, ShowMoment::KeyWait, 99));
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0], "=== screen 7 wait mode=80 cursor=12,25 colour=140 beeps=2 clock=2500");
  // The block takes three bytes in UTF-8, so this row is 80 glyphs but 82 bytes; a byte length
  // would not count its columns.
  EXPECT_EQ(lines[1], "A" + std::string(78, ' ') + "\xe2\x96\x88");
  EXPECT_EQ(lines[2], std::string(80, ' '));
  EXPECT_EQ(lines[3], " \xe2\x96\xba" + std::string(78, ' '));
  EXPECT_EQ(lines[25], "\xe2\x89\xa1" + std::string(79, ' '));
  std::string firstAttributes = "0E";
  for (int x = 2; x <= 79; ++x) firstAttributes += "07";
  EXPECT_EQ(lines[26], firstAttributes + "8C");
  // Row 3 is at 25 + 3, with two hex digits a cell: 07 for cell 1, 1F for the triangle, 07 for
  // cells 3 and 4.
  EXPECT_EQ(lines[28].substr(0, 8), "071F0707");
  EXPECT_EQ(lines[50].substr(0, 4), "7007");
  for (std::size_t i = 27; i <= 50; ++i) EXPECT_EQ(lines[i].size(), 160u) << "line " << i;
}

TEST(SnapshotFormat, EndCarriesTheExitCodeAndFortyColumns) {
  Screen screen = Blank(40);
  screen.At(40, 11) = {'.', 0x06};
  std::vector<std::string> lines = Lines(FormatSnapshot(screen, 3, ShowMoment::End, 250));
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0], "=== screen 3 end mode=40 cursor=1,1 colour=7 beeps=0 clock=0 exit=250");
  EXPECT_EQ(lines[11], std::string(39, ' ') + ".");
  // Row 11 is at 25 + 11. Its 40 cells take 80 digits, so offset 76 leaves cell 39 (07) and cell
  // 40 (06).
  EXPECT_EQ(lines[36].substr(76), "0706");
  for (std::size_t i = 1; i <= 25; ++i) EXPECT_EQ(lines[i].size(), 40u) << "line " << i;
  for (std::size_t i = 26; i <= 50; ++i) EXPECT_EQ(lines[i].size(), 80u) << "line " << i;
}

class SnapshotFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/kestrobel-screens-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "screens").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Read() const {
    // Opened afresh at each call, so a test sees only what the display has already written out,
    // not what it may still buffer.
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Headers() const {
    std::vector<std::string> headers;
    for (const std::string& line : Lines(Read())) {
      if (line.rfind("===", 0) == 0) headers.push_back(line);
    }
    return headers;
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(SnapshotFile, OneSnapshotAtEachWaitAndAtTheEnd) {
  std::string error;
  auto display = SnapshotDisplay::Open(path_, error);
  ASSERT_TRUE(display) << error;
  Screen screen = Blank(80);
  display->Show(screen, ShowMoment::KeyWait, 0);
  // The keys of a begun line and timed delays take no snapshot.
  display->Show(screen, ShowMoment::NextKey, 0);
  display->Show(screen, ShowMoment::Delay, 0);
  screen.At(1, 1).ch = 'x';
  display->Show(screen, ShowMoment::KeyWait, 0);
  display->Show(screen, ShowMoment::End, 5);
  // Each snapshot is out before the display goes.
  std::vector<std::string> lines = Lines(Read());
  ASSERT_EQ(lines.size(), 3u * 51u);
  EXPECT_EQ(lines[0].substr(0, 19), "=== screen 1 wait m");
  EXPECT_EQ(lines[51].substr(0, 19), "=== screen 2 wait m");
  EXPECT_EQ(lines[52][0], 'x');
  EXPECT_EQ(lines[102], "=== screen 3 end mode=80 cursor=1,1 colour=7 beeps=0 clock=0 exit=5");
  EXPECT_EQ(display->writeError(), "");
}

TEST_F(SnapshotFile, GoesBehindWhatTheFileHolds) {
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // Open.
  std::ofstream(path_) << "kept\n";
  std::string error;
  auto display = SnapshotDisplay::Open(path_, error);
  ASSERT_TRUE(display) << error;
  display->Show(Blank(80), ShowMoment::End, 0);
  std::string text = Read();
  EXPECT_EQ(text.substr(0, 5), "kept\n");
  EXPECT_EQ(Headers(), std::vector<std::string>{
                           "=== screen 1 end mode=80 cursor=1,1 colour=7 beeps=0 clock=0 exit=0"});
}

TEST_F(SnapshotFile, UnwritableFileFailsAtOpen) {
  // Two ways to fail: a parent folder that does not exist, and a path that is itself a folder.
  for (const std::string& path : {(dir_ / "no" / "such").string(), dir_.string()}) {
    std::string error;
    EXPECT_FALSE(SnapshotDisplay::Open(path, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

TEST_F(SnapshotFile, FailedWriteIsKeptAndStopsTheFile) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string error;
  // /dev/full can be opened but refuses writes for want of space, so the failure first shows in
  // Show and not in Open.
  auto display = SnapshotDisplay::Open("/dev/full", error);
  ASSERT_TRUE(display) << error;
  EXPECT_EQ(display->writeError(), "");
  // The run ends at the snapshot that could not be written.
  try {
    display->Show(Blank(80), ShowMoment::KeyWait, 0);
    ADD_FAILURE() << "the run went on after a failed snapshot";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 74);
  }
  std::string first = display->writeError();
  EXPECT_NE(first.find("/dev/full"), std::string::npos) << first;
  // A second Show must return without throwing, as nothing catches a RunEnd here, and must leave
  // the first message in place.
  display->Show(Blank(80), ShowMoment::End, 0);
  EXPECT_EQ(display->writeError(), first);
}

}  // namespace
}  // namespace kestrobel::test
