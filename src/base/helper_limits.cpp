#include "base/helper_limits.h"

#include <cstdlib>

namespace kestrobel::helper_limits {

milliseconds Capped(milliseconds limit) {
  static const long long cap = [] {
    const char* text = std::getenv("KESTROBEL_HELPER_TIME_LIMIT");
    if (!text || !*text) return -1LL;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    return *end == '\0' && value > 0 ? value : -1LL;
  }();
  if (cap < 0 || limit.count() <= cap) return limit;
  return milliseconds(cap);
}

}  // namespace kestrobel::helper_limits
