// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The line editor and the answer reads on random key streams, mixed with
// screen writes, cursor moves and mode switches. Whatever the keys, no line
// the reads hand over has more than 126 characters, each ends CR LF, and the
// cursor stays on the screen; a run ends only at Ctrl-Break or when the keys
// run out.

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/run_end.h"
#include "fuzz_support.h"

namespace kestrobel::fuzz {
namespace {

// A key is one byte; the escape byte gives a key that has no character
// (0), Ctrl-Break (1) or, followed by anything else, that byte as a key.
constexpr int kEscape = 0xE0;

class FuzzKeyboard : public Keyboard {
 public:
  explicit FuzzKeyboard(ByteReader& input) : input_(input) {}
  int ReadKey() override {
    if (input_.Empty()) return kKeyNoneLeft;
    const int b = input_.Byte();
    if (b != kEscape) return b;
    const int next = input_.Byte();
    if (next == 0) return kKeyNoCharacter;
    if (next == 1) return kKeyCtrlBreak;
    return next;
  }
  bool BreakPending() override { return input_.Peek() == kEscape && input_.Peek(1) == 1; }
  void DiscardTypeAhead() override { input_.Rest(); }

 private:
  ByteReader& input_;
};

/// Follows the characters the reads hand over, as one stream of lines.
class LineStream {
 public:
  void Took(std::uint8_t c) {
    if (afterCr_) {
      Check(c == '\n', "CR followed by LF");
      afterCr_ = false;
      length_ = 0;
    } else if (c == '\r') {
      afterCr_ = true;
    } else {
      // Only characters 32-255 are typed into a line.
      Check(c >= 32, "no control character inside a line");
      Check(++length_ <= 126, "a line of at most 126 characters");
    }
  }
  void Took(const std::string& text) {
    for (char c : text) Took(static_cast<std::uint8_t>(c));
  }
  /// The rest of the line, its end included, was dropped.
  void Dropped() {
    afterCr_ = false;
    length_ = 0;
  }

 private:
  std::size_t length_ = 0;
  bool afterCr_ = false;
};

void CheckScreen(const Console& console) {
  const Screen& s = console.screen();
  Check(s.columns == 80 || s.columns == 40, "80 or 40 columns");
  Check(s.cells.size() == static_cast<std::size_t>(s.columns * Screen::kRows), "cells fill it");
  Check(s.cursorX >= 1 && s.cursorX <= s.columns, "cursor column on the screen");
  Check(s.cursorY >= 1 && s.cursorY <= Screen::kRows, "cursor row on the screen");
}

void Run(ByteReader& input, Console& console, LineStream& lines) {
  while (!input.Empty()) {
    switch (input.Byte() % 10) {
      case 0:
      case 1:
        lines.Took(console.ReadKeyChar());
        break;
      case 2:
        console.SkipLine();
        lines.Dropped();
        break;
      case 3: {
        const std::size_t max = input.Byte();
        const std::string text = console.ReadLineText(max);
        Check(text.size() <= max, "ReadLineText keeps to its maximum");
        lines.Took(text);
        break;
      }
      case 4: {
        const std::uint8_t x = input.Byte(), y = input.Byte();
        console.PauseLine(x, y);
        lines.Dropped();
        break;
      }
      case 5: {
        const std::uint8_t x = input.Byte(), y = input.Byte(), px = input.Byte(), py = input.Byte();
        console.PauseLine(x, y, px, py);
        lines.Dropped();
        break;
      }
      case 6:
        console.WaitForKey();
        break;
      case 7:
        console.WriteText(input.Counted());
        break;
      case 8: {
        const std::uint8_t x = input.Byte(), y = input.Byte();
        console.MoveTo(x, y);
        break;
      }
      case 9:
        switch (input.Byte() % 4) {
          case 0:
            console.SetTextMode(40);
            break;
          case 1:
            console.SetTextMode(80);
            break;
          case 2:
            console.ClearScreen();
            break;
          default:
            console.SetColour(input.Byte());
            break;
        }
        break;
    }
    CheckScreen(console);
  }
}

}  // namespace
}  // namespace kestrobel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrobel;
  using namespace kestrobel::fuzz;
  ByteReader input(data, size);
  FuzzKeyboard keyboard(input);
  NullDisplay display;
  Console console(display, keyboard);
  LineStream lines;
  try {
    Run(input, console, lines);
  } catch (const RunEnd& end) {
    Check(end.exitCode == 250 || end.exitCode == 255, "only Ctrl-Break or no keys end the run");
  }
  CheckScreen(console);
  return 0;
}
