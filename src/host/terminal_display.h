// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "console/display.h"
#include "console/screen.h"
#include "host/terminal.h"

namespace kestrobel {

/// How the terminal shows the 16 colours.
enum class ColourMode {
  kNone,     // no colours (or NO_COLOR): bright as bold, a background as reverse video
  kEight,    // 8 colours: bright as bold
  kSixteen,  // the terminal's 16 colours
  kPc,       // 256 or more: the PC's own 16 colours, or the nearest the terminal has
};

/// How the glyphs of code page 437 reach the terminal.
struct GlyphStyle {
  /// In a UTF-8 locale, as their Unicode equivalents.
  bool utf8 = true;
  /// Otherwise the terminal's line-drawing set for frames and blocks (when it
  /// has one: the strings that enter and leave it, and its acsc map), and
  /// ASCII look-alikes for the rest.
  std::string enterLineDrawing;
  std::string leaveLineDrawing;
  std::string acsc;
};

/// Draws the text screen on a terminal with ncursesw: the 16 colours on the 8
/// backgrounds, blink, code page 437 glyphs, and the cursor, in the user's
/// locale (see GlyphStyle). A larger terminal shows the screen in its middle;
/// one of 24 rows shows the 24 rows around the cursor. A terminal too small
/// for that shows a request to enlarge it, and the run waits until it is
/// large enough; keys typed meanwhile are dropped, Ctrl-C ends the run. Only
/// the cells that changed since the last drawing are drawn again. A 40-column
/// screen takes two terminal columns a cell where there is room. When the
/// display goes, the terminal is given back, and the last screen, if the run
/// ended on it, is left standing in the terminal.
class TerminalDisplay : public Display {
 public:
  /// Starts curses on `terminal`, which must outlive the display. Gives
  /// nullptr and sets `error` when the terminal type is unknown or cannot
  /// place the cursor.
  static std::unique_ptr<TerminalDisplay> Open(Terminal& terminal, std::string& error);
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  void Show(const Screen& screen, ShowMoment moment, int exitCode) override;
  void Bell() override;
  void Sleep(unsigned ms) override;
  /// Draws the last screen again when the terminal changed its size or the
  /// program came back from a stop; for the keyboard to call while it waits,
  /// woken by the signal.
  void Refresh();
  /// True while the terminal is too small to show the screen.
  bool Hidden() const { return tooSmall_; }
  /// While the terminal is too small, called in place of a sleep: takes in
  /// what is typed for up to the milliseconds given, true when Ctrl-C was
  /// pressed (the run then goes on to its Ctrl-Break).
  void WhileHidden(std::function<bool(int)> idle) { idle_ = std::move(idle); }
  /// A started program runs: a key wait meanwhile is its picture's, shown
  /// without the cursor.
  void ProgramRuns(bool runs) { programRuns_ = runs; }

 private:
  struct Private;
  explicit TerminalDisplay(Terminal& terminal, std::unique_ptr<Private> curses);

  /// Takes a pending change of the terminal's size into curses.
  bool TakeResize();
  /// The text that makes the whole window scroll again, the cursor on its
  /// last row.
  std::string WholeWindowScrolls() const;
  /// Gives the terminal the text that restores it at a stop or a signal end,
  /// for the window's size as it stands.
  void KeepRestoreText();
  /// Draws the screen, or only the request for a larger terminal when it
  /// does not fit (then tooSmall_ is set).
  void Draw(const Screen& screen, bool everything);
  void DrawCell(int row, int column, const Cell& cell, int scale);
  /// The curses colour pair of a foreground and background (PC colour numbers).
  short Pair(int foreground, int background);
  void ShowCursor(bool shown, bool force);

  Terminal& terminal_;
  std::unique_ptr<Private> curses_;
  Screen current_;  // the screen to show
  bool haveCurrent_ = false;
  Screen drawn_;  // the screen as it stands on the terminal
  bool drawnValid_ = false;
  int drawnTop_ = 0, drawnLeft_ = 0, drawnRow_ = 0;
  bool ended_ = false;
  bool tooSmall_ = false;
  bool programRuns_ = false;
  bool cursorShown_ = true;
  ShowMoment moment_ = ShowMoment::KeyWait;
  std::function<bool(int)> idle_;
  std::map<int, short> pairs_;
};

/// The request for a larger terminal, or "" when a screen of `screenColumns`
/// columns and 25 rows can be shown (24 rows are enough).
std::string TerminalSizeRequest(int terminalColumns, int terminalRows, int screenColumns);

/// The first screen row (0-based) a terminal of `terminalRows` rows shows:
/// all 25 when they fit, else as many as there is room for, the cursor's row
/// always among them.
int FirstShownRow(const Screen& screen, int terminalRows);

/// The terminal colour that stands for PC colour `colour` (0-15) on a
/// terminal of `mode` whose palette is left as it is: the ANSI number (with 8
/// colours, of the dark hue), or the nearest entry of the 256-colour palette.
int TerminalColour(int colour, ColourMode mode);

/// The PC's own colour `colour` (0-15) as 0xRRGGBB.
std::uint32_t PcRgb(int colour);

/// The letter of the VT100 line-drawing set that stands for code page 437
/// code `c` (frames, shades and blocks), or 0.
char LineDrawingLetter(std::uint8_t c);

/// The text that shows `screen` on an ANSI terminal from its current line:
/// the rows down to the cursor's or the last that shows anything, whichever
/// is lower, with their colours as SGR sequences (without colours: bright as
/// bold, a background as reverse video), each row ended with plain colours
/// and a line end. `scale` terminal columns stand for a cell.
std::string AnsiScreenText(const Screen& screen, int scale, const GlyphStyle& glyphs = {},
                           bool colours = true);

}  // namespace kestrobel
