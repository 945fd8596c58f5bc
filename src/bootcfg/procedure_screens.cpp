// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/procedure_screens.h"

namespace kestrobel {
namespace {

/// `text` at (`x`, 11) in colour 15 and a line end; wait 1000 ms; PauseLine(52, 25).
void MessageThenPause(Console& console, std::uint8_t x, std::string_view text) {
  console.MoveTo(x, 11);
  console.SetColour(15);
  console.WriteText(text);
  console.WriteLineEnd();
  console.Delay(1000);
  console.PauseLine(52, 25);
}

}  // namespace

void ShowRefusal(Session& session, bool clear, std::uint8_t x, std::string_view text) {
  Console& console = session.console;
  // Comes before the display, so a run stopped during the pause undoes nothing.
  OutcomeStands(session);
  if (clear) console.ClearScreen();
  console.Beep();
  console.MoveTo(1, 9);
  console.SetColour(12);
  console.WriteText("Error:");
  console.WriteLineEnd();
  MessageThenPause(console, x, text);
}

// Leaves the journal alone: Install and Uninstall have called OutcomeStands by then.
void ShowCompleted(Console& console, std::uint8_t x, std::string_view text) {
  console.ClearScreen();
  console.Beep();
  MessageThenPause(console, x, text);
}

}  // namespace kestrobel
