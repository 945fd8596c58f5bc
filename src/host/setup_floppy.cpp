// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/setup_floppy.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "dos/forwarding_volume.h"

namespace kestrobel {
namespace {

namespace fs = std::filesystem;

// The floppy's text file: a folder that holds it holds the floppy.
constexpr std::string_view kReadmeName = "README.TXT";

// Lines 1, 9 and 33 are the headings the help viewer shows in colour; only
// lines 1 to 40 are ever shown there.
constexpr std::string_view kReadme[] = {
    /* 1 */ "KESTROBEL: A START-UP MENU FOR WINDOWS 95",
    "",
    "This disk gives your PC a start-up menu. At every boot you choose what",
    "to start: Windows 95, Windows 3.1 (when it is on the hard disk too) or",
    "plain DOS. Windows 95 is the default and starts by itself when you",
    "choose nothing for 15 seconds.",
    "Setup asks for your boot drive, floppy drive and Windows 95 folder.",
    "",
    /* 9 */ "THE MAIN MENU",
    "1) Install It   writes the start-up menu into the boot files. Your",
    "                AUTOEXEC.BAT is kept as AUTO.$$1 and your CONFIG.SYS",
    "                as CONF.$$1; in MSDOS.SYS BootGUI=1 becomes BootGUI=0,",
    "                so that the menu, not Windows 95, decides what starts.",
    "                Setup asks whether Windows 3.x is on the drive, and",
    "                if so, in which folder (for example C:\\WIN31).",
    "2) Uninstall It puts AUTO.$$1 and CONF.$$1 back as AUTOEXEC.BAT and",
    "                CONFIG.SYS and sets BootGUI=1 again.",
    "3) Upgrade It   hands your answers to the upgrade disk.",
    "4) Help         shows this text.",
    "5) Quit         ends Setup, and asks for a reboot after a change.",
    /* 21: page 2 */ "",
    "Your own lines are kept. The new CONFIG.SYS holds your old one in its",
    "first [common] block; the new AUTOEXEC.BAT repeats your old one under",
    "each of its labels :Win95, :Win31 and :Dos. Below the REM line of the",
    "blocks [Win95], [Win31] and [Dos] you may add commands for one system,",
    "and below the REM line of the last [common] block commands for all.",
    "",
    "Setup notes in CHECKUP.$$1, in the root of the boot drive, whether the",
    "menu is installed. It refuses a second Install before an Uninstall.",
    "Do not delete AUTO.$$1 or CONF.$$1: Uninstall needs them to put your",
    "old boot files back.",
    "",
    /* 33 */ "UNDOING THE INSTALL BY HAND",
    "In the start-up menu choose \"Start Dos\" and type (C: your boot drive):",
    "  ATTRIB -R -H -S C:\\MSDOS.SYS, then EDIT it: BootGUI=0 to BootGUI=1",
    "  ATTRIB +R +H +S C:\\MSDOS.SYS",
    "  DEL C:\\AUTOEXEC.BAT   and then   REN C:\\AUTO.$$1 AUTOEXEC.BAT",
    "  DEL C:\\CONFIG.SYS     and then   REN C:\\CONF.$$1 CONFIG.SYS",
    "  ATTRIB -R -H -S C:\\CHECKUP.$$1   and then   DEL C:\\CHECKUP.$$1",
    /* 40: the last line shown */ "Then reboot the computer.",
    "",
    "Setup changes only the files named above, all in the root of the boot",
    "drive. It needs ATTRIB.EXE, MOVE.EXE and XCOPY.EXE in the COMMAND",
    "folder of Windows 95.",
};

// The error_code overload keeps a missing or unreadable folder from throwing: it counts as not
// holding the floppy, and the search goes on to its next candidate.
bool HoldsFloppy(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / kReadmeName, error);
}

}  // namespace

std::vector<MachineFile> SetupFloppyFiles(char letter) {
  // The letter has to become a string first: a char added to the literal would move its pointer
  // instead of joining the two. 'A' gives "A:\".
  const std::string root = std::string(1, letter) + ":\\";
  std::vector<MachineFile> files;
  for (std::string_view program : {"INTRO.EXE", "GLAVO.EXE", "PRUNEK.EXE", "UPGRADE.EXE"}) {
    files.push_back({root + std::string(program), StandInProgram(program)});
  }
  // This must stay the name HoldsFloppy looks for, or FindSetupFloppy would no longer recognise a
  // folder that WriteSetupFloppy has filled.
  files.push_back({root + std::string(kReadmeName), DosText(kReadme)});
  return files;
}

std::string WriteSetupFloppy(const fs::path& dir) {
  // The folder has to be there before any file can go into it. When it cannot be made, the message
  // goes back as it is and no file is tried.
  if (std::string failed = MakeFolder(dir); !failed.empty()) return failed;
  // The letter serves only to tie the two arguments together: the map says where 'A' lies, and the
  // list names its files below A:\.
  return WriteMachineFiles({{'A', dir}}, SetupFloppyFiles('A'));
}

// The installed place is tried before the build folder's. For /usr/bin the candidates are
// /usr/share/kestrobel/floppy and then /usr/bin/share/kestrobel/floppy. The folder must come
// without a trailing slash, since parent_path() would take off just that slash and leave both
// candidates the same.
std::optional<fs::path> FindSetupFloppy(const fs::path& programFolder) {
  for (const fs::path& candidate :
       {programFolder.parent_path() / kSetupFloppyFolder, programFolder / kSetupFloppyFolder}) {
    // The path is tidied as text only, once the folder is known to hold the floppy; symbolic links
    // in it stay as they are.
    if (HoldsFloppy(candidate)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::optional<fs::path> FindSetupFloppy() {
  std::error_code error;
  // On Linux this link names the running executable itself, whatever the working directory or the
  // name it was started by. Without a mounted /proc the read fails, and no floppy is found.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return std::nullopt;
  return FindSetupFloppy(program.parent_path());
}

// Ownership passes into the wrapper, so the caller's pointer is empty afterwards and the volume
// can be reached only through the result.
std::unique_ptr<Volume> WriteProtected(std::unique_ptr<Volume> volume) {
  return std::make_unique<ReadOnlyVolume>(std::move(volume));
}

}  // namespace kestrobel
