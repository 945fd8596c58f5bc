// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_program.h"

namespace kestrobel::test {

/// The user and group that own nothing.
inline constexpr uid_t kNobody = 65534;

/// Drops to the user nobody in a fork; false when that cannot be done.
inline bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

/// Whether the user nobody may reach each of `paths` as `mode` says (an
/// access() mode), found out in a fork that becomes nobody.
inline bool NobodyMay(const std::vector<std::pair<std::string, int>>& paths) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!BecomeNobody()) _exit(1);
    for (const auto& [path, mode] : paths) {
      if (access(path.c_str(), mode) != 0) _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

/// Runs `argv` (argv[0] a path) with `environment` as the user nobody, which
/// only root can do; its standard error is kept. `prepare`, when given, runs
/// first in the fork, still as root (false: exit 123). The exit status, or -1.
inline ProgramResult RunAsNobody(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& environment,
                                 const std::function<bool()>& prepare = {}) {
  ProgramResult result;
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) return result;
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (prepare && !prepare()) _exit(123);
    if (!BecomeNobody() || dup2(errors[1], 2) < 0) _exit(121);
    execve(args[0], args.data(), env.data());
    _exit(122);
  }
  ::close(errors[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(errors[0], buffer, sizeof buffer)) > 0) {
    result.errors.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(errors[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace kestrobel::test
