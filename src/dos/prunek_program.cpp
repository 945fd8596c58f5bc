#include "dos/prunek_program.h"

#include "dos/picture_display.h"

namespace kestrobel {

void PrunekProgram(Disk&, Console& console, std::string_view) {
  // White on red.
  ShowPicture(console, 0x4F, {"PRUNEK", "", "The start-up menu is removed."});
}

}  // namespace kestrobel
