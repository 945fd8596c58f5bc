#include "command_line.h"

#include <cctype>

namespace kestrobel {
namespace {

namespace fs = std::filesystem;

/// Help and version are done at once, whatever else the line asks for.
bool Decided(const CommandLine& line) {
  return line.action == CommandLine::Action::kHelp || line.action == CommandLine::Action::kVersion;
}

// Parses "L=PATH" into `drives`; returns an error message or "".
std::string AddDrive(const std::string& value, std::map<char, fs::path>& drives) {
  unsigned char letter = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
  if (value.size() < 3 || value[1] != '=' || letter > 127 || !std::isalpha(letter)) {
    return "malformed --drive '" + value + "': expected L=PATH with a drive letter from A to Z";
  }
  char upper = static_cast<char>(std::toupper(letter));
  if (drives.count(upper) != 0) return "drive " + std::string(1, upper) + ": given twice";
  drives[upper] = value.substr(2);
  return "";
}

std::string SetOnce(std::optional<fs::path>& slot, const std::string& option,
                    const std::string& value) {
  if (slot) return "option '" + option + "' given twice";
  if (value.empty()) return "option '" + option + "' needs a file name";
  slot = value;
  return "";
}

ParsedCommandLine Error(std::string message) {
  return {std::nullopt, std::move(message)};
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--status") {
      if (line.action == CommandLine::Action::kStatus) {
        return Error("option '--status' given twice");
      }
      if (line.action == CommandLine::Action::kRun) line.action = CommandLine::Action::kStatus;
      continue;
    }
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
      if (arg == "-h" || arg == "-V") {
        if (!Decided(line)) {
          line.action = arg == "-h" ? CommandLine::Action::kHelp : CommandLine::Action::kVersion;
        }
        continue;
      }
      return Error("unexpected argument '" + arg + "'");
    }

    // --name=value or --name value
    std::size_t eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = arg.substr(eq + 1);

    if (arg == "--dry-run") {
      if (line.dryRun) return Error("option '--dry-run' given twice");
      line.dryRun = true;
      continue;
    }
    if (name == "--dry-run") return Error("option '--dry-run' takes no value");
    if (arg == "--json") {
      if (line.json) return Error("option '--json' given twice");
      line.json = true;
      continue;
    }
    if (name == "--json") return Error("option '--json' takes no value");
    if (name == "--help" || name == "--version") {
      if (value) return Error("option '" + name + "' takes no argument");
      // The first of them is done; the rest of the line must still be sound.
      if (!Decided(line)) {
        line.action = name == "--help" ? CommandLine::Action::kHelp : CommandLine::Action::kVersion;
      }
      continue;
    }

    if (name == "--demo") {
      if (line.demoDir) return Error("option '--demo' given twice");
      if (!value && i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') {
        value = args[++i];
      }
      if (value && value->empty()) return Error("option '--demo' needs a folder name after '='");
      line.demoDir = value ? fs::path(*value) : fs::path(kDefaultDemoDir);
      continue;
    }
    if (name != "--drive" && name != "--keys" && name != "--screens") {
      return Error("unknown option '" + name + "'");
    }
    if (!value) {
      if (i + 1 >= args.size()) return Error("option '" + name + "' needs an argument");
      value = args[++i];
    }
    std::string error;
    if (name == "--drive") {
      error = AddDrive(*value, line.drives);
    } else if (name == "--keys") {
      error = SetOnce(line.keysFile, name, *value);
    } else {
      error = SetOnce(line.screensFile, name, *value);
    }
    if (!error.empty()) return Error(error);
  }
  if (line.demoDir && !line.drives.empty()) {
    return Error("--demo maps its own drives and cannot be combined with --drive");
  }
  if (line.action == CommandLine::Action::kStatus &&
      (line.keysFile || line.screensFile || line.dryRun)) {
    return Error(
        "--status reads no keys and draws no screens: it takes only --drive or --demo, and --json");
  }
  if (line.json && !Decided(line) && line.action != CommandLine::Action::kStatus) {
    return Error("--json is a form of the --status report: it needs --status");
  }
  if (line.action == CommandLine::Action::kStatus && line.drives.empty() && !line.demoDir) {
    return Error("--status needs the drives to look at: --drive L=PATH, or --demo [DIR]");
  }
  if (!Decided(line) && line.drives.empty() && !line.demoDir) {
    return Error(
        "a boot drive is needed: give it with --drive C=PATH; "
        "--demo shows the program on a demonstration machine");
  }
  return {line, ""};
}

std::string UsageText() {
  return R"(Usage: kestrobel [--drive L=PATH]... [--dry-run] [--keys FILE] [--screens FILE]
       kestrobel --demo [DIR] [--dry-run] [--keys FILE] [--screens FILE]
       kestrobel --status [--json] [--drive L=PATH]... | --status [--json] --demo [DIR]
       kestrobel -h | --help
       kestrobel -V | --version

Gives a Windows 95 PC a start-up menu for Windows 95, Windows 3.1 and DOS by
rewriting the boot files of its boot drive, and takes it away again.

Options:
  --drive L=PATH   the host folder PATH is the DOS drive L: (A to Z); PATH may
                   also be a FAT disk, FILE or FILE@N for partition N: a raw
                   disk image, a virtual machine's disk (VHD, VDI, VMDK, qcow2)
                   or a block device (a whole disk or one partition)
  --demo [DIR]     run on a demonstration machine in DIR (default ./kestrobel-demo),
                   made there unless it holds one: C: is DIR/C, A: is DIR/A
  --dry-run        change nothing on the drives: run on copies kept in memory,
                   then print what a real run would have changed
  --keys FILE      take the keys from the text FILE instead of the terminal;
                   a line end is Enter, {Enter}, {Esc}, {F1}, {CtrlBreak}, ...
                   name keys and {{ is a '{'; at most 1 MiB
  --screens FILE   draw on no terminal: append a snapshot of the screen to FILE
                   at every wait for a key and at the end
  --status         change nothing: say for each drive with an MSDOS.SYS what is
                   installed and what, if anything, needs mending first
  --json           with --status: the same report as one JSON object
  -h, --help       show this help and exit
  -V, --version    show the version and exit

Without --drive A=PATH, A: is the setup floppy installed with the program.
--status and --dry-run open read-only media read-only.

Exit status:
  0    an orderly end; --status: every drive is sound
  1    --status: a drive needs attention, or no drive has an MSDOS.SYS
  2, 3, 5, ...  the DOS error number after a failed file operation
  64   a usage error (a key file that cannot be read included)
  69   no terminal that can show the screen, or a service a drive needs
       (FUSE, QEMU's tools) is missing or not open to this user
  70   an internal error of the program
  73   the demonstration machine cannot be made
  74   the screens file cannot be written
  75   a drive is in use elsewhere
  77   a drive cannot be opened for lack of permission
  250  the key file ran out
  255  Ctrl-Break
)";
}

}  // namespace kestrobel
