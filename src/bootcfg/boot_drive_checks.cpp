#include "bootcfg/boot_drive_checks.h"

#include <algorithm>

#include "bootcfg/start_failure_report.h"
#include "bootcfg/users_file.h"

namespace kestrobel {

void MakeAbsenceRecord(Files& files, const std::string& path, std::string_view content) {
  FileHandle kept = files.Create(path);
  files.Write(kept, content);
  files.Close(kept);
  files.SetAttributes(path, kAbsenceRecord);
}

bool IsAbsenceRecord(Files& files, const std::string& path, std::string_view content) {
  const std::optional<std::uint8_t> attributes = files.Attributes(path);
  if (!attributes || (*attributes & (kAbsenceRecord | kAttrReadOnly)) != kAbsenceRecord) {
    return false;
  }
  return FileHolds(files, path, content);
}

bool EnoughRoom(Session& session, Files& files, char bootDrive, const RoomNeeded& needed) {
  const std::string drive = std::string(1, bootDrive) + ":";
  const std::optional<FreeSpace> room = files.Room(drive);
  if (!room) return true;
  std::uint64_t bytes = 0;
  for (const auto& phase : needed.phases) {
    std::uint64_t sum = 0;
    for (std::uint64_t size : phase) sum += room->Rounded(size);
    bytes = std::max(bytes, sum);
  }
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

void ToolDidNotWork(Session& session, const std::string& what, const std::string& tool) {
  ProcedureFaultReport(session, {what, tool + " started but did not do it."});
}

}  // namespace kestrobel
