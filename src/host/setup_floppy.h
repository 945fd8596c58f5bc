#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "dos/volume.h"

namespace kestrobel {

/// Where the installed floppy lives below an install prefix, and below the
/// build folder, beside the program.
inline constexpr const char* kSetupFloppyFolder = "share/kestrobel/floppy";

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
