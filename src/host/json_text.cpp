// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/json_text.h"

#include <cstdint>

#include "base/cp437.h"
#include "base/printable_text.h"

namespace kestrobel {

// Bytes below 0x80 go through unchanged, and the upper half is looked up and encoded, so the
// result can be longer than the space reserved.
std::string JsonDosText(std::string_view cp437) {
  std::string utf8;
  utf8.reserve(cp437.size());
  for (char byte : cp437) {
    // Where char is signed, a byte such as 0x82 would be negative, pass the test below and be
    // copied raw, which is not valid UTF-8.
    const auto code = static_cast<std::uint8_t>(byte);
    if (code < 0x80) {
      utf8 += byte;
    } else {
      utf8 += Utf8(Cp437ToUnicode(code));
    }
  }
  return utf8;
}

std::string JsonHostText(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t character = 0;
    std::size_t length = Utf8CharacterAt(bytes, character);
    // Length 0 means no valid character starts here. Taking one byte keeps the loop moving and
    // lets the next byte be tried as a start.
    if (length == 0) {
      length = 1;
      utf8 += Utf8(static_cast<std::uint8_t>(bytes[0]));
    } else {
      utf8.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return utf8;
}

}  // namespace kestrobel
