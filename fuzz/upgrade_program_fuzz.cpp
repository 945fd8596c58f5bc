// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The upgrade program's stand-in reading random UP.DAT files. It never fails
// and never changes the file; it either shows the hand-over or says that the
// file is damaged; and a hand-over written in the system's own layout, from
// any answers the setup questions can give, is shown as it was written.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "console/console.h"
#include "console/run_end.h"
#include "dos/host_disk.h"
#include "drives/folder_volume.h"
#include "fuzz_support.h"
#include "programs/upgrade_program.h"

namespace {

using namespace kestrobel;
using namespace kestrobel::fuzz;

/// Keeps the screen shown while the program waits for its key.
class WaitDisplay : public NullDisplay {
 public:
  void Show(const Screen& screen, ShowMoment moment, int) override {
    if (moment == ShowMoment::KeyWait) shown = screen;
  }
  Screen shown;
};

/// One key, for the program's wait.
class OneKey : public Keyboard {
 public:
  int ReadKey() override { return used_++ == 0 ? ' ' : kKeyNoneLeft; }

 private:
  int used_ = 0;
};

/// `text` without the frame and the blanks around it.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \xBA");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \xBA") - first + 1);
}

/// True when a line of the picture is `text`, compared without the frame
/// and the blanks around it. A folder shown in full can thus never pass for
/// a message.
bool Shows(const Screen& screen, const std::string& text) {
  for (int y = 1; y <= Screen::kRows; ++y) {
    if (Trimmed(screen.RowText(y)) == Trimmed(text)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input(data, size);
  const bool wellFormed = input.Byte() & 1;
  std::string upDat, floppy, commandDir;
  if (wellFormed) {
    // Typed answers hold the characters 32-255 only.
    auto typed = [](std::string s) {
      for (char& c : s) c = static_cast<char>(32 + static_cast<std::uint8_t>(c) % 224);
      return s;
    };
    floppy = typed(input.Bytes(1));
    commandDir = typed(input.Rest()).substr(0, 255);
    if (floppy.empty()) floppy = "A";
    upDat = std::to_string(commandDir.size()) + "C" + floppy + commandDir + "\r\n";
  } else {
    upDat = input.Rest();
  }

  ScratchDrive& drive = ScratchDrive::Get();
  drive.Clear();
  drive.Write("UP.DAT", upDat);
  HostDisk disk(FolderVolumes({{'C', drive.Root()}}));
  WaitDisplay display;
  OneKey keyboard;
  Console console(display, keyboard);
  try {
    UpgradeProgram(disk, console, " ");
  } catch (const RunEnd& end) {
    Fail("the stand-in ended the run");
  }

  const Screen& s = display.shown;
  Check(Shows(s, "UPGRADE") && Shows(s, "Press any key"), "the picture was shown");
  const bool accepted = Shows(s, "Boot drive      C");
  Check(accepted != Shows(s, "UP.DAT on drive C: is damaged:"), "either shown or found damaged");
  if (wellFormed) {
    Check(accepted, "a hand-over in the system's layout is accepted");
    Check(Shows(s, "Length          " + std::to_string(commandDir.size())), "its length shown");
    Check(Shows(s, "Floppy drive    " + floppy), "its floppy drive shown");
  }
  Check(drive.Read("UP.DAT") == upDat && drive.Count() == 1, "UP.DAT left as it was");
  return 0;
}
