// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "base/cp437.h"

#include <array>
#include <unordered_map>

namespace kestrobel {
namespace {

constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Built at the first call and then shared. A character listed twice would keep its highest code,
// since later assignments overwrite earlier ones.
const std::unordered_map<char32_t, int>& ReverseTable() {
  static const std::unordered_map<char32_t, int> table = [] {
    std::unordered_map<char32_t, int> t;
    // Starts at 1 because kLow[0] is a space, which must not map back to code 0.
    for (int c = 1; c < 32; ++c) t[kLow[c]] = c;
    t[0x2302] = 127;
    for (int c = 128; c < 256; ++c) t[kHigh[c - 128]] = c;
    return t;
  }();
  return table;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t c) {
  if (c < 32) return kLow[c];
  if (c == 127) return 0x2302;
  if (c < 128) return c;
  return kHigh[c - 128];
}

int UnicodeToCp437(char32_t u) {
  // Control characters pass through as their own codes here. U+007F goes on to the table, which
  // lacks it, and gives -1; code 127 is reached only from U+2302.
  if (u < 127) return static_cast<int>(u);
  const auto& table = ReverseTable();
  auto found = table.find(u);
  return found == table.end() ? -1 : found->second;
}

// The lead byte tells the length and each later byte carries six bits: U+00E9 gives C3 A9, U+25BA
// gives E2 96 BA. The value is not checked, so the caller must pass a real character.
std::string Utf8(char32_t u) {
  std::string out;
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

// The tests run in ascending order and lean on the earlier ones. Each string must keep exactly one
// character per code of its range (32, 48 and 31), or the index shifts.
char Cp437ToAscii(std::uint8_t c) {
  // Codes 0-31: the graphic glyphs (faces, suits, notes, arrows).
  static constexpr char kAsciiLow[] = " @@v***.#o#o+!!*><|!PS_|^v><L-^v";
  // Codes 128-175: accented letters, currency signs, fractions, guillemets.
  static constexpr char kAsciiLetters[] = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--24!<>";
  // Codes 224-254: Greek letters and mathematical signs.
  static constexpr char kAsciiGreek[] = "aBGpSsutFTOd8fen=+><()/~o..Vn2#";
  if (c < 32) return kAsciiLow[c];
  if (c < 127) return static_cast<char>(c);
  if (c == 127) return '^';  // the house
  if (c < 176) return kAsciiLetters[c - 128];
  if (c <= 178 || (c >= 219 && c <= 223)) return '#';  // shades and blocks
  if (c >= 224 && c < 255) return kAsciiGreek[c - 224];
  if (c == 255) return ' ';
  // Box drawing, 179-218.
  if (c == 179 || c == 186) return '|';
  if (c == 196) return '-';
  if (c == 205) return '=';
  // Corners, junctions and mixed single and double lines end here, such as 201.
  return '+';
}

}  // namespace kestrobel
