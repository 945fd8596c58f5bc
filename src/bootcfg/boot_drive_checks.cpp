// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/boot_drive_checks.h"

#include <algorithm>

#include "base/short_string.h"
#include "bootcfg/file_compare.h"
#include "bootcfg/marker_name.h"
#include "bootcfg/run_tool.h"
#include "bootcfg/start_failure_report.h"

namespace kestrobel {

// Guards the steps that change a boot drive: free room is judged from planned sizes, and a tool's
// work is judged from the files themselves, not from the tool having started. EnoughRoom and
// UnprotectMarker report why they return false, while the plain file tests return false silently
// and leave the report to their caller. Making and recognising an absence record must use the same
// path and content, since both attributes and content are compared.
void MakeAbsenceRecord(FilesStoppingOnError& files, const std::string& path,
                       std::string_view content) {
  FileHandle kept = files.Create(path);
  files.Write(kept, content);
  files.Close(kept);
  // Marked last, so the content is written and the handle closed before the file carries the
  // record's attributes.
  files.SetAttributes(path, kAbsenceRecord);
}

bool IsAbsenceRecord(FilesStoppingOnError& files, const std::string& path,
                     std::string_view content) {
  const std::optional<std::uint8_t> attributes = files.Attributes(path);
  // Hidden and system must both be set and read-only clear; other bits are ignored. A file that is
  // hidden, system and read-only is therefore no record, whatever it holds.
  if (!attributes || (*attributes & (kAbsenceRecord | kAttrReadOnly)) != kAbsenceRecord) {
    return false;
  }
  return FileHolds(files, path, content);
}

// Phases do not add up, as their files do not exist together: with 4096-byte clusters, {5000, 100}
// takes 8192 + 4096 = 12288 and {6000} takes 8192, so the result is 12288.
std::uint64_t BytesNeeded(const FreeSpace& room, const RoomNeeded& needed) {
  std::uint64_t bytes = 0;
  for (const auto& phase : needed.phases) {
    std::uint64_t sum = 0;
    for (std::uint64_t size : phase) sum += room.Rounded(size);
    bytes = std::max(bytes, sum);
  }
  return bytes;
}

bool EnoughRoom(Session& session, FilesStoppingOnError& files, char bootDrive,
                const RoomNeeded& needed) {
  const std::string drive = std::string(1, bootDrive) + ":";
  std::uint64_t largest = 0;
  for (const auto& phase : needed.phases) {
    for (std::uint64_t size : phase) largest = std::max(largest, size);
  }
  // Tested before the free space is asked for, so the limit holds even on a drive that cannot tell
  // its room.
  if (largest > kMaxDosFileBytes) {
    ProcedureFaultReport(
        session, {"A start-up file would grow to " + std::to_string(largest) + " bytes, more than",
                  "the " + std::to_string(kMaxDosFileBytes) + " bytes that a DOS file can hold."});
    return false;
  }
  const std::optional<FreeSpace> room = files.Room(drive);
  if (!room) return true;
  const std::uint64_t bytes = BytesNeeded(*room, needed);
  // An exact fit passes. The bytes in keptBack are not part of room->bytes, which is why the
  // report adds the two.
  if (room->bytes < bytes) {
    const std::string need = "and the start-up files need " + std::to_string(bytes) + ".";
    if (room->keptBack == 0) {
      ProcedureFaultReport(session, {"Drive " + drive + " is too full: it has " +
                                         std::to_string(room->bytes) + " bytes free,",
                                     need});
    } else {
      // Both figures: the free space a user sees, and what is left of it.
      ProcedureFaultReport(
          session, {"Drive " + drive + " is too full: it has " +
                        std::to_string(room->bytes + room->keptBack) + " bytes free,",
                    std::to_string(room->bytes) + " of them once " +
                        std::to_string(room->keptBack) + " are kept for undoing the change,",
                    need});
    }
    return false;
  }
  if (room->rootEntries != FreeSpace::kUnlimited && room->rootEntries < needed.rootEntries) {
    ProcedureFaultReport(
        session, {"The root folder of drive " + drive + " is full: it has room for " +
                      std::to_string(room->rootEntries) + " more files,",
                  "and the start-up files need " + std::to_string(needed.rootEntries) + "."});
    return false;
  }
  return true;
}

bool Moved(FilesStoppingOnError& files, const std::string& from, const std::string& to,
           bool hadSource) {
  // A copy left under both names fails, and so does a `to` that exists although there was nothing
  // to move.
  return !files.Exists(from) && files.Exists(to) == hadSource;
}

bool UnprotectMarker(Session& session, const std::string& attrib, const std::string& flags,
                     char bootDrive) {
  FilesStoppingOnError files(session.disk, session.console);
  const std::string marker = MarkerName(bootDrive);
  // Read before ATTRIB runs, so that a marker that was not there is not taken for ATTRIB's
  // failure.
  const std::optional<std::uint8_t> before = files.Attributes(marker);
  RunTool(session, attrib, CutString(flags + marker));
  if (session.state.StartError != 0) {
    StartFailureReport(session, bootDrive, MarkerAfterFailure::kErase);
    return false;
  }
  if (const std::optional<std::uint8_t> now = files.Attributes(marker);
      before && now && (*now & kAttrReadOnly) != 0) {
    ToolDidNotWork(session, marker + " is still read-only.", "ATTRIB");
    return false;
  }
  return true;
}

void ToolDidNotWork(Session& session, const std::string& what, const std::string& tool) {
  ProcedureFaultReport(session, {what, tool + " started but did not do it."});
}

}  // namespace kestrobel
