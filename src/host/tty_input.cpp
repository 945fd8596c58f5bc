// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/tty_input.h"

#include "base/cp437.h"
#include "console/keyboard.h"

namespace kestrobel {
namespace {

constexpr std::uint8_t kCtrlC = 0x03;
constexpr std::uint8_t kCtrlH = 0x08;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDel = 0x7F;

constexpr int kEnterKey = 13;
constexpr int kBackspaceKey = 8;
constexpr int kEscKey = 27;

bool IsFinal(std::uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}
// Parameter and intermediate bytes of a control sequence.
bool IsInner(std::uint8_t byte) {
  return byte >= 0x20 && byte <= 0x3F;
}

}  // namespace

void TtyInput::Add(std::uint8_t byte, std::vector<int>& keys) {
  switch (state_) {
    case State::kGround:
      Ground(byte, keys);
      return;
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kCsi;
        firstCsiByte_ = true;
        return;
      }
      if (byte == 'O') {
        state_ = State::kSs3;
        return;
      }
      // Esc followed by anything else (Alt with a key, or two presses of Esc):
      // the Esc key, then the byte on its own.
      keys.push_back(kEscKey);
      state_ = State::kGround;
      Ground(byte, keys);
      return;
    case State::kCsi:
      if (firstCsiByte_ && byte == '[') {
        state_ = State::kCsiBracket;
        return;
      }
      firstCsiByte_ = false;
      if (IsInner(byte)) return;
      if (IsFinal(byte)) {
        keys.push_back(kKeyNoCharacter);
        state_ = State::kGround;
        return;
      }
      // A control byte breaks the sequence off; the byte counts by itself.
      state_ = State::kGround;
      Ground(byte, keys);
      return;
    case State::kCsiBracket:
    case State::kSs3:
      if (state_ == State::kSs3 && IsInner(byte)) return;
      state_ = State::kGround;
      if (IsFinal(byte)) {
        keys.push_back(kKeyNoCharacter);
      } else {
        Ground(byte, keys);
      }
      return;
    case State::kUtf8:
      Utf8(byte, keys);
      return;
  }
}

void TtyInput::Ground(std::uint8_t byte, std::vector<int>& keys) {
  if (byte == kCtrlC) {
    keys.push_back(kKeyCtrlBreak);
  } else if (byte == kEsc) {
    state_ = State::kEscape;
  } else if (byte == kDel || byte == kCtrlH) {
    keys.push_back(kBackspaceKey);
  } else if (byte == kCr || byte == kLf) {
    keys.push_back(kEnterKey);
  } else if (byte < 0x80) {
    keys.push_back(byte);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::kUtf8;
    low_ = 0x80;
    high_ = 0xBF;
    if (byte < 0xE0) {
      code_ = byte & 0x1F;
      continuationsLeft_ = 1;
    } else if (byte < 0xF0) {
      code_ = byte & 0x0F;
      continuationsLeft_ = 2;
      if (byte == 0xE0) low_ = 0xA0;   // overlong
      if (byte == 0xED) high_ = 0x9F;  // surrogates
    } else {
      code_ = byte & 0x07;
      continuationsLeft_ = 3;
      if (byte == 0xF0) low_ = 0x90;   // overlong
      if (byte == 0xF4) high_ = 0x8F;  // past U+10FFFF
    }
  }
  // Any other byte cannot start a UTF-8 character and is dropped.
}

void TtyInput::Utf8(std::uint8_t byte, std::vector<int>& keys) {
  if (byte < low_ || byte > high_) {
    // A broken character is dropped; the byte may begin the next key.
    state_ = State::kGround;
    Ground(byte, keys);
    return;
  }
  low_ = 0x80;
  high_ = 0xBF;
  code_ = (code_ << 6) | (byte & 0x3F);
  if (--continuationsLeft_ > 0) return;
  state_ = State::kGround;
  if (int code = UnicodeToCp437(code_); code >= 0) keys.push_back(code);
}

void TtyInput::Timeout(std::vector<int>& keys) {
  switch (state_) {
    case State::kGround:
    case State::kUtf8:
      break;
    case State::kEscape:
      keys.push_back(kEscKey);
      break;
    case State::kCsi:
    case State::kCsiBracket:
    case State::kSs3:
      keys.push_back(kKeyNoCharacter);
      break;
  }
  state_ = State::kGround;
}

}  // namespace kestrobel
