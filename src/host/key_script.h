// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/keyboard.h"

namespace kestrobel {

/// The keys of a key script, or the message of its first error.
struct ParsedKeyScript {
  std::vector<int> keys;
  std::string error;  // set when the script cannot be used
};

/// Turns the UTF-8 text of a key script into keys: every character is the key
/// of its code page 437 code (characters without one are ignored, and so are
/// bytes that are not UTF-8); LF and CR LF are Enter; {Name} is a named key
/// ({Enter}, {Esc}, {F1}, {CtrlBreak}, ...) and {{ a literal '{'. An unknown
/// or unclosed name is an error.
ParsedKeyScript ParseKeyScript(std::string_view text);

/// The largest key script read: a file (or pipe, or device) that holds
/// more is refused rather than read without end.
inline constexpr std::size_t kMaxKeyScriptBytes = 1024 * 1024;

/// Reads and parses a key script file; a file that cannot be read, or that
/// holds more than kMaxKeyScriptBytes, is an error.
ParsedKeyScript ReadKeyScript(const std::string& path);

/// A keyboard that plays the keys of a script. The keys stand for presses
/// spread over the run rather than keys typed ahead, so nothing is discarded;
/// once they run out every read gives kKeyNoneLeft.
class ScriptKeyboard : public Keyboard {
 public:
  explicit ScriptKeyboard(std::vector<int> keys) : keys_(std::move(keys)) {}
  int ReadKey() override;

 private:
  std::vector<int> keys_;
  std::size_t next_ = 0;
};

}  // namespace kestrobel
