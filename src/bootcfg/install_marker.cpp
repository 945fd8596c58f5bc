#include "bootcfg/install_marker.h"

#include <string>
#include <string_view>
#include <utility>

#include "bootcfg/boot_file_names.h"
#include "bootcfg/file_compare.h"
#include "bootcfg/files.h"
#include "bootcfg/marker_name.h"
#include "bootcfg/users_file.h"

namespace kestrobel {

void WriteNotInstalledMarker(Session& session, char bootDrive) {
  FilesStoppingOnError files(session.disk, session.console);
  const std::string marker = MarkerName(bootDrive);
  const std::string scratch = BootFileNames(bootDrive).newSys;
  // Beside a user's NEW.SYS kept aside by a run stopped here, a NEW.sys
  // that holds no more than the marker's text is that run's own.
  UsersFile usersNewSys(session.disk, files, scratch,
                        [](FilesStoppingOnError& f, const std::string& name) {
                          return FileHolds(f, name, "") || FileHolds(f, name, kMarkerNotInstalled);
                        });
  // At an early end NEW.sys goes again (and the user's gets its name back).
  struct Scratch {
    Disk& disk;
    const std::string& name;
    FileHandle open = -1;
    bool done = false;
    ~Scratch() {
      if (done) return;
      if (open >= 0) disk.Close(open);
      std::string stored;
      if (disk.Find(name, stored) == DosError::kNone) disk.Erase(name);
    }
  } written{session.disk, scratch};
  written.open = files.Create(scratch);
  files.Write(written.open, kMarkerNotInstalled);
  files.Close(std::exchange(written.open, -1));
  if (!files.Exists(marker)) {
    files.Rename(scratch, marker);
  } else if (DosError e = session.disk.Replace(scratch, marker); e != DosError::kInvalidFunction) {
    files.Check(e);
  } else {
    // A drive that cannot replace in one step: the marker is absent for a
    // moment, never part-written.
    files.Erase(marker);
    files.Rename(scratch, marker);
  }
  written.done = true;
  usersNewSys.PutBack(files);
}

}  // namespace kestrobel
