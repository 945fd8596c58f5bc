// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>

namespace kestrobel {

/// The code page 437 control codes the console acts on, in the text it
/// writes and among the keys it reads. Included by the console's own sources
/// only, beside which a file may name these codes itself.
inline constexpr std::uint8_t kBell = 7;
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kLf = 10;
inline constexpr std::uint8_t kCr = 13;  // also the Enter key
inline constexpr std::uint8_t kEsc = 27;

}  // namespace kestrobel
