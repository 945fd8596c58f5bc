// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/run_program.h"
#include "drives/disk_image.h"

namespace kestrobel {

/// The mtools commands on one FAT file system in an image file. mtools runs
/// with settings of its own (code page 437, no long names made, short names
/// shown as stored), whatever the user's configuration says.
///
/// Nothing is put in a temporary folder: the image and the settings reach
/// every command as descriptors it inherits (named /proc/self/fd/N), and the
/// copies in and out of the image are anonymous memory files. A run that is
/// killed leaves nothing behind, and no name of TMPDIR or of the image (an
/// "@@" in it, say) reaches mtools' image option.
class Mtools {
 public:
  /// Opens the image and makes the settings; nothing, with a message in
  /// `error`, when that cannot be done.
  static std::unique_ptr<Mtools> Open(const DiskImage& image, std::string& error);
  /// What to say when a command that a volume on an image runs is not on the
  /// PATH (the names, and the package to install); empty when all are.
  static std::string Missing();
  ~Mtools();
  Mtools(const Mtools&) = delete;
  Mtools& operator=(const Mtools&) = delete;

  /// Whether a command may make and keep long (VFAT) names: by default it
  /// makes a bare short name for every name it is given.
  enum class Names { kShort, kLong };

  /// Runs an mtools command ("mcopy", "mdir", ...) on the image: `arguments`
  /// follow the option that names the image; "::/" paths are on it.
  ProgramResult Run(const std::string& command, const std::vector<std::string>& arguments,
                    int input = -1, int output = -1, Names names = Names::kShort);

  /// Runs a command as Run does, its standard output going into `output`
  /// from its start, but only its first `cap` bytes: past those the command
  /// is stopped (the pipe it writes to is closed, and it ends on the failed
  /// write). Gives how many bytes `output` got in `copied`; the status is
  /// that of a command killed by SIGPIPE when it was stopped.
  ProgramResult RunCapped(const std::string& command, const std::vector<std::string>& arguments,
                          int output, std::uint64_t cap, std::uint64_t& copied);

  /// A new empty file for copies in and out of the image, in memory and
  /// nameless; -1 (errno set) when none can be made.
  int TempFile() const;

  /// The image, open for reading (and writing, when the host allows it).
  int ImageFd() const { return image_; }

  /// How many commands have been run.
  int Calls() const { return calls_; }

 private:
  Mtools(int image, int settings, std::uint64_t offset);

  int image_;
  int settings_;
  std::string imageArgument_;
  std::vector<std::string> environment_;
  int calls_ = 0;
};

}  // namespace kestrobel
