// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/answer_reads.h"
#include "console/display.h"
#include "console/keyboard.h"
#include "console/line_editor.h"
#include "console/run_end_policy.h"
#include "console/screen.h"
#include "console/screen_writer.h"

namespace kestrobel {

/// The console every screen of the system uses: an 80 x 25 (or 40 x 25)
/// colour text screen, typed answers and the ways a run ends, behind one
/// face. The screen is a ScreenWriter's, handed to a Display at the moments
/// that matter; keys come from a Keyboard through the LineEditor; the
/// AnswerReads take the answers out of its line; RunEndPolicy ends the run.
class Console {
 public:
  /// `normalColour` is the attribute found under the cursor at start.
  Console(Display& display, Keyboard& keyboard, std::uint8_t normalColour = 0x07);
  // The rooms hold on to each other: a copy would point into the original.
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Screen operations. Each write looks for Ctrl-Break once its text is out.
  void ClearScreen() { screen_.Clear(); }
  void MoveTo(std::uint8_t x, std::uint8_t y) { screen_.MoveTo(x, y); }
  void SetColour(std::uint8_t n) { screen_.SetColour(n); }
  void WriteText(std::string_view s);
  void WriteChar(std::uint8_t c);
  void WriteNumber(long n);
  void WriteLineEnd();
  void SetTextMode(int columns) { screen_.SetTextMode(columns); }
  void Beep();
  void Delay(std::uint16_t ms);

  // Answer input.
  std::uint8_t ReadKeyChar() { return reads_.ReadKeyChar(); }
  void SkipLine() { reads_.SkipLine(); }
  std::string ReadLineText(std::size_t max) { return reads_.ReadLineText(max); }
  void PauseLine(std::uint8_t x, std::uint8_t y);
  void PauseLine(std::uint8_t x, std::uint8_t y, std::uint8_t parkX, std::uint8_t parkY);
  static std::uint8_t UpCaseChar(std::uint8_t c);

  // Run ends; each throws RunEnd after the display has shown the last screen.
  [[noreturn]] void EndRun(int code) { ends_.EndRun(code); }
  /// `location` is printed as hhhh:hhhh (high and low 16 bits).
  [[noreturn]] void StopOnIoError(int n, std::uint32_t location) {
    ends_.StopOnIoError(n, location);
  }

  // For the programs the system starts, which draw their own screens.
  /// Sets the raw colour attribute, background included.
  void SetAttribute(std::uint8_t attr) { screen_.SetAttribute(attr); }
  /// Writes as WriteText does, but each character takes the colour of the cell
  /// it lands in (console output of a started program).
  void WriteTextKeepingColour(std::string_view s);
  /// Waits for one key, read directly and never part of a typed line.
  /// Ctrl-Break and an exhausted key script end the run as elsewhere.
  int WaitForKey();

  const Screen& screen() const { return screen_.screen(); }
  std::uint8_t normalColour() const { return screen_.normalColour(); }

 private:
  void Put(std::uint8_t c, bool keepColour = false);

  Display& display_;
  ScreenWriter screen_;
  RunEndPolicy ends_;
  LineEditor editor_;
  AnswerReads reads_;
};

}  // namespace kestrobel
