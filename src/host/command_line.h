// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrobel {

/// What the host program was asked to do.
struct CommandLine {
  enum class Action { kRun, kStatus, kHelp, kVersion };
  Action action = Action::kRun;
  /// Drive letters (upper case) and the PATHs given for them.
  std::map<char, std::filesystem::path> drives;
  /// Set for --demo: the folder of the demonstration machine.
  std::optional<std::filesystem::path> demoDir;
  std::optional<std::filesystem::path> keysFile;
  std::optional<std::filesystem::path> screensFile;
  /// --dry-run: the run works on copy-on-write views and changes no drive.
  bool dryRun = false;
  /// --json, with --status: the report as one JSON object.
  bool json = false;
};

/// Either a command line or the message of a usage error.
struct ParsedCommandLine {
  std::optional<CommandLine> line;
  std::string error;  // set when `line` is empty
};

/// The demo folder used when --demo names none.
inline constexpr const char* kDefaultDemoDir = "kestrobel-demo";

/// Parses the arguments behind the program name, without looking at the file
/// system: whether a --drive PATH can be a drive is OpenVolume's to say.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

/// The text of --help.
std::string UsageText();

}  // namespace kestrobel
