// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

namespace kestrobel {

/// Keys as the keyboard delivers them: 0-255 are the CP437 character codes
/// of the keys that give one (Enter 13, Backspace 8, Tab 9, Esc 27, Ctrl-Z 26);
/// the values below are keys that give no character.
enum SpecialKey : int {
  kKeyNoCharacter = 0x100,  // cursor keys, function keys and the like
  kKeyCtrlBreak = 0x101,
  kKeyNoneLeft = 0x102,        // a key script has run out of keys
  kKeyEndingSignal = 0x103,    // a signal asks the run to end (see EndingSignal)
  kKeyTerminalClosed = 0x104,  // the terminal the keys come from has gone
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  /// Waits for the next key and returns it (a character code or a SpecialKey).
  virtual int ReadKey() = 0;
  /// True when Ctrl-Break has been pressed but not yet read. Must not block.
  virtual bool BreakPending() { return false; }
  /// Drops every key typed ahead.
  virtual void DiscardTypeAhead() {}
  /// The signal that asks the run to end, 0 while none has come. Must not
  /// block.
  virtual int EndingSignal() { return 0; }
};

}  // namespace kestrobel
