// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/dos_name.h"

#include <cstdint>
#include <string_view>

#include "base/cp437.h"

namespace kestrobel {
namespace {

// Converts file names between the host's UTF-8 and the 8.3 names in code page 437 that DOS
// programs use. Names asked for by a program are cut to 8.3 and upper-cased, while names found on
// the host are decoded, mapped character by character and refused if they do not already fit. Both
// directions share one test of permitted characters. A stored name keeps its letter case, so it
// has to go through UpperDosName before it can be compared with a requested one.
constexpr std::size_t kBaseLength = 8;
constexpr std::size_t kExtensionLength = 3;

bool IsNameCharacter(unsigned char c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool AllNameCharacters(std::string_view part) {
  for (char c : part) {
    if (!IsNameCharacter(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

/// Decodes one UTF-8 sequence at `at`; returns false for malformed input.
bool DecodeUtf8(std::string_view s, std::size_t& at, char32_t& u) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(at);
  int extra = 0;
  if (lead < 0x80) {
    u = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    u = lead & 0x1F;
    extra = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    u = lead & 0x0F;
    extra = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    u = lead & 0x07;
    extra = 3;
  } else {
    return false;
  }
  // The index of the last continuation byte must lie inside the string; this also keeps the loop
  // below from reading past its end.
  if (at + extra >= s.size()) return false;
  for (int i = 1; i <= extra; ++i) {
    unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return false;
    u = (u << 6) | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  // The bytes C0 AF decode to 0x2F, which is below the 0x80 that a two-byte form must reach, so
  // they are refused instead of passing for a slash.
  if (u < kSmallest[extra]) return false;  // overlong forms name nothing
  at += extra + 1;
  return true;
}

}  // namespace

std::optional<std::string> RequestedDosName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  // The whole parts are checked before the cut, so a bad character beyond the eighth still refuses
  // the name. A second full stop ends up in the extension and fails there, since it is not a name
  // character.
  if (base.empty() || !AllNameCharacters(base) || !AllNameCharacters(extension)) {
    return std::nullopt;
  }
  std::string result = UpperDosName(base.substr(0, kBaseLength));
  if (!extension.empty()) result += "." + UpperDosName(extension.substr(0, kExtensionLength));
  return result;
}

std::optional<std::string> StoredDosName(std::string_view hostName) {
  std::string name;
  for (std::size_t at = 0; at < hostName.size();) {
    char32_t u = 0;
    if (!DecodeUtf8(hostName, at, u)) return std::nullopt;
    int c = u == '.' ? '.' : UnicodeToCp437(u);
    // Below 128 the host character must be the ASCII one itself, not a glyph.
    if (c < 0 || (c < 128 && static_cast<char32_t>(c) != u)) return std::nullopt;
    name += static_cast<char>(c);
  }
  std::size_t dot = name.find('.');
  std::string_view base = std::string_view(name).substr(0, dot);
  std::string_view extension =
      dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1);
  if (base.empty() || base.size() > kBaseLength || !AllNameCharacters(base)) return std::nullopt;
  // A full stop with nothing behind it is refused here, whereas RequestedDosName takes "NAME." as
  // "NAME".
  if (dot != std::string::npos &&
      (extension.empty() || extension.size() > kExtensionLength || !AllNameCharacters(extension))) {
    return std::nullopt;
  }
  return name;
}

// Only a to z change. Codes from 128 up stay as they are, so accented letters that differ in case
// remain different names.
std::string UpperDosName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string HostName(std::string_view dosName) {
  std::string host;
  for (char c : dosName) {
    auto code = static_cast<std::uint8_t>(c);
    host += code < 128 ? std::string(1, c) : Utf8(Cp437ToUnicode(code));
  }
  return host;
}

}  // namespace kestrobel
