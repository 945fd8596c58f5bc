// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <string_view>

namespace kestrobel {

// Text from a disk (a line of MSDOS.SYS, a file name, what a checker said of
// it) made fit to print as UTF-8 on a terminal or into a log: no byte of it
// can start a terminal's control sequence. Every byte that would be a
// control character (0x00-0x1F, 0x7F, and C1 controls U+0080-U+009F) or is
// not valid UTF-8 is shown as \xHH, with two upper-case hexadecimal digits:
// ESC is "\x1B". A backslash stays as it is (DOS paths are full of them), so
// "\x1B" in a report may also be those four characters on the disk.

/// Code page 437 text, as DOS stores it: shown as its Unicode characters,
/// but for the control codes, escaped.
std::string PrintableDosText(std::string_view cp437);

/// Text that is meant to be UTF-8 (a host file name, a program's words):
/// valid characters kept, control characters and invalid bytes escaped.
std::string PrintableHostText(std::string_view utf8);

/// As PrintableDosText and PrintableHostText, line by line: each "\n" of
/// the text is kept.
std::string PrintableDosLines(std::string_view cp437);
std::string PrintableHostLines(std::string_view utf8);

/// The length of the valid UTF-8 character at the start of `text` (its value
/// in `c`): 1 to 4; 0 when it starts with none (an overlong form, a
/// surrogate, a sequence cut short, or no lead byte).
std::size_t Utf8CharacterAt(std::string_view text, char32_t& c);

/// Whether `c` is a control character: U+0000-U+001F, U+007F-U+009F.
bool IsControlCharacter(char32_t c);

}  // namespace kestrobel
