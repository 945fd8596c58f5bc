// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <chrono>
#include <deque>
#include <functional>

#include "console/keyboard.h"
#include "host/tty_input.h"

namespace kestrobel {

/// The keyboard of a terminal: keys decoded from the bytes read from `fd`
/// (see TtyInput), which the caller has set to deliver bytes as they are
/// typed. Ctrl-C marks a Ctrl-Break request, which comes before the keys
/// typed ahead of it. A terminal that has gone away gives kKeyTerminalClosed.
class TtyKeyboard : public Keyboard {
 public:
  explicit TtyKeyboard(int fd) : fd_(fd) {}

  int ReadKey() override;
  /// Looks at what has been typed without waiting.
  bool BreakPending() override;
  void DiscardTypeAhead() override;
  /// Called when a signal (a change of the window's size, a return from a
  /// stop) wakes the wait.
  void OnWake(std::function<void()> wake) { wake_ = std::move(wake); }
  /// Keys typed while `hidden` says true are dropped, never used later:
  /// they were typed at a screen that could not be seen. Ctrl-C still counts.
  void DropKeysWhile(std::function<bool()> hidden) { hidden_ = std::move(hidden); }
  /// Takes in what is typed for up to `waitMs`; true when a Ctrl-Break waits
  /// to be read.
  bool Idle(int waitMs);
  /// Ends every wait for a key with kKeyEndingSignal once `fd` is readable.
  void StopWhenReadable(int fd) { stopFd_ = fd; }

  /// How long a lone Esc waits for the rest of an escape sequence.
  static constexpr std::chrono::milliseconds kEscapeWait{50};

 private:
  /// Takes in whatever the terminal has sent, waiting up to `waitMs` (-1: for
  /// ever) for it; settles an unfinished key whose rest is overdue.
  void Gather(int waitMs);

  int fd_;
  TtyInput input_;
  std::deque<int> keys_;
  bool breakMarked_ = false;
  bool gone_ = false;
  int stopFd_ = -1;
  bool stopped_ = false;
  std::function<void()> wake_;
  std::function<bool()> hidden_;
  std::chrono::steady_clock::time_point lastByte_{};
};

}  // namespace kestrobel
