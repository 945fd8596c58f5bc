// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/move_program.h"

#include <cstdint>
#include <string>
#include <vector>

#include "programs/stand_in.h"

namespace kestrobel {

namespace {

// Copy, attributes and erase; on any failure the copy goes and the source stays.
DosError MoveAcrossDrives(Disk& disk, const std::string& from, const std::string& to) {
  std::uint8_t attributes = 0;
  if (DosError e = disk.GetAttributes(from, attributes); e != DosError::kNone) return e;
  if (DosError e = CopyFileBytes(disk, from, to); e != DosError::kNone) return e;
  DosError e = disk.SetAttributes(to, attributes);
  // A read-only source may be moved, so its protection comes off for the erase.
  if (e == DosError::kNone) e = disk.SetAttributes(from, 0);
  if (e == DosError::kNone) e = disk.Erase(from);
  if (e != DosError::kNone) {
    // The move failed, and that error is the one MOVE reports; this only
    // leaves as little as it can of a copy that should not be there.
    (void)disk.SetAttributes(from, attributes);
    (void)disk.SetAttributes(to, 0);
    (void)disk.Erase(to);
  }
  return e;
}

}  // namespace

void MoveProgram(Disk& disk, Console& console, std::string_view tail) {
  std::string from, to;
  if (!TwoNames(console, tail, from, to)) return;
  const std::string report = Printable(from) + " => " + Printable(to);

  std::string stored;
  if (DosError e = disk.Find(from, stored); e != DosError::kNone) {
    WriteProgramLine(console, report + " [" + ErrorText(e) + "]");
    return;
  }
  if (disk.Find(to, stored) == DosError::kNone) {
    WriteProgramLine(console, report + " [File exists]");
    return;
  }
  DosError e = disk.Rename(from, to);
  if (e == DosError::kNotSameDevice) e = MoveAcrossDrives(disk, from, to);
  WriteProgramLine(console, report + (e == DosError::kNone ? " [ok]" : " [" + ErrorText(e) + "]"));
}

}  // namespace kestrobel
