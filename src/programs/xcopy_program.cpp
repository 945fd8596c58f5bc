// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/xcopy_program.h"

#include <string>
#include <vector>

#include "programs/stand_in.h"

namespace kestrobel {

void XcopyProgram(Disk& disk, Console& console, std::string_view tail) {
  std::string from, target;
  if (!TwoNames(console, tail, from, target)) return;
  std::string stored;
  if (DosError e = disk.Find(from, stored); e != DosError::kNone) {
    WriteProgramLine(console, ErrorText(e) + " - " + Printable(from));
    return;
  }
  std::string to = target;
  // "B:" with README.TXT gives "B:README.TXT", and "C:\DOS" gives "C:\DOS\README.TXT". back()
  // needs a non-empty target, which TailWords ensures.
  if (to.back() != '\\' && to.back() != ':') to += '\\';
  to += stored;
  // This must come before the copy, which would empty the source on creating the target.
  if (SameFile(from, to)) {
    WriteProgramLine(console, "File cannot be copied onto itself");
    WriteProgramLine(console, "0 File(s) copied");
    return;
  }
  WriteProgramLine(console, "Reading source file(s)...");
  if (DosError e = CopyFileBytes(disk, from, to); e != DosError::kNone) {
    WriteProgramLine(console, ErrorText(e) + " - " + Printable(to));
    WriteProgramLine(console, "0 File(s) copied");
    return;
  }
  WriteProgramLine(console, Printable(from));
  WriteProgramLine(console, "1 File(s) copied");
}

}  // namespace kestrobel
