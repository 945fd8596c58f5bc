#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/display.h"
#include "console/keyboard.h"
#include "console/screen.h"

namespace kestrobel {

/// The console model every screen of the system uses: an 80 x 25 (or 40 x 25)
/// colour text screen, the line editor that collects typed lines, the answer
/// reads that take characters out of the pending line, and the ways a run
/// ends. It keeps the screen itself and hands it to a Display; keys come from
/// a Keyboard.
class Console {
 public:
  /// `normalColour` is the attribute found under the cursor at start.
  Console(Display& display, Keyboard& keyboard, std::uint8_t normalColour = 0x07);

  // Screen operations.
  void ClearScreen();
  void MoveTo(std::uint8_t x, std::uint8_t y);
  void SetColour(std::uint8_t n);
  void WriteText(std::string_view s);
  void WriteChar(std::uint8_t c);
  void WriteNumber(long n);
  void WriteLineEnd();
  void SetTextMode(int columns);
  void Beep();
  void Delay(std::uint16_t ms);

  // Answer input.
  std::uint8_t ReadKeyChar();
  void SkipLine();
  std::string ReadLineText(std::size_t max);
  void PauseLine(std::uint8_t x, std::uint8_t y);
  void PauseLine(std::uint8_t x, std::uint8_t y, std::uint8_t parkX, std::uint8_t parkY);
  static std::uint8_t UpCaseChar(std::uint8_t c);

  // Run ends; each throws RunEnd after the display has shown the last screen.
  [[noreturn]] void EndRun(int code);
  /// `location` is printed as hhhh:hhhh (high and low 16 bits).
  [[noreturn]] void StopOnIoError(int n, std::uint32_t location);

  // For the programs the system starts, which draw their own screens.
  /// Sets the raw colour attribute, background included.
  void SetAttribute(std::uint8_t attr);
  /// Writes as WriteText does, but each character takes the colour of the cell
  /// it lands in (console output of a started program).
  void WriteTextKeepingColour(std::string_view s);
  /// Waits for one key, read directly and never part of a typed line.
  /// Ctrl-Break and an exhausted key script end the run as elsewhere.
  int WaitForKey();

  const Screen& screen() const { return screen_; }
  std::uint8_t normalColour() const { return normalColour_; }

 private:
  // Implementation details are the console's own.
  void CollectLine();  // the LineEditor
  void CheckBreak();
  [[noreturn]] void ActOnBreak();
  [[noreturn]] void ActOnSignal(int signal, const std::string& message = "");
  int NextKey();
  void PutGlyph(std::uint8_t c);
  std::uint8_t Attribute() const;

  Display& display_;
  Keyboard& keyboard_;
  std::uint8_t normalColour_;
  std::uint8_t attr_;
  Screen screen_;
  // The pending line: at most 126 characters, then CR LF.
  std::string pending_;
  std::size_t readPos_ = 0;
};

}  // namespace kestrobel
