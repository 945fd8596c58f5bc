// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bootcfg/files.h"
#include "bootcfg/session.h"

namespace kestrobel {

/// The ready contents of the kept files Install makes up for the boot files a
/// drive does not have: the writers need something to write around.
inline constexpr std::string_view kReadyAutoexec = "@ECHO OFF\r\n";
inline constexpr std::string_view kReadyConfig = "";

/// The attributes of a kept file that Install made up for a boot file the
/// drive did not have: hidden and system, which a moved boot file of the
/// user's does not carry together with the ready content. Uninstall takes
/// such a kept file for the record that the boot file was absent.
inline constexpr std::uint8_t kAbsenceRecord = kAttrHidden | kAttrSystem;

/// Makes the kept file `path` with `content` as the record of an absent boot file.
void MakeAbsenceRecord(FilesStoppingOnError& files, const std::string& path,
                       std::string_view content);

/// True when `path` is such a record: hidden and system, holding `content`.
bool IsAbsenceRecord(FilesStoppingOnError& files, const std::string& path,
                     std::string_view content);

/// What a procedure will write on the boot drive, worked out before its
/// first change: for each of its phases the sizes of the files that exist
/// together beyond what is there now, and the new names the root needs.
struct RoomNeeded {
  std::vector<std::vector<std::uint64_t>> phases;
  std::uint64_t rootEntries = 0;
};

/// The free bytes that `needed` takes on a drive whose clusters `room` gives:
/// those of its largest phase, each file a whole number of clusters.
std::uint64_t BytesNeeded(const FreeSpace& room, const RoomNeeded& needed);

/// True when the boot drive has the room (or cannot tell) and no file grows
/// past what DOS can hold; otherwise the report says what is missing and the
/// caller stops before any change.
bool EnoughRoom(Session& session, FilesStoppingOnError& files, char bootDrive,
                const RoomNeeded& needed);

/// After MOVE of `from` to `to`: true when the file now exists only under
/// `to` (or, when there was no `from` to move, under neither name).
bool Moved(FilesStoppingOnError& files, const std::string& from, const std::string& to,
           bool hadSource);

/// Step 1 of Install and Uninstall: ATTRIB with `flags` (" -r -h ", say) on
/// the marker of `bootDrive`. False when the procedure stops there: the
/// start failed (its report is shown, the marker erased), or the marker is
/// still read-only, so that rewriting it at the end would fail after every
/// boot file had been changed (the procedure gives up, and a report says so).
bool UnprotectMarker(Session& session, const std::string& attrib, const std::string& flags,
                     char bootDrive);

/// The report of a tool that started but did not do its job, after the
/// procedure gave the drive back as it found it.
void ToolDidNotWork(Session& session, const std::string& what, const std::string& tool);

}  // namespace kestrobel
