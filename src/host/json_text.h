// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <string_view>

namespace kestrobel {

/// `text` as a JSON string, quotes included. `text` is code page 437 bytes,
/// shown as their Unicode characters (the graphic glyph for codes 1-31 and
/// 127 would misread, so control codes are escaped instead).
std::string JsonString(std::string_view text);

/// A host file name as a JSON string: its bytes are taken for UTF-8 as they
/// are, but for control characters and bytes that are no UTF-8, each of
/// which is escaped as the character of its value (0x9B as \u009b).
std::string JsonHostString(std::string_view name);

}  // namespace kestrobel
