#include "run/procedure_files.h"

#include <string_view>

#include "bootcfg/boot_file_names.h"
#include "bootcfg/users_file.h"
#include "dos/dos_name.h"
#include "extras/help_viewer.h"
#include "extras/upgrade.h"

namespace kestrobel {

const JournalNames& ProcedureFiles() {
  static const JournalNames names = [] {
    JournalNames made;
    for (std::string_view file :
         {kMsdosSysFile, kNewSysFile, kKeptMsdosSysFile, kConfigSysFile, kAutoexecBatFile,
          kKeptConfigFile, kKeptAutoexecFile, kMarkerFile, kUpDatFile, kReadmeFile}) {
      made.push_back(UpperDosName(file));
    }
    // A user's file of a name that a procedure writes for a while waits aside.
    for (std::string_view usersFile : {kNewSysFile, kUpDatFile, kReadmeFile}) {
      for (char n = '1'; n <= '9'; ++n)
        made.push_back(UpperDosName(UsersFileKeptName(usersFile, n)));
    }
    return made;
  }();
  return names;
}

}  // namespace kestrobel
