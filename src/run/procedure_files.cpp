// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "run/procedure_files.h"

#include <string>
#include <string_view>

#include "bootcfg/boot_file_names.h"
#include "bootcfg/users_file.h"
#include "dos/dos_name.h"
#include "extras/help_viewer.h"
#include "extras/upgrade.h"

namespace kestrobel {
namespace {

using Kind = JournalRecord::Kind;

std::string Upper(std::string_view name) {
  return UpperDosName(name);
}

/// The name a user's file `name` waits under, any of them.
std::string KeptUsersName(std::string_view name) {
  return Upper(UsersFileKeptName(name, '?'));
}

/// A user's file under a working name waits aside meanwhile and comes back.
void UsersFileSteps(std::vector<JournalStep>& steps, std::string_view name) {
  steps.push_back({Kind::kRename, Upper(name), KeptUsersName(name)});
  steps.push_back({Kind::kRename, KeptUsersName(name), Upper(name)});
}

/// A file written whole under NEW.SYS, then put in the place of `file`.
void WrittenWholeSteps(std::vector<JournalStep>& steps, std::string_view file) {
  steps.push_back({Kind::kNew, Upper(kNewSysFile)});
  steps.push_back({Kind::kKept, Upper(file)});
  steps.push_back({Kind::kRename, Upper(kNewSysFile), Upper(file)});
  // Where a drive cannot replace in one step, the old file moves aside first.
  steps.push_back({Kind::kRename, Upper(file), Upper(kKeptMsdosSysFile)});
  steps.push_back({Kind::kKept, Upper(kKeptMsdosSysFile)});
  UsersFileSteps(steps, kNewSysFile);
}

/// The marker, made, emptied or replaced, and its attributes.
void MarkerSteps(std::vector<JournalStep>& steps) {
  WrittenWholeSteps(steps, kMarkerFile);
  steps.push_back({Kind::kNew, Upper(kMarkerFile)});
  steps.push_back({Kind::kAttributes, Upper(kMarkerFile)});
}

std::vector<JournalStep> InstallSteps() {
  std::vector<JournalStep> steps;
  MarkerSteps(steps);
  WrittenWholeSteps(steps, kMsdosSysFile);
  steps.push_back({Kind::kAttributes, Upper(kMsdosSysFile)});
  for (auto [boot, kept] : {std::pair{kAutoexecBatFile, kKeptAutoexecFile},
                            std::pair{kConfigSysFile, kKeptConfigFile}}) {
    steps.push_back({Kind::kRename, Upper(boot), Upper(kept)});
    steps.push_back({Kind::kKept, Upper(boot)});
    steps.push_back({Kind::kNew, Upper(boot)});
    // A drive without the boot file gets a record of that.
    steps.push_back({Kind::kNew, Upper(kept)});
    steps.push_back({Kind::kAttributes, Upper(kept)});
  }
  return steps;
}

std::vector<JournalStep> UninstallSteps() {
  std::vector<JournalStep> steps;
  MarkerSteps(steps);
  WrittenWholeSteps(steps, kMsdosSysFile);
  steps.push_back({Kind::kAttributes, Upper(kMsdosSysFile)});
  for (auto [boot, kept] : {std::pair{kAutoexecBatFile, kKeptAutoexecFile},
                            std::pair{kConfigSysFile, kKeptConfigFile}}) {
    steps.push_back({Kind::kKept, Upper(boot)});
    steps.push_back({Kind::kRename, Upper(kept), Upper(boot)});
    steps.push_back({Kind::kKept, Upper(kept)});
    steps.push_back({Kind::kAttributes, Upper(kept)});
  }
  return steps;
}

/// A procedure that writes `file` for a while and takes it away again.
std::vector<JournalStep> WorkingFileSteps(std::string_view file) {
  std::vector<JournalStep> steps = {{Kind::kNew, Upper(file)}, {Kind::kKept, Upper(file)}};
  UsersFileSteps(steps, file);
  return steps;
}

std::vector<JournalStep> FirstUseSteps() {
  std::vector<JournalStep> steps;
  MarkerSteps(steps);
  return steps;
}

}  // namespace

const JournalNames& ProcedureFiles() {
  static const JournalNames names = [] {
    JournalNames made;
    made.procedures[std::string(kInstallProcedure)] = InstallSteps();
    made.procedures[std::string(kUninstallProcedure)] = UninstallSteps();
    made.procedures[std::string(kUpgradeProcedure)] = WorkingFileSteps(kUpDatFile);
    made.procedures[std::string(kHelpProcedure)] = WorkingFileSteps(kReadmeFile);
    made.procedures[std::string(kFirstUseProcedure)] = FirstUseSteps();
    made.procedures[std::string(kQuitProcedure)] = {{Kind::kAttributes, Upper(kMarkerFile)}};
    for (std::string_view file :
         {kMsdosSysFile, kNewSysFile, kKeptMsdosSysFile, kConfigSysFile, kAutoexecBatFile,
          kKeptConfigFile, kKeptAutoexecFile, kMarkerFile, kUpDatFile, kReadmeFile}) {
      made.files.push_back(Upper(file));
    }
    // A user's file of a name that a procedure writes for a while waits aside.
    for (std::string_view usersFile : {kNewSysFile, kUpDatFile, kReadmeFile}) {
      for (char n = '1'; n <= '9'; ++n)
        made.files.push_back(Upper(UsersFileKeptName(usersFile, n)));
    }
    return made;
  }();
  return names;
}

}  // namespace kestrobel
