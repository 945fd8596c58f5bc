// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "base/helper_limits.h"

#include <cstdlib>

namespace kestrobel::helper_limits {

// The percentage is read once, at the first call, so later changes of the variable have no effect.
// At 25, a limit of 90 s becomes 22.5 s.
milliseconds Scaled(milliseconds limit) {
  static const long long percent = [] {
    const char* text = std::getenv("KESTROBEL_HELPER_TIME_PERCENT");
    if (!text || !*text) return 100LL;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // Trailing characters, as in "50x", leave the limit whole.
    return *end == '\0' && value >= 1 && value <= 100 ? value : 100LL;
  }();
  return limit * percent / 100;
}

}  // namespace kestrobel::helper_limits
