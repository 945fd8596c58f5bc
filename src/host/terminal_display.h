#pragma once

#include <map>
#include <memory>
#include <string>

#include "console/display.h"
#include "console/screen.h"
#include "host/terminal.h"

namespace kestrobel {

/// Draws the text screen on a terminal with ncursesw: the 16 colours on the 8
/// backgrounds, blink, code page 437 glyphs as their Unicode equivalents, and
/// the cursor; without a UTF-8 locale, plain ASCII stand-ins for the glyphs.
/// A terminal smaller than the screen shows a request to enlarge it, and the
/// run waits until it is large enough. Only the cells that changed since the last drawing are drawn
/// again. A 40-column screen takes two terminal columns a cell where there is
/// room. When the display goes, the terminal is given back, and the last
/// screen, if the run ended on it, is left standing in the terminal.
class TerminalDisplay : public Display {
 public:
  /// Starts curses on `terminal`, which must outlive the display. Gives
  /// nullptr and sets `error` when the terminal type is unknown.
  static std::unique_ptr<TerminalDisplay> Open(Terminal& terminal, std::string& error);
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  void Show(const Screen& screen, ShowMoment moment, int exitCode) override;
  void Bell() override;
  void Sleep(unsigned ms) override;
  /// Draws the last screen again when the terminal changed its size; for
  /// the keyboard to call while it waits, woken by the resize.
  void Refresh();

 private:
  struct Private;
  explicit TerminalDisplay(Terminal& terminal, std::unique_ptr<Private> curses);

  /// Takes a pending change of the terminal's size into curses.
  bool TakeResize();
  /// Draws the screen, or only the request for a larger terminal when it
  /// does not fit (then tooSmall_ is set).
  void Draw(const Screen& screen, bool everything);
  void DrawCell(int x, int y, const Cell& cell, int scale);
  /// The curses colour pair of a foreground and background (PC colour numbers).
  short Pair(int foreground, int background);

  Terminal& terminal_;
  std::unique_ptr<Private> curses_;
  Screen drawn_;
  bool drawnValid_ = false;
  bool ended_ = false;
  bool tooSmall_ = false;
  std::map<int, short> pairs_;
};

/// The one-line request for a larger terminal, or "" when a screen of
/// `screenColumns` columns and 25 rows fits.
std::string TerminalSizeRequest(int terminalColumns, int terminalRows, int screenColumns);

/// The text that shows `screen` on an ANSI terminal from its current line:
/// the rows down to the cursor's or the last that shows anything, whichever
/// is lower, with their colours as SGR sequences, each row ended with plain
/// colours and a line end. `scale` terminal columns stand for a cell.
std::string AnsiScreenText(const Screen& screen, int scale);

}  // namespace kestrobel
