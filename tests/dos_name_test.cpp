// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/dos_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrobel::test {
namespace {

TEST(RequestedDosName, IsTheFormDosLooksUp) {
  struct Row {
    std::string name;
    std::optional<std::string> requested;
  };
  const Row rows[] = {
      {"config.sys", "CONFIG.SYS"},
      {"Conf.$$1", "CONF.$$1"},
      {"CheckUp.$$1", "CHECKUP.$$1"},
      {"README.", "README"},
      {"A", "A"},
      {"LONGFILENAME.TEXT", "LONGFILE.TEX"},
      {"x~1!#%&'()-@^_`{}.~", "X~1!#%&'.~"},
      // Letters beyond ASCII are kept as they are.
      {"\x84ra.txt", "\x84RA.TXT"},
      {"", std::nullopt},
      {".SYS", std::nullopt},
      {"A B", std::nullopt},
      {"A*", std::nullopt},
      {"A?.TXT", std::nullopt},
      {"A.B.C", std::nullopt},
      {"A\x01", std::nullopt},
      {"A+B", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RequestedDosName(row.name), row.requested) << row.name;
  }
}

TEST(StoredDosName, SeesOnlyNamesDosCouldHold) {
  struct Row {
    std::string host;  // UTF-8
    std::optional<std::string> stored;
  };
  const Row rows[] = {
      {"Config.Sys", "Config.Sys"},
      {"AUTO.$$1", "AUTO.$$1"},
      {"\xc3\x84pfel.txt", "\x8epfel.txt"},  // Ä is 0x8E in code page 437
      {"12345678.123", "12345678.123"},
      {"123456789.TXT", std::nullopt},
      {"longfilename.txt", std::nullopt},
      {"a.text", std::nullopt},
      {"noext.", std::nullopt},
      {".hidden", std::nullopt},
      {"two.dots.x", std::nullopt},
      {"with blank", std::nullopt},
      {"\xff.TXT", std::nullopt},          // not UTF-8
      {"\xc1\x81.TXT", std::nullopt},      // an overlong form of "A"
      {"\xe2\x98\xba.TXT", std::nullopt},  // a glyph that stands for a control code
      {"\xe2\x82\xac.TXT", std::nullopt},  // the euro sign, not in code page 437
  };
  for (const Row& row : rows) {
    EXPECT_EQ(StoredDosName(row.host), row.stored) << row.host;
  }
}

TEST(DosName, EveryHighCharacterRoundTripsThroughItsHostName) {
  for (int c = 128; c < 256; ++c) {
    std::string name = std::string("A") + static_cast<char>(c) + ".TXT";
    std::string host = HostName(name);
    EXPECT_NE(host, name) << c;  // code page 437 is not UTF-8
    EXPECT_EQ(StoredDosName(host), name) << c;
  }
}

}  // namespace
}  // namespace kestrobel::test
