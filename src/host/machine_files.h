// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrobel {

/// A file of a machine the program makes for itself: the demonstration
/// machine's drives, the setup floppy.
struct MachineFile {
  std::string path;  // DOS path
  std::string content;
  std::uint8_t attributes = 0;
};

/// Joins lines, each ended with CR LF, as DOS text files are.
std::string DosText(std::span<const std::string_view> lines);

/// A small stand-in program file: the programs are run by the host's own
/// stand-ins, whatever the file holds.
std::string StandInProgram(std::string_view name);

/// Makes `folder`, and every missing folder above it, open to its owner
/// whatever the umask (the machine's files are written into them); gives ""
/// or what keeps it from being made.
std::string MakeFolder(const std::filesystem::path& folder);

/// Writes `files` onto `drives` (each letter a host folder) as DOS would:
/// created, written, then given their attributes. Gives "" or what failed.
std::string WriteMachineFiles(const std::map<char, std::filesystem::path>& drives,
                              const std::vector<MachineFile>& files);

}  // namespace kestrobel
