#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bootcfg/session.h"

namespace kestrobel {

/// What SwitchBootGui changed, so that a procedure that stops after it can
/// give MSDOS.SYS back as it found it.
struct BootGuiChange {
  bool made = false;
  char drive = 'C';
  char from = '1';
  char to = '0';
  std::uint8_t attributes = 0;           // MSDOS.SYS's before the switch
  std::vector<std::uint64_t> alreadyTo;  // offsets of digits that read `to` before
};

/// Takes the protection off the boot drive's MSDOS.SYS with `attrib`, turns
/// its "BootGUI=" digit `from` into `to`, and protects it again. Returns false
/// when it stopped: an ATTRIB start failed (its report has been shown, and
/// what was done stays), or ATTRIB started but did not do its job (MSDOS.SYS
/// has been given back as it was, and a report says so). The caller stops
/// where it is. A replace of MSDOS.SYS that a stopped run left halfway is
/// finished first.
bool SwitchBootGui(Session& session, const std::string& attrib, char bootDrive, char from, char to,
                   BootGuiChange* change = nullptr);

/// Gives MSDOS.SYS the content and attributes it had before the switch.
void UndoBootGui(Session& session, const BootGuiChange& change);

/// The boot drive's MSDOS.SYS as the reports name it.
std::string MsdosSysShown(char bootDrive);

}  // namespace kestrobel
