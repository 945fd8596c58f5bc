// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/dos_program_starter.h"

#include <string>

#include "dos/dos_limits.h"
#include "dos/dos_name.h"
#include "programs/attrib_program.h"
#include "programs/glavo_program.h"
#include "programs/intro_program.h"
#include "programs/move_program.h"
#include "programs/prunek_program.h"
#include "programs/stand_in.h"
#include "programs/upgrade_program.h"
#include "programs/xcopy_program.h"

namespace kestrobel {

namespace {

struct KnownProgram {
  const char* name;  // as DOS looks it up
  StandIn run;
};

constexpr KnownProgram kPrograms[] = {
    {"ATTRIB.EXE", AttribProgram},   {"MOVE.EXE", MoveProgram},   {"XCOPY.EXE", XcopyProgram},
    {"INTRO.EXE", IntroProgram},     {"GLAVO.EXE", GlavoProgram}, {"PRUNEK.EXE", PrunekProgram},
    {"UPGRADE.EXE", UpgradeProgram},
};

}  // namespace

DosProgramStarter::DosProgramStarter(Disk& disk, Console& console)
    : disk_(disk), console_(console) {}

int DosProgramStarter::Start(std::string_view path, std::string_view tail) {
  path = path.substr(0, kMaxProgramPath);
  tail = tail.substr(0, kMaxCommandTail);
  std::string stored;
  if (DosError e = disk_.Find(path, stored); e != DosError::kNone) return ErrorNumber(e);
  // The file's name alone decides which stand-in runs; what it holds is never
  // loaded, so nothing from the drive can run on the host.
  const std::string name = UpperDosName(stored);
  for (const KnownProgram& program : kPrograms) {
    if (name == program.name) {
      program.run(disk_, console_, tail);
      return ErrorNumber(DosError::kNone);
    }
  }
  return ErrorNumber(DosError::kBadFormat);
}

}  // namespace kestrobel
