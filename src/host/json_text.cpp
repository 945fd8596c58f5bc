// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/json_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/cp437.h"
#include "base/printable_text.h"

namespace kestrobel {

namespace {

void AppendEscaped(std::string& json, std::uint8_t code) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
  json += escaped;
}

std::string Quoted(std::string_view text, bool cp437) {
  std::string json = "\"";
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto code = static_cast<std::uint8_t>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (code < 0x20 || code == 0x7F) {
      AppendEscaped(json, code);
    } else if (code < 0x80) {
      json += c;
    } else if (cp437) {
      json += Utf8(Cp437ToUnicode(code));
    } else {
      // A C1 control, or a byte that is no UTF-8, as the character of its value.
      char32_t character = 0;
      const std::size_t length = Utf8CharacterAt(text.substr(at), character);
      if (length == 0 || IsControlCharacter(character)) {
        for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
          AppendEscaped(json, static_cast<std::uint8_t>(text[at + i]));
        }
      } else {
        json.append(text.substr(at, length));
      }
      at += std::max<std::size_t>(length, 1) - 1;
    }
  }
  return json + "\"";
}

}  // namespace

std::string JsonString(std::string_view text) {
  return Quoted(text, true);
}

std::string JsonHostString(std::string_view name) {
  return Quoted(name, false);
}

}  // namespace kestrobel
