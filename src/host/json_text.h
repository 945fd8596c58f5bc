// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <string_view>

namespace kestrobel {

// Text made into the UTF-8 that a JSON string holds; the JSON library then
// writes it escaped as JSON escapes it.

/// Code page 437 text, as DOS stores it, as its Unicode characters; the
/// control codes 0-31 and 127 stay the control characters of those values
/// (their graphic glyphs would misread).
std::string JsonDosText(std::string_view cp437);

/// Bytes from the host (a file name, a program's words) that are meant to be
/// UTF-8: valid UTF-8 kept as it is, and each byte that is no part of valid
/// UTF-8 made the character of its value (the byte 0xE9 is U+00E9).
std::string JsonHostText(std::string_view bytes);

}  // namespace kestrobel
