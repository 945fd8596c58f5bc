// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <vector>

namespace kestrobel {

/// `text` broken at blanks into lines of at most `width` characters (a word
/// longer than that is cut), at most `rows` of them.
std::vector<std::string> WrapText(const std::string& text, int width, int rows);

}  // namespace kestrobel
