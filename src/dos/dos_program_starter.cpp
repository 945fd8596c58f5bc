#include "dos/dos_program_starter.h"

#include <string>

namespace kestrobel {

DosProgramStarter::DosProgramStarter(Disk& disk, Console& console)
    : disk_(disk), console_(console) {}

int DosProgramStarter::Start(std::string_view path, std::string_view tail) {
  // The program path buffer holds 79 characters, the command tail 126.
  path = path.substr(0, 79);
  tail = tail.substr(0, 126);
  std::string stored;
  DosError found = disk_.Find(path, stored);
  if (found != DosError::kNone) return ErrorNumber(found);
  (void)console_;
  return ErrorNumber(DosError::kBadFormat);
}

}  // namespace kestrobel
