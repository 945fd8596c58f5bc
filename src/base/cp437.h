// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <string>

namespace kestrobel {

/// The Unicode character that shows code page 437 code `c`; codes 1-31 and
/// 127 give their graphic glyphs (16 is U+25BA, 127 is U+2302), 0 a blank.
char32_t Cp437ToUnicode(std::uint8_t c);

/// The code page 437 code of Unicode character `u`, or -1 when it has none.
/// Both the control characters U+0001-U+001F and the graphic glyphs of codes
/// 1-31 give those codes.
int UnicodeToCp437(char32_t u);

/// A plain ASCII character (32-126) that stands for code `c` on a terminal
/// that cannot show Unicode: letters without their accents, lines as '|', '-',
/// '=' and '+', blocks and shades as '#', arrows as '>', '<', '^', 'v'.
char Cp437ToAscii(std::uint8_t c);

/// The UTF-8 bytes of Unicode character `u`.
std::string Utf8(char32_t u);

}  // namespace kestrobel
