// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/helper_limits.h"

namespace kestrobel {

/// How a program run by RunProgram ended.
struct ProgramResult {
  int status = -1;     // the exit status; -1 when it could not start or was killed
  std::string output;  // its standard output, unless that went to a file
  std::string errors;  // its standard error
};

/// What a program run by RunProgram may take before it is killed.
struct ProgramLimits {
  /// From its start to its end; 0 for no limit.
  std::chrono::milliseconds answer{0};
  /// What it writes to each of its standard output and error, and to the
  /// file given for its output.
  std::size_t output = helper_limits::kOutput;
  /// How long it may go on once the run ends (see StopProgramsWhenReadable
  /// and LeashChild) to finish what it writes.
  std::chrono::milliseconds grace = helper_limits::kFinishGrace;
};

/// Runs argv[0] (looked up in the PATH of `environment`) with the arguments of `argv` and the
/// environment `environment` ("NAME=value" each), and waits for its end.
/// No shell takes part. Standard input is read from the descriptor `input`
/// at its current offset, or is /dev/null for -1; standard output goes to the
/// descriptor `output`, or for -1 is collected in the result.
///
/// The program gets the descriptors `passed` as 3, 4, ... in that order,
/// then those held for every child (see HoldInEveryChild), and no other
/// descriptor of the caller. It runs in a session of its own, so it
/// has no controlling terminal and cannot reach the user's; its signals are
/// at their defaults and none is blocked, whatever the caller set up. The
/// caller's handling of SIGCHLD (ignored, say) does not keep the status from
/// being collected.
///
/// A program that goes past `limits` (its times shortened by
/// helper_limits::Scaled) is killed with its process group: the result then
/// has status -1 and says why in `errors`. So is one that has not ended
/// within its grace of the descriptor given to StopProgramsWhenReadable
/// becoming readable (the run is ending). No program outlives the caller by
/// more than its grace (see LeashChild).
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, int input = -1,
                         int output = -1, const std::vector<int>& passed = {},
                         ProgramLimits limits = {});

/// From now on a program that runs when `fd` becomes readable is given its
/// grace to end, then killed; -1 for none. A program started while `fd` is
/// readable already (one the run's orderly end needs) is not watched.
void StopProgramsWhenReadable(int fd);

/// The caller's PATH, or /usr/local/bin:/usr/bin:/bin when it has none: where
/// every program this one starts is looked up.
std::string CallersPath();

/// Where the program `name` is found in the folder list `path` (':' between
/// folders, an empty one being the current folder): the first executable
/// file of that name; "" when there is none.
std::string FindInPath(const std::string& name, const std::string& path);

/// From now on every program that RunProgram starts holds `fd` open while
/// it runs: a watcher on the other end of a pipe sees it close only once the
/// caller and every program it started have ended, however they end.
void HoldInEveryChild(int fd);
/// Ends that for `fd`; -1 forgets every one (in a fork that closed them).
void ReleaseFromEveryChild(int fd);

}  // namespace kestrobel
