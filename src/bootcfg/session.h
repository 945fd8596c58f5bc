#pragma once

#include "bootcfg/run_state.h"
#include "console/console.h"
#include "dos/disk.h"
#include "dos/program_starter.h"

namespace kestrobel {

/// What every procedure of the system works with, passed in: the console,
/// the DOS file services, the program start and the run state.
struct Session {
  Console& console;
  Disk& disk;
  ProgramStarter& starter;
  RunState& state;
};

}  // namespace kestrobel
