// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fat_image.h"

namespace kestrobel::test {

/// Why QEMU's storage daemon cannot export a disk over FUSE on this machine
/// (no daemon, no FUSE device, no right to mount); empty when it can. Found
/// out once per test process by exporting a scratch file with the daemon
/// itself, so that a failure of the program under test is never taken for
/// a machine that lacks something.
inline const std::string& FuseExportProblem() {
  static const std::string problem = []() -> std::string {
    for (const char* program : {"qemu-storage-daemon", "fusermount3"}) {
      if (!HaveProgram(program)) return std::string(program) + " is not installed";
    }
    std::string folder = (std::filesystem::temp_directory_path() / "fuse-probe-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return "no scratch folder for the probe";
    // The export is a mount on the file itself; it is taken down at once.
    const std::string script =
        "cd '" + folder +
        "' && truncate -s 65536 disk && "
        "qemu-storage-daemon --blockdev driver=file,node-name=f,filename=disk "
        "--export type=fuse,id=e,node-name=f,mountpoint=disk,writable=on "
        "--daemonize --pidfile pid >why 2>&1 && "
        "{ grep -q \" $PWD/disk \" /proc/self/mountinfo || echo 'no mount' >why; "
        "fusermount3 -u disk; kill \"$(cat pid)\"; test ! -s why; }";
    const int status = std::system(script.c_str());
    std::ifstream whyFile(std::filesystem::path(folder) / "why");
    std::string why(std::istreambuf_iterator<char>(whyFile), {});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (status == 0) return "";
    return "QEMU's storage daemon cannot export over FUSE here: " + (why.empty() ? "?" : why);
  }();
  return problem;
}

}  // namespace kestrobel::test
