/*
 * Builds a quoted JSON string byte by byte; the two public functions differ only in whether bytes
 * from 0x80 up are converted from code page 437 or copied as they are.
 */
#include "host/json_text.h"

#include <cstdint>
#include <cstdio>

#include "base/cp437.h"

namespace kestrobel {

namespace {

std::string Quoted(std::string_view text, bool cp437) {
  std::string json = "\"";
  for (char c : text) {
    // A plain char may be signed, and a negative value would pass the test for control codes.
    const auto code = static_cast<std::uint8_t>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (code < 0x20 || code == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
      json += escaped;
    } else if (code < 0x80 || !cp437) {
      json += c;
    } else {
      json += Utf8(Cp437ToUnicode(code));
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
