// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "command_line.h"

#include <cctype>

namespace kestrobel {
namespace {

namespace fs = std::filesystem;

/// Help and version are done at once, whatever else the line asks for.
bool Decided(const CommandLine& line) {
  // Once this is true it stays true: Decide() and TakeStatus() both leave a kHelp or kVersion in
  // place. CheckTogether() then no longer asks for a drive, nor for --status beside --json.
  return line.action == CommandLine::Action::kHelp || line.action == CommandLine::Action::kVersion;
}

// Parses "L=PATH" into `drives`; returns an error message or "".
std::string AddDrive(const std::string& value, std::map<char, fs::path>& drives) {
  // The cast matters because isalpha() and toupper() are undefined for a negative char. An empty
  // value gives 0, so value[0] is not taken from it.
  unsigned char letter = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
  // The size test comes first, so value[1] exists when it is read. At least one character must
  // follow the '=', so "C=" is malformed; the limit of 127 keeps out letters that a locale might
  // add.
  if (value.size() < 3 || value[1] != '=' || letter > 127 || !std::isalpha(letter)) {
    return "malformed --drive '" + value + "': expected L=PATH with a drive letter from A to Z";
  }
  // The map is keyed by the upper-case letter, so "c=/x" after "C=/y" counts as the same drive
  // given twice.
  char upper = static_cast<char>(std::toupper(letter));
  if (drives.count(upper) != 0) return "drive " + std::string(1, upper) + ": given twice";
  // Only the '=' at index 1 is a separator. "C=/a=b" therefore maps C to "/a=b".
  drives[upper] = value.substr(2);
  return "";
}

// Fills `slot` from a file-name option and returns an error message or "". The slot itself records
// that the option was seen, and since an empty name is refused, a filled slot holds a non-empty
// path.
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

/// The first of --help and --version is done; the rest of the line must
/// still be sound.
void Decide(CommandLine& line, CommandLine::Action action) {
  // kStatus counts as undecided, so "--status --help" ends as kHelp, while "--help --version"
  // stays kHelp.
  if (!Decided(line)) line.action = action;
}

// Only kRun is turned into kStatus. After --help or --version neither test matches, and --status
// leaves the action alone.
std::string TakeStatus(CommandLine& line) {
  if (line.action == CommandLine::Action::kStatus) return "option '--status' given twice";
  if (line.action == CommandLine::Action::kRun) line.action = CommandLine::Action::kStatus;
  return "";
}

// An argument that is not of the form --name[=value]: -h, -V, or a stray word.
std::string TakeShortOption(const std::string& arg, CommandLine& line) {
  // TakeArgument() also sends a bare "--", a lone "-" and an empty argument here, and all three
  // are refused as unexpected.
  if (arg != "-h" && arg != "-V") return "unexpected argument '" + arg + "'";
  Decide(line, arg == "-h" ? CommandLine::Action::kHelp : CommandLine::Action::kVersion);
  return "";
}

// --dry-run and --json, which take no value.
std::string TakeFlag(bool& flag, const std::string& name, const std::optional<std::string>& value) {
  // The test is for a value being present, not for its text: "--json=" carries an empty value and
  // is refused as well.
  if (value) return "option '" + name + "' takes no value";
  // The flag doubles as the record that the option was seen, which works because nothing sets it
  // back to false.
  if (flag) return "option '" + name + "' given twice";
  flag = true;
  return "";
}

std::string TakeHelpOrVersion(const std::string& name, const std::optional<std::string>& value,
                              CommandLine& line) {
  if (value) return "option '" + name + "' takes no argument";
  // TakeArgument() passes only the two names, so whatever is not --help is --version here.
  Decide(line, name == "--help" ? CommandLine::Action::kHelp : CommandLine::Action::kVersion);
  return "";
}

// --demo's folder may be left out: only a next argument that is no option is
// taken as it.
std::string TakeDemo(const std::vector<std::string>& args, std::size_t& i,
                     std::optional<std::string> value, CommandLine& line) {
  // demoDir is set even when no folder is named, so a second --demo is caught in either form.
  if (line.demoDir) return "option '--demo' given twice";
  // In "--demo --dry-run" the second word stays behind for the loop to parse as an option. A
  // folder whose name starts with '-' has to be written as --demo=-name.
  if (!value && i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') {
    // `i` is the caller's index: moving it on to the folder keeps the loop in ParseCommandLine()
    // from parsing the folder as an argument of its own.
    value = args[++i];
  }
  // Only "--demo=" arrives here with an empty value, as the look-ahead above does not take an
  // empty argument.
  if (value && value->empty()) return "option '--demo' needs a folder name after '='";
  line.demoDir = value ? fs::path(*value) : fs::path(kDefaultDemoDir);
  return "";
}

// --drive, --keys and --screens, whose value comes after '=' or as the next
// argument.
std::string TakeValueOption(const std::vector<std::string>& args, std::size_t& i,
                            const std::string& name, std::optional<std::string> value,
                            CommandLine& line) {
  if (!value) {
    if (i + 1 >= args.size()) return "option '" + name + "' needs an argument";
    // Unlike --demo, the next argument is taken whatever it looks like, because the value is
    // required: "--keys --json" names a key file called "--json".
    value = args[++i];
  }
  if (name == "--drive") return AddDrive(*value, line.drives);
  // The caller lets only three names through, so a name that is neither --drive nor --keys is
  // --screens. A new value option needs its own case here as well as in TakeArgument().
  return SetOnce(name == "--keys" ? line.keysFile : line.screensFile, name, *value);
}

// Takes args[i] into `line`, and the value behind it when it has one (`i`
// then moves on to the value). Gives an error message, or "".
std::string TakeArgument(const std::vector<std::string>& args, std::size_t& i, CommandLine& line) {
  const std::string& arg = args[i];
  if (arg == "--status") return TakeStatus(line);
  // rfind() with position 0 tests only the start of the string, so this reads "does not begin with
  // --". The size test sends a bare "--" the same way.
  if (arg.rfind("--", 0) != 0 || arg.size() == 2) return TakeShortOption(arg, line);

  // --name=value or --name value
  const std::size_t eq = arg.find('=');
  // Without a '=', `eq` is npos and substr() takes the whole argument as the name.
  const std::string name = arg.substr(0, eq);
  std::optional<std::string> value;
  // The split is at the first '=': "--drive=C=/x" gives the name "--drive" and the value "C=/x". A
  // missing value stays nullopt, which the Take functions tell apart from an empty one.
  if (eq != std::string::npos) value = arg.substr(eq + 1);

  if (name == "--dry-run") return TakeFlag(line.dryRun, name, value);
  if (name == "--json") return TakeFlag(line.json, name, value);
  if (name == "--help" || name == "--version") return TakeHelpOrVersion(name, value, line);
  if (name == "--demo") return TakeDemo(args, i, std::move(value), line);
  if (name == "--drive" || name == "--keys" || name == "--screens") {
    return TakeValueOption(args, i, name, std::move(value), line);
  }
  return "unknown option '" + name + "'";
}

// What the options given say together; gives an error message, or "".
std::string CheckTogether(const CommandLine& line) {
  const bool status = line.action == CommandLine::Action::kStatus;
  // This holds for every action, so --help does not excuse the mix of --demo and --drive.
  if (line.demoDir && !line.drives.empty()) {
    return "--demo maps its own drives and cannot be combined with --drive";
  }
  if (status && (line.keysFile || line.screensFile || line.dryRun)) {
    return "--status reads no keys and draws no screens: it takes only --drive or --demo, and "
           "--json";
  }
  if (line.json && !Decided(line) && !status) {
    return "--json is a form of the --status report: it needs --status";
  }
  // Tested before the general demand for a drive below, which a --status without drives would meet
  // too, so that the message fits the report.
  if (status && line.drives.empty() && !line.demoDir) {
    return "--status needs the drives to look at: --drive L=PATH, or --demo [DIR]";
  }
  if (!Decided(line) && line.drives.empty() && !line.demoDir) {
    return "a boot drive is needed: give it with --drive C=PATH; "
           "--demo shows the program on a demonstration machine";
  }
  return "";
}

}  // namespace

// The first argument in error ends the parsing, and its message is the only one given. `i` goes by
// reference so that an option can consume the argument after it. The checks across options wait
// for the end of the loop, because options may come in any order. An empty `args` parses but then
// fails for want of a drive.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (std::string error = TakeArgument(args, i, line); !error.empty()) return Error(error);
  }
  if (std::string error = CheckTogether(line); !error.empty()) return Error(error);
  return {line, ""};
}

// A raw string: line breaks, quotes and backslashes print exactly as they stand. The text starts
// right behind the opening parenthesis, so no blank line comes first, and it ends with a line
// break of its own.
std::string UsageText() {
  return R"(Usage: kestrobel [--drive L=PATH]... [--dry-run] [--keys FILE] [--screens FILE]
       kestrobel --demo [DIR] [--dry-run] [--keys FILE] [--screens FILE]
       kestrobel --status [--json] [--drive L=PATH]...
       kestrobel --status [--json] --demo [DIR]
       kestrobel -h | --help
       kestrobel -V | --version

Gives a Windows 95 PC a start-up menu for Windows 95, Windows 3.1 and DOS by
rewriting the boot files of its boot drive, and takes it away again.

Options:
  --drive L=PATH   the host folder PATH is the DOS drive L: (A to Z); PATH may
                   also be a FAT disk, FILE or FILE@N for partition N: a raw
                   disk image, a virtual machine's disk (VHD, VDI, VMDK, qcow2)
                   or a block device (a whole disk or one partition)
  --demo [DIR]     run on a demonstration machine in DIR (by default
                   ./kestrobel-demo), made there unless it holds one: C: is
                   DIR/C, A: is DIR/A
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
  74   output cannot be written: the screens file, or standard output
  75   a drive is in use elsewhere
  77   a drive cannot be opened for lack of permission
  250  the key file ran out
  255  Ctrl-Break
)";
}

}  // namespace kestrobel
