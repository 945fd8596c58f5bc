// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "base/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrobel::test {
namespace {

// Checks two mappings of code page 437: between a byte and its Unicode character, in both
// directions, and from a byte to one printable ASCII character. The round trip starts at code 1,
// and a character outside the page must give -1, which no byte value can equal.
TEST(Cp437, EveryCodeHasAUnicodeGlyphThatMapsBack) {
  for (int c = 1; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<std::uint8_t>(c))), c);
  }
  EXPECT_EQ(Cp437ToUnicode(16), U'\u25BA');
  EXPECT_EQ(Cp437ToUnicode(127), U'\u2302');
  EXPECT_EQ(Cp437ToUnicode(219), U'\u2588');
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);  // the euro sign is not in the code page
}

TEST(Cp437, AsciiStandInsArePrintableAndLookAlike) {
  for (int c = 0; c < 256; ++c) {
    char a = Cp437ToAscii(static_cast<std::uint8_t>(c));
    EXPECT_TRUE(a >= 32 && a <= 126) << "code " << c;
    if (c >= 32 && c < 127) {
      EXPECT_EQ(a, static_cast<char>(c));
    }
  }
  struct Case {
    int code;
    char ascii;
  };
  for (const Case& k :
       {Case{16, '>'},   Case{17, '<'},   Case{30, '^'},   Case{31, 'v'},   Case{127, '^'},
        Case{0x80, 'C'}, Case{0x82, 'e'}, Case{0xA5, 'N'}, Case{0xB3, '|'}, Case{0xBA, '|'},
        Case{0xC4, '-'}, Case{0xCD, '='}, Case{0xC9, '+'}, Case{0xDA, '+'}, Case{0xB1, '#'},
        Case{0xDB, '#'}, Case{0xDF, '#'}, Case{0xE0, 'a'}, Case{0xFE, '#'}, Case{0xFF, ' '}}) {
    EXPECT_EQ(Cp437ToAscii(static_cast<std::uint8_t>(k.code)), k.ascii) << "code " << k.code;
  }
}

}  // namespace
}  // namespace kestrobel::test
