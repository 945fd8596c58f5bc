// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The host program: maps host folders to DOS drives, picks where keys come
// from and where screens go, and runs the system on them.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/printable_text.h"
#include "bootcfg/run_state.h"
#include "bootcfg/session.h"
#include "console/console.h"
#include "console/run_end.h"
#include "dos/drive_journals.h"
#include "dos/host_disk.h"
#include "dos/journal_recovery.h"
#include "dos/journal_volume.h"
#include "dos/overlay_volume.h"
#include "drives/folder_nesting.h"
#include "drives/folder_volume.h"
#include "drives/open_volume.h"
#include "drives/qemu_export.h"
#include "host/command_line.h"
#include "host/demo_machine.h"
#include "host/dry_run_report.h"
#include "host/ending_signals.h"
#include "host/exit_codes.h"
#include "host/key_script.h"
#include "host/program_watch.h"
#include "host/setup_floppy.h"
#include "host/snapshot_display.h"
#include "host/standard_streams.h"
#include "host/status_report.h"
#include "host/terminal.h"
#include "host/terminal_display.h"
#include "host/tty_keyboard.h"
#include "programs/dos_program_starter.h"
#include "run/procedure_files.h"
#include "run/program_driver.h"

namespace kestrobel {
namespace {

// The attribute under the cursor at start, as a standard DOS screen has it.
constexpr std::uint8_t kNormalColour = 0x07;

/// Writes `text` out at once; false, with `errno` set, when it could not be
/// written whole.
bool Print(std::FILE* stream, const std::string& text) {
  errno = 0;
  const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && whole;
}

// A message may quote a drive's names or what a helper said of them.
int Fail(int code, const std::string& message) {
  Print(stderr, "kestrobel: " + PrintableHostLines(message) + "\n");
  return code;
}

/// The message of output that could not be written, from `errno`.
std::string WriteError() {
  return std::string("cannot write to standard output: ") +
         (errno != 0 ? std::strerror(errno) : "it refused the output");
}

/// Writes `text` to standard output; gives `code`, or the code of output that
/// cannot be written, its message on standard error.
int Output(const std::string& text, int code) {
  if (Print(stdout, text)) return code;
  return Fail(exit_codes::kCannotWrite, WriteError());
}

int UsageError(const std::string& message) {
  Print(stderr, "kestrobel: " + PrintableHostLines(message) +
                    "\nTry 'kestrobel --help' for more information.\n");
  return exit_codes::kUsage;
}

/// The volumes of the drives; a PATH that cannot be a drive is given in
/// `error`, and what kind of failure it is in `failure`. A: may be read-only
/// media (a write-protected floppy): nothing is written there. A run that
/// changes nothing (`onlyLooks`) takes any drive so, and opens every disk
/// read-only. With `damaged`, a disk
/// whose file system is damaged is opened all the same and what is wrong
/// with it goes there.
bool OpenDrives(const std::map<char, std::filesystem::path>& paths, bool onlyLooks,
                std::map<char, std::unique_ptr<Volume>>& volumes, std::string& error,
                OpenFailure& failure, std::map<char, std::string>* damaged) {
  for (const auto& [letter, path] : paths) {
    std::string why, damage;
    std::unique_ptr<Volume> volume =
        OpenVolume(path.string(), DriveUse{letter == 'A', onlyLooks, letter}, why, &failure,
                   damaged ? &damage : nullptr);
    if (!volume) {
      error = "drive " + std::string(1, letter) + ": " + why;
      return false;
    }
    if (!damage.empty()) (*damaged)[letter] = damage;
    volumes[letter] = std::move(volume);
  }
  return true;
}

/// Where the run's screen and keys are, and the terminal behind them if any.
/// Members go in reverse order, so the terminal is given back last.
struct Devices {
  std::unique_ptr<Terminal> terminal;
  std::unique_ptr<TerminalDisplay> terminalDisplay;
  std::unique_ptr<SnapshotDisplay> snapshots;
  std::unique_ptr<Keyboard> keyboard;
  Display* display = nullptr;

  void Close() {
    display = nullptr;
    keyboard.reset();
    snapshots.reset();
    terminalDisplay.reset();
    terminal.reset();
  }
};

using DrivePaths = std::map<char, std::filesystem::path>;
using Volumes = std::map<char, std::unique_ptr<Volume>>;

/// The drives of the demonstration machine in place of those given, the
/// machine made first unless the run only looks (--status). Gives an exit
/// code when the run ends here.
std::optional<int> UseDemoMachine(const CommandLine& line, bool status, DrivePaths& drivePaths) {
  // --status looks at a demo machine only as it is.
  if (status && !HoldsDemoMachine(*line.demoDir)) {
    StatusReport report = NoDemoMachineStatus(*line.demoDir);
    return Output(line.json ? report.json : report.text, 1);
  }
  if (std::string error = status ? "" : PrepareDemoMachine(*line.demoDir); !error.empty()) {
    return Fail(exit_codes::kCannotCreate, "demo machine: " + error);
  }
  drivePaths = {{'A', *line.demoDir / "A"}, {'C', *line.demoDir / "C"}};
  // A machine with one drive folder gone is looked at through the other.
  if (status) {
    std::erase_if(drivePaths, [](const auto& drive) {
      std::error_code error;
      return !std::filesystem::exists(drive.second, error);
    });
  }
  return std::nullopt;
}

/// Opens every drive, as OpenDrives does; gives the exit code of a drive
/// that cannot be opened.
std::optional<int> OpenEveryDrive(const DrivePaths& drivePaths, bool onlyLooks, Volumes& volumes,
                                  std::map<char, std::string>* damaged) {
  // One file could be reached by two letters, or a folder walked for ever.
  if (std::string nested = NestedFolderDrives(drivePaths); !nested.empty()) {
    return UsageError(nested);
  }
  std::string driveError;
  OpenFailure failure = OpenFailure::kUsage;
  if (OpenDrives(drivePaths, onlyLooks, volumes, driveError, failure, damaged)) {
    return std::nullopt;
  }
  switch (failure) {
    case OpenFailure::kInUse:
      return Fail(exit_codes::kDriveInUse, driveError);
    case OpenFailure::kDamaged:
      return Fail(exit_codes::kUsage, driveError);
    case OpenFailure::kMissingProgram:
    case OpenFailure::kService:
      return Fail(exit_codes::kUnavailable, driveError);
    case OpenFailure::kPermission:
      return Fail(exit_codes::kNoPermission, driveError);
    case OpenFailure::kUsage:
      break;
  }
  return UsageError(driveError);
}

/// A dry run works on views that keep every change in memory; each view owns
/// its drive's volume, and with it whatever the volume holds until the end.
std::map<char, OverlayVolume*> PutInDryRunViews(Volumes& volumes) {
  std::map<char, OverlayVolume*> views;
  for (auto& [letter, volume] : volumes) {
    auto view = std::make_unique<OverlayVolume>(std::move(volume));
    views[letter] = view.get();
    volume = std::move(view);
  }
  return views;
}

/// A procedure that an earlier run was stopped in is undone (or finished)
/// before anything is shown; from here on each change of a procedure goes
/// through the journal of its drive (in a dry run, into the view).
void JournalEveryDrive(Volumes& volumes, DriveJournals& journals) {
  for (auto& [letter, volume] : volumes) {
    auto journaled = std::make_unique<JournalVolume>(std::move(volume));
    Print(stderr, PrintableDosLines(RecoverDrive(journaled->inner(), letter, ProcedureFiles())));
    journals.Add(letter, *journaled);
    volume = std::move(journaled);
  }
}

/// The terminal, when the screen or the keys are there, and the keyboard.
/// Gives an exit code when the run cannot have them.
std::optional<int> OpenTerminalAndKeys(const CommandLine& line, std::vector<int> scriptKeys,
                                       Devices& devices) {
  const bool keysFromTerminal = !line.keysFile;
  if (!devices.display || keysFromTerminal) {
    std::string error;
    devices.terminal = Terminal::Open(error);
    if (!devices.terminal) {
      return Fail(exit_codes::kUnavailable, error + " (use --screens and --keys)");
    }
    if (!devices.display) {
      devices.terminalDisplay = TerminalDisplay::Open(*devices.terminal, error);
      if (!devices.terminalDisplay) {
        return Fail(exit_codes::kUnavailable, error + " (use --screens)");
      }
      devices.display = devices.terminalDisplay.get();
    }
    devices.terminal->TakeKeys(keysFromTerminal);
  }
  if (keysFromTerminal) {
    auto keyboard = std::make_unique<TtyKeyboard>(devices.terminal->fd());
    keyboard->StopWhenReadable(ending_signals::WakeFd());
    // A resized window is drawn again at once, not only at the next screen;
    // keys typed while the window is too small for the screen are dropped.
    if (TerminalDisplay* display = devices.terminalDisplay.get()) {
      TtyKeyboard* keys = keyboard.get();
      keyboard->OnWake([display] { display->Refresh(); });
      keyboard->DropKeysWhile([display] { return display->Hidden(); });
      display->WhileHidden([keys](int waitMs) { return keys->Idle(waitMs); });
    }
    devices.keyboard = std::move(keyboard);
  } else {
    devices.keyboard = std::make_unique<ScriptKeyboard>(std::move(scriptKeys));
  }
  devices.keyboard = std::make_unique<EndingSignalKeyboard>(std::move(devices.keyboard));
  return std::nullopt;
}

/// How the system's run ended, and what a dry run would have changed.
struct Outcome {
  RunEnd end;
  std::string dryRunReport;
};

/// The system itself, on the drives, from its first screen to its end. The
/// drives are let go at the end.
Outcome RunSystem(Volumes volumes, Devices& devices, DriveJournals& journals,
                  const std::map<char, OverlayVolume*>& views, bool dryRun) {
  Outcome outcome;
  HostDisk disk(std::move(volumes));
  Console console(*devices.display, *devices.keyboard, kNormalColour);
  DosProgramStarter programs(disk, console);
  ProgramWatch starter(programs, devices.terminalDisplay.get());
  RunState state;
  Session session{console, disk, starter, state, &journals};
  try {
    ProgramDriver(session);
  } catch (const RunEnd& caught) {
    outcome.end = caught;
  }
  // Read while the views are there; the drives are let go with the disk.
  if (dryRun) outcome.dryRunReport = DryRunReport(views, state.Answers.BootDrive);
  return outcome;
}

/// Gives the terminal back, then tells what the run has to say, and ends as
/// a signal that ended the run would have. Gives the program's exit code.
int Finish(const Outcome& outcome, Devices& devices, DriveJournals& journals) {
  std::string screensError = devices.snapshots ? devices.snapshots->writeError() : "";
  // The terminal is given back before anything goes to the standard streams.
  devices.Close();

  std::string writeError;
  for (const std::string* text : {&outcome.end.standardOutput, &outcome.dryRunReport}) {
    if (!Print(stdout, *text) && writeError.empty()) writeError = WriteError();
  }
  // What the journals say names the drives' files.
  Print(stderr, PrintableDosLines(outcome.end.standardError));
  Print(stderr, PrintableDosLines(journals.TakeMessages()));
  const std::string endedDaemons = EndedDaemonsReport();
  Print(stderr, endedDaemons);
  if (int signal = outcome.end.signal ? outcome.end.signal : ending_signals::Pending()) {
    ending_signals::RaiseAgain(signal);
  }
  if (!endedDaemons.empty()) return exit_codes::kUnavailable;
  if (!screensError.empty()) return Fail(exit_codes::kCannotWrite, screensError);
  if (!writeError.empty()) return Fail(exit_codes::kCannotWrite, writeError);
  return outcome.end.exitCode;
}

int Run(const CommandLine& line) {
  std::vector<int> scriptKeys;
  if (line.keysFile) {
    ParsedKeyScript script = ReadKeyScript(line.keysFile->string());
    if (!script.error.empty()) return UsageError(script.error);
    scriptKeys = std::move(script.keys);
  }

  DrivePaths drivePaths = line.drives;
  const bool status = line.action == CommandLine::Action::kStatus;
  if (line.demoDir) {
    if (std::optional<int> code = UseDemoMachine(line, status, drivePaths)) return *code;
  }
  Volumes volumes;
  std::map<char, std::string> damaged;
  // A damaged disk is refused before recovery or anything else reads it.
  if (std::optional<int> code =
          OpenEveryDrive(drivePaths, status || line.dryRun, volumes, status ? &damaged : nullptr)) {
    return *code;
  }
  if (status) {
    StatusReport report = ReportStatus(std::move(volumes), drivePaths, damaged);
    return Output(line.json ? report.json : report.text, report.needsAttention ? 1 : 0);
  }
  if (volumes.count('A') == 0) {
    // The setup floppy that comes with the program, as if write-protected.
    if (std::optional<std::filesystem::path> floppy = FindSetupFloppy()) {
      volumes['A'] = WriteProtected(std::make_unique<FolderVolume>(*floppy));
    }
  }
  std::map<char, OverlayVolume*> views;
  if (line.dryRun) views = PutInDryRunViews(volumes);
  ending_signals::Install();
  DriveJournals journals;
  JournalEveryDrive(volumes, journals);

  Devices devices;
  if (line.screensFile) {
    std::string error;
    devices.snapshots = SnapshotDisplay::Open(line.screensFile->string(), error);
    if (!devices.snapshots) return Fail(exit_codes::kCannotWrite, error);
    devices.display = devices.snapshots.get();
  }
  // Up to here nothing waits for long but the screens file (a FIFO waits for
  // its reader), and nothing needs undoing: a signal ends the program at
  // once. From here on it ends the run in order.
  ending_signals::Defer();
  if (devices.snapshots) devices.snapshots->StopWhenReadable(ending_signals::WakeFd());
  if (std::optional<int> code = OpenTerminalAndKeys(line, std::move(scriptKeys), devices)) {
    return *code;
  }
  const Outcome outcome = RunSystem(std::move(volumes), devices, journals, views, line.dryRun);
  return Finish(outcome, devices, journals);
}

}  // namespace
}  // namespace kestrobel

int main(int argc, char** argv) {
  using namespace kestrobel;
  // Before anything is opened: a standard stream left closed would be the
  // descriptor of the first file opened, and messages would go into it.
  if (!OpenClosedStandardStreams()) return exit_codes::kUnavailable;
  ending_signals::IgnoreBrokenPipes();
  ParsedCommandLine parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.line) return UsageError(parsed.error);
  switch (parsed.line->action) {
    case CommandLine::Action::kHelp:
      return Output(UsageText(), 0);
    case CommandLine::Action::kVersion:
      return Output(std::string("kestrobel ") + KESTROBEL_VERSION + "\n", 0);
    case CommandLine::Action::kRun:
    case CommandLine::Action::kStatus:
      break;
  }
  int code = 0;
  try {
    code = Run(*parsed.line);
  } catch (const std::exception& e) {
    code = Fail(exit_codes::kSoftware, std::string("internal error: ") + e.what());
  }
  // A signal that came before the run could start (while the screens file
  // was being opened, say) still ends the program as that signal.
  if (int signal = ending_signals::Pending()) ending_signals::RaiseAgain(signal);
  return code;
}
