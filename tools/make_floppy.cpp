// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Writes the setup floppy that comes with the program into a folder; the
// build runs it to make the floppy it installs.

#include <cstdio>

#include "host/setup_floppy.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_floppy FOLDER\n");
    return 64;
  }
  const std::string error = kestrobel::WriteSetupFloppy(argv[1]);
  if (!error.empty()) {
    std::fprintf(stderr, "make_floppy: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
