// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/config_sys_writer.h"

#include <string>
#include <vector>

#include "bootcfg/boot_file_names.h"
#include "bootcfg/files.h"
#include "bootcfg/text_copy.h"

namespace kestrobel {

namespace {

/// The lines written before the kept text: the menu block.
std::vector<std::string_view> MenuBlock(bool withWin31) {
  std::vector<std::string_view> lines = {"[menu]", "menuitem=Win95, Start Windows 95"};
  if (withWin31) lines.push_back("menuitem=Win31, Start Windows 3.1");
  lines.insert(lines.end(), {"menuitem=Dos, Start Dos", "menudefault=Win95, 15", "[common]"});
  return lines;
}

/// The lines written after the kept text: a block per system for the user's own lines.
std::vector<std::string_view> SystemBlocks(bool withWin31) {
  std::vector<std::string_view> lines = {
      "[Win95]", "REM ** Put the things you want to run while Win95 is running here."};
  if (withWin31) {
    lines.insert(lines.end(),
                 {"[Win31]", "REM ** Put the things you want to run while Win31 is running here."});
  }
  lines.insert(
      lines.end(),
      {"[Dos]", "REM ** Put the things you want to run while Dos is running here.", "[common]",
       "REM ** Put the things you want to run no matter what system is running here."});
  return lines;
}

}  // namespace

void ConfigSysWriter(Session& session, char drive, char systemsAnswer) {
  FilesStoppingOnError files(session.disk, session.console);
  const BootFileNames names(drive);
  const std::string& source = names.keptConfig;
  const std::string& target = names.configSys;
  // Every answer but "1" means Windows 95 alone.
  const bool withWin31 = systemsAnswer == '1';

  // The source is opened first, so a missing CONF.$$1 stops us before
  // anything is created.
  FileHandle in = files.OpenRead(source, ReadMode::kText);
  FileHandle out = files.Create(target);

  for (std::string_view line : MenuBlock(withWin31)) files.WriteLine(out, line);
  CopyText(files, in, out);
  for (std::string_view line : SystemBlocks(withWin31)) files.WriteLine(out, line);

  files.Close(in);
  files.Close(out);
}

void MenuConfigSysReader::Line(std::string_view line) {
  if (!matches_ || IsMenu()) return;  // decided: the lines after the block do not count
  // The menu's third line says which of the two blocks it is.
  if (seen_ == 2) withWin31_ = line == MenuBlock(true)[2];
  if (line != MenuBlock(withWin31_)[seen_]) matches_ = false;
  ++seen_;
}

bool MenuConfigSysReader::IsMenu() const {
  return matches_ && seen_ == MenuBlock(withWin31_).size();
}

}  // namespace kestrobel
