// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <vector>

namespace kestrobel {

/// Turns the bytes a terminal sends into keys, one byte at a time, with no I/O
/// of its own. Keys are those of console/keyboard.h: the escape sequences of
/// cursor, editing and function keys give kKeyNoCharacter; Ctrl-C gives
/// kKeyCtrlBreak; Backspace (DEL or Ctrl-H) gives 8; CR and LF give Enter
/// (13); UTF-8 characters give their code page 437 code, and those without
/// one give nothing. An Esc is known to be the Esc key alone only when no byte
/// follows it soon, so the reader calls Timeout after a short quiet time while
/// Pending is true.
class TtyInput {
 public:
  /// Takes one byte; appends the keys it completes to `keys`.
  void Add(std::uint8_t byte, std::vector<int>& keys);
  /// The terminal has been quiet: a waiting Esc is the Esc key, a begun
  /// escape sequence a key without a character, a begun UTF-8 character is
  /// dropped.
  void Timeout(std::vector<int>& keys);
  /// True while the bytes of an unfinished key are held.
  bool Pending() const { return state_ != State::kGround; }
  /// Forgets an unfinished key.
  void Reset() { state_ = State::kGround; }

 private:
  enum class State {
    kGround,
    kEscape,      // after Esc
    kCsi,         // after Esc [
    kCsiBracket,  // after Esc [ [ (the Linux console's F1 to F5)
    kSs3,         // after Esc O
    kUtf8,        // inside a multi-byte character
  };

  void Ground(std::uint8_t byte, std::vector<int>& keys);
  void Utf8(std::uint8_t byte, std::vector<int>& keys);

  State state_ = State::kGround;
  bool firstCsiByte_ = false;
  char32_t code_ = 0;
  int continuationsLeft_ = 0;
  // The range the next continuation byte must fall in, which rules out
  // overlong forms, surrogates and values past U+10FFFF at their first byte.
  std::uint8_t low_ = 0x80;
  std::uint8_t high_ = 0xBF;
};

}  // namespace kestrobel
