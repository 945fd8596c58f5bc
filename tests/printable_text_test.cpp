// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Text from a disk made fit to print: control bytes and what is not UTF-8
// shown as \xHH, everything else as it reads.

#include "base/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrobel::test {
namespace {

TEST(PrintableText, DosTextIsUtf8WithItsControlCodesEscaped) {
  struct Case {
    std::string cp437, shown;
  };
  const Case cases[] = {
      {"C:\\WINDOWS", "C:\\WINDOWS"},
      {"\x1b[2J", "\\x1B[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\t\r\n\x7f", "\\x09\\x0D\\x0A\\x7F"},
      {"caf\x82", "caf\xC3\xA9"},  // e acute
      {"\x9b"
       "31m",
       "\xC2\xA2"
       "31m"},  // a cent sign in code page 437, not a CSI
      {"\xff", "\xC2\xA0"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableDosText(c.cp437), c.shown) << c.cp437;
  }
}

TEST(PrintableText, HostTextKeepsUtf8AndEscapesTheRest) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"/home/anna/win95.img", "/home/anna/win95.img"},
      {"caf\xC3\xA9 \xE2\x95\x94 \xF0\x9F\x92\xBE", "caf\xC3\xA9 \xE2\x95\x94 \xF0\x9F\x92\xBE"},
      {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
      {"\x7f", "\\x7F"},
      {"\xC2\x9B"
       "2J",
       "\\xC2\\x9B2J"},  // U+009B, a CSI in UTF-8
      {"\x9b"
       "2J",
       "\\x9B2J"},                                   // the same, raw
      {"caf\xE9", "caf\\xE9"},                       // Latin-1, not UTF-8
      {"\xC0\xAF", "\\xC0\\xAF"},                    // an overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xE2\x95", "\\xE2\\x95"},                    // cut short
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableHostText(c.text), c.shown) << c.text;
  }
}

TEST(PrintableText, LinesKeepTheirEnds) {
  EXPECT_EQ(PrintableHostLines("one\x1b\ntwo\n\nthree\r\n"), "one\\x1B\ntwo\n\nthree\\x0D\n");
  EXPECT_EQ(PrintableDosLines("C:\\\x82\n\x07"), "C:\\\xC3\xA9\n\\x07");
  EXPECT_EQ(PrintableHostLines(""), "");
}

}  // namespace
}  // namespace kestrobel::test
