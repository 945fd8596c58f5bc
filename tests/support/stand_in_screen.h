#pragma once

#include <string>

#include "console/console.h"
#include "console/screen.h"

namespace kestrobel::test {

/// The screen a started tool finds: cleared in colour 0, the notice in
/// colour 15 at (32, 11), the colour 0 again and the cursor behind the notice.
inline void PrepareToolScreen(Console& console) {
  console.SetColour(0);
  console.ClearScreen();
  console.MoveTo(32, 11);
  console.SetColour(15);
  console.WriteText("Please Wait......");
  console.SetColour(0);
}

/// True when no cell but the 17 of the notice has a visible foreground.
inline bool OnlyNoticeVisible(const Screen& screen) {
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= screen.columns; ++x) {
      bool notice = y == 11 && x >= 32 && x < 49;
      if (!notice && (screen.At(x, y).attr & 0x0F) != 0) return false;
    }
  }
  return screen.RowText(11).substr(31, 17) == "Please Wait......";
}

/// Everything on the screen as one text, row after row, so that a line
/// that wrapped reads as it was written.
inline std::string ScreenText(const Screen& screen) {
  std::string text;
  for (int y = 1; y <= Screen::kRows; ++y) text += screen.RowText(y);
  return text;
}

}  // namespace kestrobel::test
