#include "dos/intro_program.h"

#include "dos/picture_display.h"

namespace kestrobel {

void IntroProgram(Disk&, Console& console, std::string_view) {
  // Yellow on blue: a picture, not the setup program's own black screen.
  ShowPicture(console, 0x1E,
              {"INTRO", "", "Start-up menu setup", "Windows 95 - Windows 3.1 - DOS"});
  console.SetTextMode(80);
}

}  // namespace kestrobel
