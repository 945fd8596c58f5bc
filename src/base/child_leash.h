// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <sys/types.h>

#include <chrono>

namespace kestrobel {

/// Keeps the programs that this one starts from outliving it. A small
/// process of its own (the leash, forked at the first call, in a session of
/// its own, holding nothing of the program but one end of a socket) is told
/// of each child; when the program ends, however it ends (SIGKILL, a crash),
/// the leash kills each child still running, with everything in its process
/// group, once its `grace` from then or its `deadline` (when the program
/// would have killed it) has passed. Until then the child may finish a write
/// it is in the middle of.
///
/// `pidfd` is a pidfd of `pid` (the leash gets a copy); `pid` leads its own
/// process group.
/// Nothing happens (the child is only the program's to stop) when the leash
/// cannot be started.
void LeashChild(pid_t pid, int pidfd, std::chrono::steady_clock::time_point deadline,
                std::chrono::milliseconds grace);

}  // namespace kestrobel
