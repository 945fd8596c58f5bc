// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/autoexec_writer.h"

#include <string>

#include "base/short_string.h"
#include "bootcfg/boot_file_names.h"
#include "bootcfg/files.h"
#include "bootcfg/text_copy.h"

namespace kestrobel {

namespace {

constexpr std::string_view kEchoOff = "@echo off";
constexpr std::string_view kShowConfig = "echo configuration is %config%";
constexpr std::string_view kPathStart = ";path=";
constexpr std::string_view kCommandFolder = "\\COMMAND";
constexpr std::string_view kDispatch = "goto %config%";
constexpr std::string_view kWin95Label = ":Win95";
constexpr std::string_view kWin95Start = "win";
constexpr std::string_view kWin31Label = ":Win31";
constexpr std::string_view kWin31Start = "\\win";  // after the Windows 3.x folder
constexpr std::string_view kToEnd = "goto end";
constexpr std::string_view kDosLabel = ":Dos";
constexpr std::string_view kEndLabel = ":end";

/// ";path=" with the Windows 95 directory and its COMMAND directory. The
/// Windows 95 directory is `commandDir` without its last 8 characters (the
/// "\COMMAND" the setup questions appended), empty when it is shorter.
std::string PathLine(const std::string& commandDir) {
  const std::string win95Dir =
      commandDir.size() < 8 ? std::string() : commandDir.substr(0, commandDir.size() - 8);
  // Only the part before "\COMMAND" is a string of its own, and so cut.
  return CutString(std::string(kPathStart) + win95Dir + ";" + win95Dir) +
         std::string(kCommandFolder);
}

bool IsPathLine(std::string_view line) {
  return line.size() >= kPathStart.size() + kCommandFolder.size() &&
         line.substr(0, kPathStart.size()) == kPathStart &&
         line.substr(line.size() - kCommandFolder.size()) == kCommandFolder;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

void AutoexecWriter(Session& session, std::string commandDir, char drive, char systemsAnswer,
                    std::string win31Dir) {
  FilesStoppingOnError files(session.disk, session.console);
  const BootFileNames names(drive);
  const std::string& source = names.keptAutoexec;
  const std::string& target = names.autoexecBat;
  // Every answer but "1" means Windows 95 alone.
  const bool withWin31 = systemsAnswer == '1';

  // The source is opened first, so a missing AUTO.$$1 stops us before
  // anything is created.
  FileHandle in = files.OpenRead(source, ReadMode::kText);
  FileHandle out = files.Create(target);

  files.WriteLine(out, kEchoOff);
  files.WriteLine(out, kShowConfig);
  files.WriteLine(out, PathLine(commandDir));
  files.WriteLine(out, kDispatch);
  files.WriteLine(out, kWin95Label);
  CopyText(files, in, out);
  files.WriteLine(out, kWin95Start);
  files.WriteLine(out, kToEnd);

  if (withWin31) {
    files.WriteLine(out, kWin31Label);
    // Each further pass reads the source again from its start.
    files.Close(in);
    in = files.OpenRead(source, ReadMode::kText);
    CopyText(files, in, out);
    files.WriteLine(out, win31Dir + std::string(kWin31Start));
    files.WriteLine(out, kToEnd);
  }

  files.WriteLine(out, kDosLabel);
  files.Close(in);
  in = files.OpenRead(source, ReadMode::kText);
  CopyText(files, in, out);
  files.WriteLine(out, kEndLabel);

  files.Close(in);
  files.Close(out);
}

void MenuAutoexecReader::Line(std::string_view line) {
  if (!matches_) return;
  if (seen_ < 5) {
    const std::string_view opening[] = {kEchoOff, kShowConfig, kPathStart, kDispatch, kWin95Label};
    matches_ = seen_ == 2 ? IsPathLine(line) : line == opening[seen_];
    ++seen_;
    return;
  }
  if (line == kWin31Label) inWin31_ = true;
  // The Windows 3.x start is the line before the first "goto end" that the
  // :Dos label follows, past the :Win31 label.
  if (inWin31_ && !win31Dir_ && line == kDosLabel && before_[1] == kToEnd &&
      EndsWith(before_[0], kWin31Start)) {
    win31Dir_ = before_[0].substr(0, before_[0].size() - kWin31Start.size());
  }
  before_[0] = std::move(before_[1]);
  before_[1] = line;
}

bool MenuAutoexecReader::IsMenu() const {
  return matches_ && seen_ == 5;
}

}  // namespace kestrobel
