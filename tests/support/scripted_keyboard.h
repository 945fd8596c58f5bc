// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <deque>
#include <string_view>

#include "console/keyboard.h"

namespace kestrobel::test {

/// Keys typed ahead by a test. '\n' in typed text is Enter. When the keys run
/// out, ReadKey gives kKeyNoneLeft, which ends the run.
class ScriptedKeyboard : public Keyboard {
 public:
  void Type(std::string_view text) {
    for (char c : text) keys_.push_back(c == '\n' ? 13 : static_cast<unsigned char>(c));
  }
  void Press(int key) { keys_.push_back(key); }
  int ReadKey() override {
    if (keys_.empty()) return kKeyNoneLeft;
    int key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void DiscardTypeAhead() override { keys_.clear(); }
  std::size_t Left() const { return keys_.size(); }

 private:
  std::deque<int> keys_;
};

}  // namespace kestrobel::test
