// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "base/printable_text.h"

#include <cstdint>
#include <cstdio>

#include "base/cp437.h"

namespace kestrobel {
namespace {

// Turns untrusted bytes into text that a terminal shows without obeying it. Code page 437 input is
// handled byte by byte through the cp437 conversions, while host text is decoded one UTF-8
// character at a time and checked for validity and control characters. Both escape what they
// refuse through one helper, and the line-wise variants run them on each piece between newlines.
void AppendEscaped(std::string& out, std::uint8_t byte) {
  // Room for a backslash, "x", two digits and the closing NUL.
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  out += escaped;
}

/// `text` with `printable` made of each of its lines, the "\n" between kept.
std::string EachLine(std::string_view text, std::string (*printable)(std::string_view)) {
  std::string out;
  while (!text.empty()) {
    // Split first, because the printable functions would escape the newline itself. Text that ends
    // in "\n" gains no extra line: the rest is then empty and the loop stops.
    const std::size_t lf = text.find('\n');
    out += printable(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace

bool IsControlCharacter(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// On a 0 result `c` may hold a partly decoded value, so callers must test the length first.
std::size_t Utf8CharacterAt(std::string_view text, char32_t& c) {
  if (text.empty()) return 0;
  const auto first = static_cast<std::uint8_t>(text[0]);
  std::size_t length = 0;
  // The smallest value that needs this length. E0 80 AF decodes to 0x2F, below 0x800, and is
  // refused as overlong.
  char32_t least = 0;
  if (first < 0x80) {
    c = first;
    return 1;
  } else if (first >= 0xC2 && first < 0xE0) {
    length = 2, least = 0x80, c = first & 0x1F;
  } else if (first >= 0xE0 && first < 0xF0) {
    length = 3, least = 0x800, c = first & 0x0F;
  } else if (first >= 0xF0 && first < 0xF5) {
    length = 4, least = 0x10000, c = first & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  // Overlong forms, surrogates and what lies past U+10FFFF are no characters.
  if (c < least || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return 0;
  return length;
}

std::string PrintableDosText(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char byte : cp437) {
    const auto code = static_cast<std::uint8_t>(byte);
    if (code < 0x20 || code == 0x7F) {
      AppendEscaped(out, code);
    } else if (code < 0x80) {
      out += byte;
    } else {
      out += Utf8(Cp437ToUnicode(code));
    }
  }
  return out;
}

std::string PrintableHostText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t c = 0;
    const std::size_t length = Utf8CharacterAt(utf8, c);
    // U+009B, stored as C2 9B, comes out as "\xC2\x9B".
    if (length == 0 || IsControlCharacter(c)) {
      // A control character written in UTF-8 is shown byte by byte too.
      for (std::size_t i = 0; i < (length == 0 ? 1 : length); ++i) {
        AppendEscaped(out, static_cast<std::uint8_t>(utf8[i]));
      }
      // An invalid sequence costs only its first byte, so decoding resumes at the next one: E2 41
      // gives "\xE2A".
      utf8.remove_prefix(length == 0 ? 1 : length);
      continue;
    }
    out.append(utf8.substr(0, length));
    utf8.remove_prefix(length);
  }
  return out;
}

std::string PrintableDosLines(std::string_view cp437) {
  return EachLine(cp437, PrintableDosText);
}

std::string PrintableHostLines(std::string_view utf8) {
  return EachLine(utf8, PrintableHostText);
}

}  // namespace kestrobel
