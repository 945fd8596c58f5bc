// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "dos/volume.h"

namespace kestrobel {

/// What --status prints, as text and as one JSON object, and whether the
/// answer is 1: a drive needs attention, or no drive had anything to report.
struct StatusReport {
  std::string text;
  std::string json;
  bool needsAttention = false;
};

/// Looks at every drive that has an MSDOS.SYS (or a NEW.SYS or a journal) in
/// its root, through its volume and without changing anything: what is
/// installed, whether Install and Uninstall would run to their end, and for
/// each state they would not handle the one step that mends it. `paths` are
/// the PATHs the drives were given as. A drive in `damaged` (a disk whose
/// file system is damaged, with what is wrong) is reported as that alone.
/// The JSON names every drive, those with nothing to report too, each in
/// the same shape. The drives are let go at the end.
StatusReport ReportStatus(std::map<char, std::unique_ptr<Volume>> volumes,
                          const std::map<char, std::filesystem::path>& paths,
                          const std::map<char, std::string>& damaged = {});

/// The report for --status --demo DIR when DIR holds no demonstration machine.
StatusReport NoDemoMachineStatus(const std::filesystem::path& dir);

}  // namespace kestrobel
