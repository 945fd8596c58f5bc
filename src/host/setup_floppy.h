// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/volume.h"
#include "host/machine_files.h"

namespace kestrobel {

/// Where the installed floppy lives below an install prefix, and below the
/// build folder, beside the program.
inline constexpr const char* kSetupFloppyFolder = "share/kestrobel/floppy";

/// The files of the setup floppy, in the root of drive `letter`: the same for
/// the demonstration machine's A: and the floppy installed with the program.
std::vector<MachineFile> SetupFloppyFiles(char letter);

/// Writes the files of the setup floppy into the folder `dir`, made if need
/// be, replacing what is there under their names. Returns an error message,
/// or an empty string.
std::string WriteSetupFloppy(const std::filesystem::path& dir);

/// The folder of the setup floppy that comes with the program, found from
/// the folder of the running executable: ../share/kestrobel/floppy as
/// installed, or share/kestrobel/floppy beside it in a build folder. Nothing
/// when neither holds the floppy's README.TXT.
std::optional<std::filesystem::path> FindSetupFloppy();
/// The same, from the folder `programFolder` the executable is in.
std::optional<std::filesystem::path> FindSetupFloppy(const std::filesystem::path& programFolder);

/// `volume` as a write-protected floppy: everything can be read, and every
/// change (create, erase, rename, attributes) fails with DOS error 5 before
/// it reaches the files, which may well belong to another user.
std::unique_ptr<Volume> WriteProtected(std::unique_ptr<Volume> volume);

}  // namespace kestrobel
