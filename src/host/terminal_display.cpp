// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/terminal_display.h"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/cp437.h"
#include "host/wrap_text.h"

namespace kestrobel {
namespace {

// PC colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, light
// grey) as the terminal's ANSI numbers.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The rows that must fit: the cursor's row is always among those shown.
constexpr int kRowsNeeded = Screen::kRows - 1;

constexpr std::uint8_t kBlink = 0x80;

int Foreground(std::uint8_t attr) {
  return attr & 0x0F;
}
int Background(std::uint8_t attr) {
  return (attr >> 4) & 0x07;
}

std::string Tigetstr(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return "";
  return value;
}

// A capability with two parameters filled in, "" when it takes none such.
std::string Tiparm(const std::string& capability, int first, int second) {
  const char* value = tiparm(capability.c_str(), first, second);
  return value ? value : "";
}

// The colour of a bright foreground on a background of its own dark hue,
// which a terminal of 8 colours shows in one colour: white on a dark
// background, black on light grey.
int ReadableOnEight(int foreground, int background) {
  if ((foreground & 8) && (foreground & 7) == background) return background == 7 ? 0 : 15;
  return foreground;
}

// The 256-colour palette of xterm and its kin, entries 16-255: a 6x6x6 cube
// and 24 greys.
std::uint32_t PaletteRgb(int index) {
  if (index >= 232) {
    const std::uint32_t grey = 8 + 10 * static_cast<std::uint32_t>(index - 232);
    return grey << 16 | grey << 8 | grey;
  }
  static constexpr std::uint32_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  const int cube = index - 16;
  return kLevels[cube / 36] << 16 | kLevels[cube / 6 % 6] << 8 | kLevels[cube % 6];
}

int NearestPaletteEntry(std::uint32_t rgb) {
  int best = 16;
  long bestDistance = LONG_MAX;
  for (int index = 16; index < 256; ++index) {
    const std::uint32_t entry = PaletteRgb(index);
    long distance = 0;
    for (int shift : {16, 8, 0}) {
      const long d = static_cast<long>((rgb >> shift) & 0xFF) - ((entry >> shift) & 0xFF);
      distance += d * d;
    }
    if (distance < bestDistance) best = index, bestDistance = distance;
  }
  return best;
}

bool NoColourAsked() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && value[0] != '\0';
}

}  // namespace

std::uint32_t PcRgb(int colour) {
  static constexpr std::uint32_t kPalette[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  return kPalette[colour & 15];
}

int TerminalColour(int colour, ColourMode mode) {
  switch (mode) {
    case ColourMode::kNone:
    case ColourMode::kEight:
      return kAnsi[colour & 7];
    case ColourMode::kSixteen:
      return kAnsi[colour & 7] + (colour & 8 ? 8 : 0);
    case ColourMode::kPc:
      return NearestPaletteEntry(PcRgb(colour));
  }
  return 0;
}

char LineDrawingLetter(std::uint8_t c) {
  // Each VT100 letter and the code page 437 codes it stands for: single,
  // double and mixed lines alike, the shades, and the blocks.
  static constexpr struct {
    char letter;
    const char* codes;
  } kLetters[] = {
      {'x', "\xB3\xBA"},
      {'q', "\xC4\xCD"},
      {'l', "\xDA\xC9\xD5\xD6"},
      {'k', "\xBF\xBB\xB7\xB8"},
      {'m', "\xC0\xC8\xD3\xD4"},
      {'j', "\xD9\xBC\xBD\xBE"},
      {'t', "\xC3\xCC\xC6\xC7"},
      {'u', "\xB4\xB9\xB5\xB6"},
      {'w', "\xC2\xCB\xD1\xD2"},
      {'v', "\xC1\xCA\xCF\xD0"},
      {'n', "\xC5\xCE\xD7\xD8"},
      {'a', "\xB0\xB1\xB2"},
      {'0', "\xDB\xDC\xDD\xDE\xDF"},
  };
  if (c < 0x80) return 0;
  for (const auto& entry : kLetters) {
    if (std::strchr(entry.codes, static_cast<char>(c)) != nullptr) return entry.letter;
  }
  return 0;
}

struct TerminalDisplay::Private {
  SCREEN* screen = nullptr;
  GlyphStyle glyphs;
  ColourMode colours = ColourMode::kNone;
  bool ownPalette = false;  // the PC's colours set into entries 16-31
  bool forceCursor = false;
};

std::unique_ptr<TerminalDisplay> TerminalDisplay::Open(Terminal& terminal, std::string& error) {
  // The user's locale as it is: a UTF-8 one shows the glyphs themselves.
  std::setlocale(LC_ALL, "");
  auto curses = std::make_unique<Private>();
  curses->glyphs.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  const char* type = std::getenv("TERM");
  const std::string typeName = type ? type : "";
  // The size comes from the terminal itself, never from LINES and COLUMNS
  // (nor from the terminal type's description, whose 24 rows would make the
  // scroll region stop there).
  use_env(FALSE);
  use_tioctl(TRUE);
  curses->screen = newterm(nullptr, terminal.stream(), terminal.stream());
  if (curses->screen == nullptr) {
    error = "cannot draw on a terminal of type '" + typeName +
            "': it is unknown or cannot place the cursor";
    return nullptr;
  }
  set_term(curses->screen);
  if (Tigetstr("cup").empty()) {
    endwin();
    delscreen(curses->screen);
    error = "cannot draw on a terminal of type '" + typeName + "': it cannot place the cursor";
    return nullptr;
  }
  winsize size{};
  if (ioctl(terminal.fd(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  if (has_colors() && !NoColourAsked()) {
    start_color();
    curses->colours = COLORS >= 256  ? ColourMode::kPc
                      : COLORS >= 16 ? ColourMode::kSixteen
                                     : ColourMode::kEight;
    if (curses->colours == ColourMode::kPc && can_change_color()) {
      curses->ownPalette = true;
      for (int colour = 0; colour < 16; ++colour) {
        const std::uint32_t rgb = PcRgb(colour);
        // Rounded up, so that the terminal's 0-255 scale gives back the
        // exact byte (terminfo scales 0-1000 down, cutting off).
        auto level = [rgb](int shift) {
          return static_cast<short>((((rgb >> shift) & 0xFF) * 1000 + 254) / 255);
        };
        if (init_color(static_cast<short>(16 + colour), level(16), level(8), level(0)) != OK) {
          curses->ownPalette = false;
        }
      }
    }
  }
  if (!curses->glyphs.utf8) {
    curses->glyphs.enterLineDrawing = Tigetstr("smacs");
    curses->glyphs.leaveLineDrawing = Tigetstr("rmacs");
    curses->glyphs.acsc = Tigetstr("acsc");
  }
  auto display = std::unique_ptr<TerminalDisplay>(new TerminalDisplay(terminal, std::move(curses)));
  display->KeepRestoreText();
  return display;
}

TerminalDisplay::TerminalDisplay(Terminal& terminal, std::unique_ptr<Private> curses)
    : terminal_(terminal), curses_(std::move(curses)) {}

std::string TerminalDisplay::WholeWindowScrolls() const {
  const std::string region = Tigetstr("csr");
  if (region.empty()) return "";
  // Setting the region moves the cursor; it goes to the last row, where the
  // shell's next line belongs.
  return Tiparm(region, 0, LINES - 1) + Tiparm(Tigetstr("cup"), LINES - 1, 0);
}

void TerminalDisplay::KeepRestoreText() {
  terminal_.SetRestoreText(
      WholeWindowScrolls() + Tigetstr("sgr0") + Tigetstr("cnorm") + Tigetstr("rmcup"),
      curses_->ownPalette ? Tigetstr("oc") : "", Tigetstr("smcup"));
}

TerminalDisplay::~TerminalDisplay() {
  // The window may have changed its size since curses last set the region.
  // Curses has written out all it drew, and leaves from the last row, placed
  // anew.
  TakeResize();
  const int scale = drawn_.columns == 40 && COLS >= 80 ? 2 : 1;
  const std::string scrolls = WholeWindowScrolls();
  std::fwrite(scrolls.data(), 1, scrolls.size(), terminal_.stream());
  std::fflush(terminal_.stream());
  endwin();
  delscreen(curses_->screen);
  terminal_.SetRestoreText("");
  // As on a PC, the last screen stays when the program ends.
  if (ended_ && drawnValid_) {
    std::string text =
        AnsiScreenText(drawn_, scale, curses_->glyphs, curses_->colours != ColourMode::kNone);
    std::fwrite(text.data(), 1, text.size(), terminal_.stream());
    std::fflush(terminal_.stream());
  }
}

short TerminalDisplay::Pair(int foreground, int background) {
  int fg = 0, bg = 0;
  switch (curses_->colours) {
    case ColourMode::kNone:
      return 0;
    case ColourMode::kEight:
      fg = kAnsi[ReadableOnEight(foreground, background) & 7];
      bg = kAnsi[background & 7];
      break;
    case ColourMode::kSixteen:
      fg = TerminalColour(foreground, ColourMode::kSixteen);
      bg = TerminalColour(background & 7, ColourMode::kSixteen);
      break;
    case ColourMode::kPc:
      fg = curses_->ownPalette ? 16 + foreground : TerminalColour(foreground, ColourMode::kPc);
      bg = curses_->ownPalette ? 16 + (background & 7)
                               : TerminalColour(background & 7, ColourMode::kPc);
      break;
  }
  int key = fg * 256 + bg;
  if (auto found = pairs_.find(key); found != pairs_.end()) return found->second;
  // Pairs are made as the screen needs them; few combinations ever appear.
  short pair = static_cast<short>(pairs_.size() + 1);
  if (pair >= COLOR_PAIRS || pair > 255) return 0;
  init_pair(pair, static_cast<short>(fg), static_cast<short>(bg));
  pairs_[key] = pair;
  return pair;
}

void TerminalDisplay::DrawCell(int row, int column, const Cell& cell, int scale) {
  if (row < 0 || row >= LINES || column < 0 || column >= COLS) return;
  attr_t attrs = A_NORMAL;
  if (cell.attr & kBlink) attrs |= A_BLINK;
  int fg = Foreground(cell.attr);
  int bg = Background(cell.attr);
  const ColourMode mode = curses_->colours;
  if (mode == ColourMode::kEight) {
    if (ReadableOnEight(fg, bg) & 8) attrs |= A_BOLD;
  } else if (mode == ColourMode::kNone) {
    if (fg & 8) attrs |= A_BOLD;
    if (bg != 0) attrs |= A_REVERSE;
  }
  const bool hidden = mode == ColourMode::kNone && (fg & 7) == bg && !(fg & 8);
  const short pair = Pair(fg, bg);
  if (curses_->glyphs.utf8) {
    wchar_t glyph[2] = {hidden ? L' ' : static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), L'\0'};
    wchar_t blank[2] = {L' ', L'\0'};
    cchar_t drawn;
    setcchar(&drawn, glyph, attrs, pair, nullptr);
    mvadd_wch(row, column, &drawn);
    for (int k = 1; k < scale && column + k < COLS; ++k) {
      setcchar(&drawn, blank, attrs, pair, nullptr);
      mvadd_wch(row, column + k, &drawn);
    }
    return;
  }
  // Frames and blocks from the terminal's own line-drawing set, the rest as
  // plain ASCII.
  chtype glyph = ' ';
  if (!hidden) {
    const char letter = LineDrawingLetter(cell.ch);
    glyph = letter != 0 ? NCURSES_ACS(letter)
                        : static_cast<chtype>(static_cast<unsigned char>(Cp437ToAscii(cell.ch)));
  }
  const chtype look = attrs | COLOR_PAIR(pair);
  mvaddch(row, column, glyph | look);
  for (int k = 1; k < scale && column + k < COLS; ++k) mvaddch(row, column + k, ' ' | look);
}

void TerminalDisplay::ShowCursor(bool shown, bool force) {
  if (force) curs_set(shown ? 0 : 1);
  if (force || shown != cursorShown_) curs_set(shown ? 1 : 0);
  cursorShown_ = shown;
}

void TerminalDisplay::Draw(const Screen& screen, bool everything) {
  const bool force = curses_->forceCursor;
  curses_->forceCursor = false;
  if (force) vidattr(A_NORMAL);  // the stop left plain colours behind
  if (std::string request = TerminalSizeRequest(COLS, LINES, screen.columns); !request.empty()) {
    // Nothing of the screen would make sense cut off: ask for room instead.
    ShowCursor(false, force);
    bkgdset(' ' | COLOR_PAIR(Pair(7, 0)));
    erase();
    std::vector<std::string> lines = WrapText(request, COLS, LINES);
    for (std::size_t row = 0; row < lines.size(); ++row) {
      mvaddnstr(static_cast<int>(row), 0, lines[row].c_str(), COLS);
    }
    clearok(curscr, TRUE);
    refresh();
    tooSmall_ = true;
    drawnValid_ = false;
    return;
  }
  // What was typed at the request and not yet taken in is dropped before the
  // screen shows again, however late the program comes to read it.
  if (tooSmall_ && idle_) idle_(0);
  tooSmall_ = false;
  const int scale = screen.columns == 40 && COLS >= 80 ? 2 : 1;
  const int top = FirstShownRow(screen, LINES);
  const int shownRows = std::min(Screen::kRows, LINES);
  // A larger terminal shows the screen in its middle.
  const int left = std::max(0, (COLS - screen.columns * scale) / 2);
  const int upper = std::max(0, (LINES - Screen::kRows) / 2);
  if (!drawnValid_ || drawn_.columns != screen.columns || top != drawnTop_ || left != drawnLeft_ ||
      upper != drawnRow_) {
    everything = true;
  }
  if (everything) {
    bkgdset(' ' | COLOR_PAIR(Pair(7, 0)));
    erase();
  }
  for (int y = top + 1; y <= top + shownRows; ++y) {
    for (int x = 1; x <= screen.columns; ++x) {
      const Cell& cell = screen.At(x, y);
      if (everything || cell != drawn_.At(x, y)) {
        DrawCell(upper + y - 1 - top, left + (x - 1) * scale, cell, scale);
      }
    }
  }
  const int row = std::clamp(upper + screen.cursorY - 1 - top, 0, LINES - 1);
  const int column = std::clamp(left + (screen.cursorX - 1) * scale, 0, COLS - 1);
  move(row, column);
  // A started program's picture is shown without the cursor.
  ShowCursor(!(programRuns_ && moment_ == ShowMoment::KeyWait), force);
  if (everything) clearok(curscr, TRUE);
  refresh();
  drawn_ = screen;
  drawnValid_ = true;
  drawnTop_ = top;
  drawnLeft_ = left;
  drawnRow_ = upper;
}

bool TerminalDisplay::TakeResize() {
  const bool resumed = Terminal::TakeResume();
  if (resumed) curses_->forceCursor = true;
  if (!Terminal::TakeResize() && !resumed) return false;
  winsize size{};
  if (ioctl(terminal_.fd(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  KeepRestoreText();
  return true;
}

void TerminalDisplay::Show(const Screen& screen, ShowMoment moment, int) {
  current_ = screen;
  haveCurrent_ = true;
  moment_ = moment;
  if (moment == ShowMoment::End) ended_ = true;
  Draw(screen, TakeResize());
  // The run goes on only once the screen fits, or at a Ctrl-C.
  while (tooSmall_ && moment != ShowMoment::End) {
    if (idle_) {
      if (idle_(100)) return;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (TakeResize()) Draw(current_, true);
  }
}

void TerminalDisplay::Refresh() {
  if (TakeResize() && haveCurrent_) Draw(current_, true);
}

void TerminalDisplay::Bell() {
  beep();
}

void TerminalDisplay::Sleep(unsigned ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string TerminalSizeRequest(int terminalColumns, int terminalRows, int screenColumns) {
  if (terminalColumns >= screenColumns && terminalRows >= kRowsNeeded) return "";
  return "Please make the terminal at least " + std::to_string(screenColumns) + " x " +
         std::to_string(kRowsNeeded) + " (it is " + std::to_string(terminalColumns) + " x " +
         std::to_string(terminalRows) + " now). Ctrl-C ends the run.";
}

int FirstShownRow(const Screen& screen, int terminalRows) {
  if (terminalRows >= Screen::kRows || terminalRows <= 0) return 0;
  auto holdsText = [&screen](int y) {
    for (int x = 1; x <= screen.columns; ++x) {
      const std::uint8_t c = screen.At(x, y).ch;
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    }
    return false;
  };
  // Of the windows that hold the cursor's row, the one that leaves out the
  // fewest rows of text (a prompt below a frame rather than the frame's top).
  const int lowest = std::clamp(screen.cursorY - terminalRows, 0, Screen::kRows - terminalRows);
  const int highest = std::clamp(screen.cursorY - 1, lowest, Screen::kRows - terminalRows);
  int best = lowest, bestText = -1;
  for (int top = lowest; top <= highest; ++top) {
    int text = 0;
    for (int y = top + 1; y <= top + terminalRows; ++y) text += holdsText(y) ? 1 : 0;
    if (text > bestText) best = top, bestText = text;
  }
  return best;
}

std::string AnsiScreenText(const Screen& screen, int scale, const GlyphStyle& glyphs,
                           bool colours) {
  // Blank rows below the cursor and below the last thing shown are left out.
  int rows = screen.cursorY;
  for (int y = rows + 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= screen.columns; ++x) {
      const Cell& cell = screen.At(x, y);
      if ((cell.ch != ' ' && cell.ch != 0) || Background(cell.attr) != 0) rows = y;
    }
  }
  const bool lineDrawing = !glyphs.utf8 && !glyphs.enterLineDrawing.empty();
  std::string text;
  for (int y = 1; y <= rows; ++y) {
    int last = -1;
    bool inLineDrawing = false;
    for (int x = 1; x <= screen.columns; ++x) {
      const Cell& cell = screen.At(x, y);
      if (cell.attr != last) {
        int fg = Foreground(cell.attr);
        if (colours) {
          text += "\x1b[0;" + std::to_string((fg & 8 ? 90 : 30) + kAnsi[fg & 7]) + ";" +
                  std::to_string(40 + kAnsi[Background(cell.attr)]);
        } else {
          text += "\x1b[0";
          if (fg & 8) text += ";1";
          if (Background(cell.attr) != 0) text += ";7";
        }
        if (cell.attr & kBlink) text += ";5";
        text += 'm';
        last = cell.attr;
      }
      if (glyphs.utf8) {
        text += Utf8(Cp437ToUnicode(cell.ch));
      } else {
        const char letter = LineDrawingLetter(cell.ch);
        // The acsc map holds pairs: a VT100 letter, then the terminal's own.
        char own = 0;
        for (std::size_t k = 0; lineDrawing && letter != 0 && k + 1 < glyphs.acsc.size(); k += 2) {
          if (glyphs.acsc[k] == letter) own = glyphs.acsc[k + 1];
        }
        const bool drawn = own != 0;
        if (drawn != inLineDrawing) {
          text += drawn ? glyphs.enterLineDrawing : glyphs.leaveLineDrawing;
          inLineDrawing = drawn;
        }
        text += drawn ? own : Cp437ToAscii(cell.ch);
      }
      for (int k = 1; k < scale; ++k) text += ' ';
    }
    if (inLineDrawing) text += glyphs.leaveLineDrawing;
    text += "\x1b[0m\r\n";
  }
  return text;
}

}  // namespace kestrobel
