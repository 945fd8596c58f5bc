// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dos/overlay_volume.h"
#include "host/unified_diff.h"

namespace kestrobel {

/// A change that a dry run found on one drive.
struct DriveChange {
  char drive;
  OverlayVolume::Change change;
};

/// What a dry run prints at its end: a line saying that the drives were not
/// changed, then one line per file (or folder) that a real run would have
/// created, changed or erased, with its attribute change as letters ("RHS ->
/// A"), then a unified diff of each text whose bytes changed.
///
/// No file's content is shown unless it is one of the boot drive's boot
/// files (MSDOS.SYS, CONFIG.SYS, AUTOEXEC.BAT, the kept CONF.$$1 and AUTO.$$1,
/// the install marker) or the run wrote it itself; then only what the run
/// wrote, not what the file held before. Programs and other binary files are
/// given by their size only.
std::string FormatDryRunReport(const std::vector<DriveChange>& changes, char bootDrive);

/// The report of the views of every drive (by drive letter); a drive whose
/// volume cannot be read back says so instead.
std::string DryRunReport(const std::map<char, OverlayVolume*>& views, char bootDrive);

/// The lines of a DOS text as the diff shows them: CR LF ends a line; every
/// other character is the UTF-8 of its code page 437 glyph (a tab stays a tab).
std::vector<DiffLine> DosTextLines(std::string_view bytes);

/// True when `bytes` can be shown as text: no control characters other than
/// tab, line ends, form feed, escape and the Ctrl+Z that ends a DOS text.
bool IsDosText(std::string_view bytes);

}  // namespace kestrobel
