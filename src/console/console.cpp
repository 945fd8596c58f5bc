// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "console/console.h"

#include <string>

#include "console/control_codes.h"

namespace kestrobel {

// Members are built in the order the class declares them, so each part gets references to parts
// already built.
Console::Console(Display& display, Keyboard& keyboard, std::uint8_t normalColour)
    : display_(display),
      screen_(normalColour),
      ends_(display, keyboard, screen_),
      editor_(screen_, display, ends_),
      reads_(editor_) {}

// One character at the cursor, with no look at Ctrl-Break: the public writes
// look once their whole text is out.
void Console::Put(std::uint8_t c, bool keepColour) {
  if (screen_.Put(c, keepColour)) display_.Bell();
}

void Console::WriteChar(std::uint8_t c) {
  Put(c);
  ends_.CheckBreak();
}

void Console::WriteText(std::string_view s) {
  for (char c : s) Put(static_cast<std::uint8_t>(c));
  ends_.CheckBreak();
}

void Console::WriteTextKeepingColour(std::string_view s) {
  for (char c : s) Put(static_cast<std::uint8_t>(c), true);
  ends_.CheckBreak();
}

void Console::WriteNumber(long n) {
  for (char c : std::to_string(n)) Put(static_cast<std::uint8_t>(c));
  ends_.CheckBreak();
}

void Console::WriteLineEnd() {
  Put(kCr);
  Put(kLf);
  ends_.CheckBreak();
}

void Console::Beep() {
  screen_.CountBeep();
  display_.Bell();
  Delay(100);
}

void Console::Delay(std::uint16_t ms) {
  // Counted before Show, so the display receives a clock that includes this delay.
  screen_.CountDelay(ms);
  display_.Show(screen_.screen(), ShowMoment::Delay, 0);
  display_.Sleep(ms);
}

std::uint8_t Console::UpCaseChar(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

void Console::PauseLine(std::uint8_t x, std::uint8_t y) {
  MoveTo(x, y);
  SetColour(140);
  WriteText("press any key to continue...");
  SetColour(15);
  SkipLine();
}

void Console::PauseLine(std::uint8_t x, std::uint8_t y, std::uint8_t parkX, std::uint8_t parkY) {
  MoveTo(x, y);
  SetColour(140);
  WriteText("press any key to continue...");
  SetColour(15);
  // The line typed to end the pause is echoed from the parked position, not behind the prompt.
  MoveTo(parkX, parkY);
  SkipLine();
}

int Console::WaitForKey() {
  display_.Show(screen_.screen(), ShowMoment::KeyWait, 0);
  return ends_.NextKey();
}

}  // namespace kestrobel
