#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "dos/volume.h"

namespace kestrobel {

/// What --status prints, and whether a drive needs attention.
struct StatusReport {
  std::string text;
  bool needsAttention = false;
};

/// Looks at every drive that has an MSDOS.SYS (or a NEW.SYS or a journal) in
/// its root, through its volume and without changing anything: what is
/// installed, whether Install and Uninstall would work, and for each state
/// they would not handle the one step that mends it. `paths` are the PATHs
/// the drives were given as. A drive in `damaged` (a disk whose file system
/// is damaged, with what is wrong) is reported as that alone.
StatusReport ReportStatus(std::map<char, std::unique_ptr<Volume>>& volumes,
                          const std::map<char, std::filesystem::path>& paths,
                          const std::map<char, std::string>& damaged = {});

}  // namespace kestrobel
