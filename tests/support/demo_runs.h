// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/run_program.h"

namespace kestrobel::test {

/// The program run with `args` and Debian's default PATH.
inline ProgramResult Kestrobel(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KESTROBEL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {"PATH=/usr/bin:/bin"});
}

/// A run on the demo machine in `demo` with `keys` from its first screen.
inline void RunDemo(const std::filesystem::path& demo, const std::string& keys, int expected = 0) {
  const std::filesystem::path file = demo.parent_path() / "keys";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << keys;
  ProgramResult run =
      Kestrobel({"--demo", demo.string(), "--keys", file.string(), "--screens", "/dev/null"});
  ASSERT_EQ(run.status, expected) << run.errors;
}

/// The keys to the main menu at the first use (the marker made, answer 1)
/// and later.
inline const std::string kFirstUse = "c\n\n1\n1\n1\ny\nx1\n";
inline const std::string kLater = "c\n\n1\n1\n1\ny\nx2\n";

/// The demo machine after its first use, and with the menu installed.
inline void Used(const std::filesystem::path& demo) {
  RunDemo(demo, kFirstUse + "5\n\n");
}
inline void Installed(const std::filesystem::path& demo) {
  Used(demo);
  RunDemo(demo, kLater + "1\n2\nx5\n");
}

}  // namespace kestrobel::test
