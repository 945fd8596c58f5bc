// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/tty_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace kestrobel {

// Turns the terminal's bytes into a queue of keys and hands them out one at a time. Gather does
// the polling and reading for the other methods and feeds each byte through input_. ReadKey waits
// until it has something to return, while Idle and BreakPending only report a marked Ctrl-C and
// leave it for ReadKey to take.
void TtyKeyboard::Gather(int waitMs) {
  pollfd requests[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  int ready = ::poll(requests, stopFd_ >= 0 ? 2 : 1, waitMs);
  if (ready > 0 && (requests[1].revents & POLLIN)) stopped_ = true;
  // Only the stop descriptor was ready, so a read of fd_ could block.
  if (ready > 0 && requests[0].revents == 0) ready = 0;
  std::vector<int> keys;
  const auto now = std::chrono::steady_clock::now();
  if (ready > 0) {
    std::uint8_t bytes[256];
    ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) input_.Add(bytes[i], keys);
      lastByte_ = now;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      gone_ = true;
    }
  } else if (ready < 0 && errno != EINTR) {
    gone_ = true;
  } else if (ready < 0 && wake_) {
    // Here errno is EINTR: a signal cut the wait short.
    wake_();
  }
  if (input_.Pending() && (gone_ || now - lastByte_ >= kEscapeWait)) input_.Timeout(keys);
  const bool drop = hidden_ && hidden_();
  for (int key : keys) {
    if (key == kKeyCtrlBreak) {
      breakMarked_ = true;
    } else if (!drop) {
      keys_.push_back(key);
    }
  }
}

bool TtyKeyboard::Idle(int waitMs) {
  if (!gone_) Gather(waitMs);
  return breakMarked_;
}

int TtyKeyboard::ReadKey() {
  for (;;) {
    // Ctrl-C overtakes the keys queued before it.
    if (breakMarked_) {
      breakMarked_ = false;
      return kKeyCtrlBreak;
    }
    if (!keys_.empty()) {
      int key = keys_.front();
      keys_.pop_front();
      return key;
    }
    // Keys already queued go out before either ending is reported.
    if (stopped_) return kKeyEndingSignal;
    if (gone_) return kKeyTerminalClosed;
    int waitMs = -1;
    if (input_.Pending()) {
      auto left = kEscapeWait - (std::chrono::steady_clock::now() - lastByte_);
      // Rounded up: 0.4 ms left waits 1 ms, where 0 would spin.
      waitMs = static_cast<int>(
          std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    Gather(waitMs);
  }
}

bool TtyKeyboard::BreakPending() {
  if (!gone_) Gather(0);
  return breakMarked_;
}

void TtyKeyboard::DiscardTypeAhead() {
  // A marked Ctrl-C outlives the discarded keys.
  keys_.clear();
  input_.Reset();
  ::tcflush(fd_, TCIFLUSH);
}

}  // namespace kestrobel
