#include "console/console.h"

#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

#include "console/run_end.h"

namespace kestrobel {

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kBackspace = 8;
constexpr int kEnter = 13;
constexpr int kEsc = 27;
// The longest line the editor takes; CR and LF fill the 128-byte buffer.
constexpr std::size_t kMaxLine = 126;
constexpr std::uint8_t kBell = 7;
// The attribute a text-mode switch clears the screen with: light grey on black.
constexpr std::uint8_t kModeClearAttribute = 0x07;
constexpr std::uint8_t kBlinkBit = 0x80;

}  // namespace

Console::Console(Display& display, Keyboard& keyboard, std::uint8_t normalColour)
    : display_(display),
      keyboard_(keyboard),
      normalColour_(normalColour & ~kBlinkBit),
      attr_(normalColour_) {
  screen_.colour = normalColour_;
}

std::uint8_t Console::Attribute() const {
  return attr_;
}

void Console::ClearScreen() {
  for (Cell& cell : screen_.cells) cell = Cell{' ', Attribute()};
  screen_.cursorX = 1;
  screen_.cursorY = 1;
}

void Console::MoveTo(std::uint8_t x, std::uint8_t y) {
  if (x < 1 || x > screen_.columns || y < 1 || y > Screen::kRows) return;
  screen_.cursorX = x;
  screen_.cursorY = y;
}

// Only the foreground and blink come from the colour number; the background
// always stays that of the NormalColour.
void Console::SetColour(std::uint8_t n) {
  screen_.colour = n;
  attr_ =
      static_cast<std::uint8_t>((normalColour_ & 0x70) | (n & 0x0F) | (n >= 16 ? kBlinkBit : 0));
}

void Console::SetAttribute(std::uint8_t attr) {
  screen_.colour = attr;
  attr_ = attr;
}

void Console::SetTextMode(int columns) {
  screen_.columns = columns == 40 ? 40 : 80;
  screen_.cells.assign(screen_.columns * Screen::kRows, Cell{' ', kModeClearAttribute});
  screen_.cursorX = 1;
  screen_.cursorY = 1;
  screen_.colour = normalColour_;
  attr_ = normalColour_;
}

namespace {

void ScrollUp(Screen& screen, std::uint8_t attr) {
  const auto rowLength = static_cast<std::ptrdiff_t>(screen.columns);
  auto& cells = screen.cells;
  std::copy(cells.begin() + rowLength, cells.end(), cells.begin());
  std::fill(cells.end() - rowLength, cells.end(), Cell{' ', attr});
}

// Moves the cursor one row down, scrolling the screen instead at the bottom.
void LineDown(Screen& screen, std::uint8_t attr) {
  if (screen.cursorY == Screen::kRows) {
    ScrollUp(screen, attr);
  } else {
    ++screen.cursorY;
  }
}

// One character at the cursor, with no look at Ctrl-Break: the public writes
// look once their whole text is out. A drawn glyph takes `attr`, or keeps the
// cell's own attribute when `keepColour` is set.
void PutChar(Screen& screen, Display& display, std::uint8_t c, std::uint8_t attr, bool keepColour) {
  switch (c) {
    case kCr:
      screen.cursorX = 1;
      return;
    case kLf:
      LineDown(screen, attr);
      return;
    case kBackspace:
      if (screen.cursorX > 1) --screen.cursorX;
      return;
    case kBell:
      ++screen.beeps;
      display.Bell();
      return;
    default:
      break;
  }
  Cell& cell = screen.At(screen.cursorX, screen.cursorY);
  cell.ch = c;
  if (!keepColour) cell.attr = attr;
  if (++screen.cursorX > screen.columns) {
    screen.cursorX = 1;
    LineDown(screen, attr);
  }
}

}  // namespace

// A character at the cursor as WriteChar has it, control codes included.
void Console::PutGlyph(std::uint8_t c) {
  PutChar(screen_, display_, c, Attribute(), false);
}

void Console::WriteChar(std::uint8_t c) {
  PutGlyph(c);
  CheckBreak();
}

void Console::WriteText(std::string_view s) {
  for (char c : s) PutGlyph(static_cast<std::uint8_t>(c));
  CheckBreak();
}

void Console::WriteTextKeepingColour(std::string_view s) {
  for (char c : s) PutChar(screen_, display_, static_cast<std::uint8_t>(c), Attribute(), true);
  CheckBreak();
}

void Console::WriteNumber(long n) {
  for (char c : std::to_string(n)) PutGlyph(static_cast<std::uint8_t>(c));
  CheckBreak();
}

void Console::WriteLineEnd() {
  PutGlyph(kCr);
  PutGlyph(kLf);
  CheckBreak();
}

void Console::Beep() {
  ++screen_.beeps;
  display_.Bell();
  Delay(100);
}

void Console::Delay(std::uint16_t ms) {
  screen_.clockMs += ms;
  display_.Show(screen_, ShowMoment::Delay, 0);
  display_.Sleep(ms);
}

std::uint8_t Console::UpCaseChar(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

void Console::CheckBreak() {
  if (int signal = keyboard_.EndingSignal()) ActOnSignal(signal);
  if (keyboard_.BreakPending()) ActOnBreak();
}

// The run ends as the signal would have ended it, but in order: everything
// on the way out is undone and given back first.
void Console::ActOnSignal(int signal, const std::string& message) {
  display_.Show(screen_, ShowMoment::End, 128 + signal);
  RunEnd end{128 + signal, "", message};
  end.signal = signal;
  throw end;
}

void Console::ActOnBreak() {
  keyboard_.DiscardTypeAhead();
  for (std::uint8_t c : {std::uint8_t{'^'}, std::uint8_t{'C'}, kCr, kLf}) PutGlyph(c);
  display_.Show(screen_, ShowMoment::End, 255);
  throw RunEnd{255, "", ""};
}

void Console::EndRun(int code) {
  display_.Show(screen_, ShowMoment::End, code);
  throw RunEnd{code, "", ""};
}

void Console::StopOnIoError(int n, std::uint32_t location) {
  // A write that failed because a signal came (SIGXFSZ at `ulimit -f`) ends
  // the run as that signal does, with what the procedure did undone.
  if (int signal = keyboard_.EndingSignal()) ActOnSignal(signal);
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", n,
                static_cast<unsigned>(location >> 16), static_cast<unsigned>(location & 0xFFFF));
  display_.Show(screen_, ShowMoment::End, n);
  RunEnd end{n, line, ""};
  end.failedFileOperation = true;
  throw end;
}

// The line editor and the answer reads.

// One key, with Ctrl-Break and the end of a key script acted on here so that
// every reader ends the run alike.
int Console::NextKey() {
  CheckBreak();
  const int key = keyboard_.ReadKey();
  if (key == kKeyEndingSignal) {
    if (int signal = keyboard_.EndingSignal()) ActOnSignal(signal);
  }
  if (key == kKeyCtrlBreak) ActOnBreak();
  // A terminal that closes hangs up: the run ends as at SIGHUP, which the
  // terminal sends too, only perhaps later.
  if (key == kKeyTerminalClosed) ActOnSignal(SIGHUP, "kestrobel: the terminal was closed\n");
  if (key == kKeyNoneLeft) {
    display_.Show(screen_, ShowMoment::End, 250);
    throw RunEnd{250, "", "kestrobel: no keys left\n"};
  }
  return key;
}

// Collects a typed line with echo; nothing of it is handed over before Enter.
void Console::CollectLine() {
  std::string line;
  // The echo of a removed character is rubbed out with BS, blank, BS; it
  // cannot go back past column 1, so a wrapped echo stays on the row above.
  auto eraseLast = [&] {
    if (line.empty()) return;
    line.pop_back();
    PutGlyph(kBackspace);
    PutGlyph(' ');
    PutGlyph(kBackspace);
  };
  ShowMoment moment = ShowMoment::KeyWait;
  for (;;) {
    display_.Show(screen_, moment, 0);
    moment = ShowMoment::NextKey;
    const int key = NextKey();
    if (key == kEnter) {
      PutGlyph(kCr);
      PutGlyph(kLf);
      pending_ = line + "\r\n";
      readPos_ = 0;
      return;
    }
    if (key >= 32 && key <= 255) {
      if (line.size() < kMaxLine) {
        line += static_cast<char>(key);
        PutGlyph(static_cast<std::uint8_t>(key));
      }
    } else if (key == kBackspace) {
      eraseLast();
    } else if (key == kEsc) {
      while (!line.empty()) eraseLast();
    }
  }
}

std::uint8_t Console::ReadKeyChar() {
  if (readPos_ >= pending_.size()) CollectLine();
  return static_cast<std::uint8_t>(pending_[readPos_++]);
}

void Console::SkipLine() {
  for (;;) {
    if (readPos_ >= pending_.size()) CollectLine();
    if (static_cast<std::uint8_t>(pending_[readPos_++]) == kCr) break;
  }
  if (readPos_ < pending_.size() && static_cast<std::uint8_t>(pending_[readPos_]) == kLf) {
    ++readPos_;
  }
}

std::string Console::ReadLineText(std::size_t max) {
  if (readPos_ >= pending_.size()) CollectLine();
  std::string text;
  while (text.size() < max) {
    // Only a lone LF left by an earlier read runs out before its CR.
    if (readPos_ >= pending_.size()) CollectLine();
    const char c = pending_[readPos_];
    if (static_cast<std::uint8_t>(c) == kCr) break;
    text += c;
    ++readPos_;
  }
  return text;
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
  MoveTo(parkX, parkY);
  SkipLine();
}

int Console::WaitForKey() {
  display_.Show(screen_, ShowMoment::KeyWait, 0);
  return NextKey();
}

}  // namespace kestrobel
