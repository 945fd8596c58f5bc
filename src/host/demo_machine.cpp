#include "host/demo_machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "dos/host_disk.h"
#include "drives/folder_volume.h"

namespace kestrobel {

namespace {

/// Joins lines, each ended with CR LF, as DOS text files are.
std::string DosText(const std::vector<std::string_view>& lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string MsdosSys() {
  std::vector<std::string_view> lines = {
      "[Paths]",
      "WinDir=C:\\WINDOWS",
      "WinBootDir=C:\\WINDOWS",
      "HostWinBootDrv=C",
      "",
      "[Options]",
      "BootMulti=1",
      "BootGUI=1",
      "Network=0",
      ";",
      ";The following lines are required for compatibility with other programs.",
      ";Do not remove them (MSDOS.SYS needs to be >1024 bytes).",
  };
  // The padding lines end in a, b, c ... as Windows 95 writes them.
  std::vector<std::string> padding;
  for (char tag = 'a'; tag <= 's'; ++tag) padding.push_back(";" + std::string(68, 'x') + tag);
  for (const std::string& line : padding) lines.push_back(line);
  return DosText(lines);
}

const char* const kConfigSys[] = {
    "DEVICE=C:\\WINDOWS\\HIMEM.SYS",
    "DEVICE=C:\\WINDOWS\\EMM386.EXE NOEMS",
    "DOS=HIGH,UMB",
    "FILES=40",
    "BUFFERS=30",
    "DEVICEHIGH=C:\\WINDOWS\\COMMAND\\DISPLAY.SYS CON=(EGA,,1)",
    "COUNTRY=044,850,C:\\WINDOWS\\COMMAND\\COUNTRY.SYS",
    "DEVICEHIGH=C:\\CDROM\\OAKCDROM.SYS /D:MSCD001",
};

const char* const kAutoexecBat[] = {
    "@ECHO OFF",
    "SET TEMP=C:\\WINDOWS\\TEMP",
    "PROMPT $P$G",
    "PATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND",
    "LH C:\\WINDOWS\\COMMAND\\MSCDEX.EXE /D:MSCD001",
    "MODE CON CODEPAGE PREPARE=((850) C:\\WINDOWS\\COMMAND\\EGA.CPI)",
    "MODE CON CODEPAGE SELECT=850",
    "KEYB UK,,C:\\WINDOWS\\COMMAND\\KEYBOARD.SYS",
};

// Lines 1, 9 and 33 are the headings the help viewer shows in colour; only
// lines 1 to 40 are ever shown there.
const char* const kReadme[] = {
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

/// A small stand-in program file: the programs are run by the host's own
/// stand-ins, whatever the file holds.
std::string ProgramFile(std::string_view name) {
  return "MZ demo stand-in: " + std::string(name) + "\r\n";
}

struct DemoFile {
  std::string path;  // DOS path
  std::string content;
  std::uint8_t attributes;
};

template <typename Table>
std::string Lines(const Table& table) {
  return DosText(std::vector<std::string_view>(std::begin(table), std::end(table)));
}

// The files of the setup floppy, the same for the demo machine and the
// program's installed floppy.
std::vector<DemoFile> FloppyFiles() {
  return {
      {"A:\\INTRO.EXE", ProgramFile("INTRO.EXE"), 0},
      {"A:\\GLAVO.EXE", ProgramFile("GLAVO.EXE"), 0},
      {"A:\\PRUNEK.EXE", ProgramFile("PRUNEK.EXE"), 0},
      {"A:\\UPGRADE.EXE", ProgramFile("UPGRADE.EXE"), 0},
      {"A:\\README.TXT", Lines(kReadme), 0},
  };
}

std::vector<DemoFile> DemoFiles() {
  std::vector<DemoFile> files = {
      {"C:\\MSDOS.SYS", MsdosSys(), kAttrReadOnly | kAttrHidden | kAttrSystem},
      {"C:\\CONFIG.SYS", Lines(kConfigSys), 0},
      {"C:\\AUTOEXEC.BAT", Lines(kAutoexecBat), 0},
      {"C:\\WINDOWS\\WIN.COM", ProgramFile("WIN.COM"), 0},
      {"C:\\WINDOWS\\COMMAND\\ATTRIB.EXE", ProgramFile("ATTRIB.EXE"), 0},
      {"C:\\WINDOWS\\COMMAND\\MOVE.EXE", ProgramFile("MOVE.EXE"), 0},
      {"C:\\WINDOWS\\COMMAND\\XCOPY.EXE", ProgramFile("XCOPY.EXE"), 0},
      {"C:\\WIN31\\WIN.COM", ProgramFile("WIN.COM"), 0},
  };
  for (DemoFile& file : FloppyFiles()) files.push_back(std::move(file));
  return files;
}

/// Makes `folder`, and every missing folder above it, open to its owner
/// whatever the umask (the machine's files are written into them); gives ""
/// or what keeps it from being made.
std::string MakeFolder(const std::filesystem::path& folder) {
  // "x/" is the folder x.
  if (folder.filename().empty() && folder.has_parent_path() && folder != folder.root_path()) {
    return MakeFolder(folder.parent_path());
  }
  const std::string name = folder.string();
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "";
    struct stat target {};
    if (S_ISLNK(st.st_mode) && ::stat(name.c_str(), &target) != 0 && errno == ENOENT) {
      std::error_code error;
      return "cannot create " + name + ": it is a symbolic link to " +
             std::filesystem::read_symlink(folder, error).string() + ", which does not exist";
    }
    if (S_ISLNK(st.st_mode) && S_ISDIR(target.st_mode)) return "";
    return "cannot create " + name + ": a file that is not a folder has that name";
  }
  if (errno != ENOENT && errno != ENOTDIR) {
    return "cannot look at " + name + ": " + std::strerror(errno);
  }
  const std::filesystem::path parent =
      folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(".");
  if (std::string failed = MakeFolder(parent); !failed.empty()) return failed;
  if (::mkdir(name.c_str(), 0777) != 0) {
    const int why = errno;
    struct stat above {};
    if (why == ENOENT && ::stat(parent.c_str(), &above) == 0) {
      // The folder above is there, yet refuses the name: it is gone from its
      // own parent, or on a file system that takes no new folders (/proc).
      const std::string where =
          parent == "." ? "the current folder" : "the folder " + parent.string();
      return "cannot create " + name + ": " + where +
             (above.st_nlink == 0 ? " has been deleted" : " takes no new folders");
    }
    return "cannot create " + name + ": " + std::strerror(why);
  }
  if (::stat(name.c_str(), &st) != 0 ||
      ((st.st_mode & S_IRWXU) != S_IRWXU &&
       ::chmod(name.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)) {
    return "cannot create " + name + ": " + std::strerror(errno);
  }
  return "";
}

std::string Failed(std::string_view what, std::string_view path, DosError e) {
  return "cannot " + std::string(what) + " " + std::string(path) + " (DOS error " +
         std::to_string(ErrorNumber(e)) + ")";
}

std::string WriteFiles(const std::map<char, std::filesystem::path>& drives,
                       const std::vector<DemoFile>& files) {
  HostDisk disk(FolderVolumes(drives));
  for (const DemoFile& file : files) {
    FileHandle handle = -1;
    if (DosError e = disk.Create(file.path, handle); e != DosError::kNone) {
      return Failed("create", file.path, e);
    }
    DosError e = disk.Write(handle, file.content);
    DosError closed = disk.Close(handle);
    if (e == DosError::kNone) e = closed;
    if (e != DosError::kNone) return Failed("write", file.path, e);
    if (file.attributes != 0) {
      if (e = disk.SetAttributes(file.path, file.attributes); e != DosError::kNone) {
        return Failed("set the attributes of", file.path, e);
      }
    }
  }
  return "";
}

}  // namespace

bool HoldsDemoMachine(const std::filesystem::path& dir) {
  std::error_code error;
  return std::filesystem::exists(dir / "C", error) || std::filesystem::exists(dir / "A", error);
}

std::string PrepareDemoMachine(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path boot = dir / "C";
  const fs::path floppy = dir / "A";
  std::error_code error;

  // A machine that is there is used as it was left; only a drive folder that
  // has gone is made again, empty, so that its letter can still be mapped.
  if (HoldsDemoMachine(dir)) {
    for (const fs::path& drive : {boot, floppy}) {
      if (std::string failed = MakeFolder(drive); !failed.empty()) return failed;
    }
    return "";
  }

  // Made in a side folder and moved into place when complete, so that a
  // machine left half-made by a failure is never taken for a finished one.
  const fs::path staging = dir / ".kestrobel-demo-new";
  fs::remove_all(staging, error);
  const fs::path newBoot = staging / "C";
  const fs::path newFloppy = staging / "A";
  for (const fs::path& folder : {newBoot / "WINDOWS" / "COMMAND", newBoot / "WIN31", newFloppy}) {
    if (std::string failed = MakeFolder(folder); !failed.empty()) return failed;
  }
  if (std::string failed = WriteFiles({{'A', newFloppy}, {'C', newBoot}}, DemoFiles());
      !failed.empty()) {
    return failed;
  }

  for (const auto& [from, to] : {std::pair{newFloppy, floppy}, std::pair{newBoot, boot}}) {
    fs::rename(from, to, error);
    if (error)
      return "cannot move " + from.string() + " to " + to.string() + ": " + error.message();
  }
  fs::remove(staging, error);
  return "";
}

std::string WriteSetupFloppy(const std::filesystem::path& dir) {
  if (std::string failed = MakeFolder(dir); !failed.empty()) return failed;
  return WriteFiles({{'A', dir}}, FloppyFiles());
}

}  // namespace kestrobel
