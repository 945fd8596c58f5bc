// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>

namespace kestrobel {

/// The most of a program's path that DOS takes when it starts the program.
inline constexpr std::size_t kMaxProgramPath = 79;
/// The longest command tail DOS hands a program (its 128-byte buffer less
/// the length byte and the closing CR).
inline constexpr std::size_t kMaxCommandTail = 126;

}  // namespace kestrobel
