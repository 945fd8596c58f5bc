// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrobel::test {
namespace {

TEST(JsonText, DosTextIsCodePage437AndKeepsItsControlCodes) {
  struct Case {
    std::string cp437, utf8;
  };
  for (const Case& c : {
           Case{"C:\\WIN95", "C:\\WIN95"},
           Case{"caf\x82", "caf\xC3\xA9"},                                // é
           Case{"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // a box's top
           Case{"\x1B[2J\x7F", "\x1B[2J\x7F"},                            // controls stay controls
           Case{std::string("a\0b", 3), std::string("a\0b", 3)},
       }) {
    EXPECT_EQ(JsonDosText(c.cp437), c.utf8) << c.cp437;
  }
}

TEST(JsonText, HostBytesThatAreNoUtf8BecomeTheCharacterOfTheirValue) {
  struct Case {
    std::string bytes, utf8;
  };
  for (const Case& c : {
           Case{"/tmp/caf\xC3\xA9", "/tmp/caf\xC3\xA9"},      // UTF-8 kept
           Case{"/tmp/caf\xE9", "/tmp/caf\xC3\xA9"},          // Latin-1 é, the byte 0xE9
           Case{"\xC2\x9B", "\xC2\x9B"},                      // U+009B, valid UTF-8
           Case{"\x9B", "\xC2\x9B"},                          // the byte 0x9B
           Case{"\xE2\x82x", "\xC3\xA2\xC2\x82x"},            // a character cut short
           Case{"\xC0\xAF", "\xC3\x80\xC2\xAF"},              // an overlong '/'
           Case{"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate
           Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // past U+FFFF
       }) {
    EXPECT_EQ(JsonHostText(c.bytes), c.utf8) << c.bytes;
  }
}

}  // namespace
}  // namespace kestrobel::test
