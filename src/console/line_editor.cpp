// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "console/line_editor.h"

#include "console/control_codes.h"

namespace kestrobel {

namespace {

// The longest line the editor takes; CR and LF fill the 128-byte buffer.
constexpr std::size_t kMaxLine = 126;

}  // namespace

std::uint8_t LineEditor::Peek() {
  if (!HasUnread()) Collect();
  return static_cast<std::uint8_t>(pending_[readPos_]);
}

// The echo never holds a BEL (keys below 32 are not echoed), so nothing here
// sounds.
void LineEditor::Collect() {
  std::string line;
  // The echo of a removed character is rubbed out with BS, blank, BS; it
  // cannot go back past column 1, so a wrapped echo stays on the row above.
  auto eraseLast = [&] {
    if (line.empty()) return;
    line.pop_back();
    screen_.Put(kBackspace);
    screen_.Put(' ');
    screen_.Put(kBackspace);
  };
  ShowMoment moment = ShowMoment::KeyWait;
  for (;;) {
    display_.Show(screen_.screen(), moment, 0);
    moment = ShowMoment::NextKey;
    const int key = ends_.NextKey();
    if (key == kCr) {
      screen_.Put(kCr);
      screen_.Put(kLf);
      pending_ = line + "\r\n";
      readPos_ = 0;
      return;
    }
    if (key >= 32 && key <= 255) {
      if (line.size() < kMaxLine) {
        line += static_cast<char>(key);
        screen_.Put(static_cast<std::uint8_t>(key));
      }
    } else if (key == kBackspace) {
      eraseLast();
    } else if (key == kEsc) {
      while (!line.empty()) eraseLast();
    }
  }
}

}  // namespace kestrobel
