// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/install_marker.h"

#include <string>
#include <string_view>

#include "bootcfg/boot_file_names.h"
#include "bootcfg/files.h"
#include "bootcfg/marker_name.h"
#include "bootcfg/users_file.h"

namespace kestrobel {

void WriteNotInstalledMarker(Session& session, char bootDrive) {
  FilesStoppingOnError files(session.disk, session.console);
  const std::string marker = MarkerName(bootDrive);
  const std::string scratch = BootFileNames(bootDrive).newSys;
  UsersFile usersNewSys(files, scratch);
  FileHandle written = files.Create(scratch);
  files.Write(written, kMarkerNotInstalled);
  files.Close(written);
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
  usersNewSys.PutBack(files);
}

}  // namespace kestrobel
