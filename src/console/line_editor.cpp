#include <string>

#include "console/console.h"
#include "console/run_end.h"

namespace kestrobel {

namespace {

constexpr int kEnter = 13;
constexpr int kBackspace = 8;
constexpr int kEsc = 27;
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
// The longest line the editor takes; CR and LF fill the 128-byte buffer.
constexpr std::size_t kMaxLine = 126;

}  // namespace

// One key, with Ctrl-Break and the end of a key script acted on here so that
// every reader ends the run alike.
int Console::NextKey() {
  CheckBreak();
  const int key = keyboard_.ReadKey();
  if (key == kKeyCtrlBreak) ActOnBreak();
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
