#include "host/terminal_display.h"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <thread>

#include "base/cp437.h"

namespace kestrobel {
namespace {

// PC colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, light
// grey) as the terminal's ANSI numbers.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::uint8_t kBlink = 0x80;

int Foreground(std::uint8_t attr) {
  return attr & 0x0F;
}
int Background(std::uint8_t attr) {
  return (attr >> 4) & 0x07;
}

// Wide characters need a UTF-8 locale; take the user's, or a plain one.
void UseUtf8Locale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

std::string Tigetstr(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return "";
  return value;
}

}  // namespace

struct TerminalDisplay::Private {
  SCREEN* screen = nullptr;
  bool utf8 = false;  // false: no UTF-8 locale, glyphs drawn as ASCII stand-ins
  bool colours = false;
  bool brightColours = false;  // 16 colours, not 8 and bold
};

std::unique_ptr<TerminalDisplay> TerminalDisplay::Open(Terminal& terminal, std::string& error) {
  UseUtf8Locale();
  auto curses = std::make_unique<Private>();
  curses->utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  curses->screen = newterm(nullptr, terminal.stream(), terminal.stream());
  if (curses->screen == nullptr) {
    const char* type = std::getenv("TERM");
    error = std::string("cannot draw on a terminal of type '") + (type ? type : "") + "'";
    return nullptr;
  }
  set_term(curses->screen);
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    curses->colours = true;
    curses->brightColours = COLORS >= 16;
  }
  terminal.SetRestoreText(Tigetstr("sgr0") + Tigetstr("cnorm") + Tigetstr("rmcup"));
  return std::unique_ptr<TerminalDisplay>(new TerminalDisplay(terminal, std::move(curses)));
}

TerminalDisplay::TerminalDisplay(Terminal& terminal, std::unique_ptr<Private> curses)
    : terminal_(terminal), curses_(std::move(curses)) {}

TerminalDisplay::~TerminalDisplay() {
  const int scale = drawn_.columns == 40 && COLS >= 80 ? 2 : 1;
  endwin();
  delscreen(curses_->screen);
  terminal_.SetRestoreText("");
  // As on a PC, the last screen stays when the program ends.
  if (ended_ && drawnValid_) {
    std::string text = AnsiScreenText(drawn_, scale);
    std::fwrite(text.data(), 1, text.size(), terminal_.stream());
    std::fflush(terminal_.stream());
  }
}

short TerminalDisplay::Pair(int foreground, int background) {
  if (!curses_->colours) return 0;
  int fg = kAnsi[foreground & 7] + (curses_->brightColours && (foreground & 8) ? 8 : 0);
  int bg = kAnsi[background & 7];
  int key = fg * 16 + bg;
  if (auto found = pairs_.find(key); found != pairs_.end()) return found->second;
  // Pairs are made as the screen needs them; few combinations ever appear.
  short pair = static_cast<short>(pairs_.size() + 1);
  if (pair >= COLOR_PAIRS) return 0;
  init_pair(pair, static_cast<short>(fg), static_cast<short>(bg));
  pairs_[key] = pair;
  return pair;
}

void TerminalDisplay::DrawCell(int x, int y, const Cell& cell, int scale) {
  int column = (x - 1) * scale;
  if (y - 1 >= LINES || column >= COLS) return;
  attr_t attrs = A_NORMAL;
  if (cell.attr & kBlink) attrs |= A_BLINK;
  int fg = Foreground(cell.attr);
  int bg = Background(cell.attr);
  if (curses_->colours) {
    if (!curses_->brightColours && (fg & 8)) attrs |= A_BOLD;
  } else {
    if (fg & 8) attrs |= A_BOLD;
    if (bg != 0) attrs |= A_REVERSE;
  }
  bool hidden = !curses_->colours && (fg & 7) == bg && !(fg & 8);
  wchar_t shown = curses_->utf8 ? static_cast<wchar_t>(Cp437ToUnicode(cell.ch))
                                : static_cast<wchar_t>(Cp437ToAscii(cell.ch));
  wchar_t glyph[2] = {hidden ? L' ' : shown, L'\0'};
  wchar_t blank[2] = {L' ', L'\0'};
  cchar_t drawn;
  short pair = Pair(fg, bg);
  setcchar(&drawn, glyph, attrs, pair, nullptr);
  mvadd_wch(y - 1, column, &drawn);
  for (int k = 1; k < scale && column + k < COLS; ++k) {
    setcchar(&drawn, blank, attrs, pair, nullptr);
    mvadd_wch(y - 1, column + k, &drawn);
  }
}

void TerminalDisplay::Draw(const Screen& screen, bool everything) {
  if (std::string request = TerminalSizeRequest(COLS, LINES, screen.columns); !request.empty()) {
    // Nothing of the screen would make sense cut off: ask for room instead.
    bkgdset(' ' | COLOR_PAIR(Pair(7, 0)));
    erase();
    mvaddnstr(0, 0, request.c_str(), COLS);
    refresh();
    tooSmall_ = true;
    return;
  }
  if (tooSmall_) everything = true;
  tooSmall_ = false;
  int scale = screen.columns == 40 && COLS >= 80 ? 2 : 1;
  if (everything) {
    bkgdset(' ' | COLOR_PAIR(Pair(7, 0)));
    erase();
  }
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= screen.columns; ++x) {
      const Cell& cell = screen.At(x, y);
      if (everything || cell != drawn_.At(x, y)) DrawCell(x, y, cell, scale);
    }
  }
  int row = std::min(screen.cursorY - 1, LINES - 1);
  int column = std::min((screen.cursorX - 1) * scale, COLS - 1);
  move(row, column);
  if (everything) clearok(curscr, TRUE);
  refresh();
}

bool TerminalDisplay::TakeResize() {
  if (!Terminal::TakeResize()) return false;
  winsize size{};
  if (ioctl(terminal_.fd(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  return true;
}

void TerminalDisplay::Show(const Screen& screen, ShowMoment moment, int) {
  bool everything = !drawnValid_ || screen.columns != drawn_.columns;
  if (TakeResize()) everything = true;
  Draw(screen, everything);
  // The run goes on only once the screen fits.
  while (tooSmall_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (TakeResize()) Draw(screen, true);
  }
  drawn_ = screen;
  drawnValid_ = true;
  if (moment == ShowMoment::End) ended_ = true;
}

void TerminalDisplay::Refresh() {
  if (TakeResize() && drawnValid_) Draw(drawn_, true);
}

void TerminalDisplay::Bell() {
  beep();
}

void TerminalDisplay::Sleep(unsigned ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string TerminalSizeRequest(int terminalColumns, int terminalRows, int screenColumns) {
  if (terminalColumns >= screenColumns && terminalRows >= Screen::kRows) return "";
  return "Please make the terminal at least " + std::to_string(screenColumns) + " x " +
         std::to_string(Screen::kRows) + " (it is " + std::to_string(terminalColumns) + " x " +
         std::to_string(terminalRows) + " now).";
}

std::string AnsiScreenText(const Screen& screen, int scale) {
  // Blank rows below the cursor and below the last thing shown are left out.
  int rows = screen.cursorY;
  for (int y = rows + 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= screen.columns; ++x) {
      const Cell& cell = screen.At(x, y);
      if ((cell.ch != ' ' && cell.ch != 0) || Background(cell.attr) != 0) rows = y;
    }
  }
  std::string text;
  for (int y = 1; y <= rows; ++y) {
    int last = -1;
    for (int x = 1; x <= screen.columns; ++x) {
      const Cell& cell = screen.At(x, y);
      if (cell.attr != last) {
        int fg = Foreground(cell.attr);
        text += "\x1b[0;" + std::to_string((fg & 8 ? 90 : 30) + kAnsi[fg & 7]) + ";" +
                std::to_string(40 + kAnsi[Background(cell.attr)]);
        if (cell.attr & kBlink) text += ";5";
        text += 'm';
        last = cell.attr;
      }
      text += Utf8(Cp437ToUnicode(cell.ch));
      for (int k = 1; k < scale; ++k) text += ' ';
    }
    text += "\x1b[0m\r\n";
  }
  return text;
}

}  // namespace kestrobel
