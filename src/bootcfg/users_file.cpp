// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/users_file.h"

#include <utility>

namespace kestrobel {

UsersFile::UsersFile(FilesStoppingOnError& files, std::string name) : name_(std::move(name)) {
  if (!files.Exists(name_)) return;
  for (char n = '1'; n <= '9'; ++n) {
    kept_ = UsersFileKeptName(name_, n);
    if (!files.Exists(kept_)) break;
  }
  // With every kept name taken the rename fails and the run ends before
  // anything was changed.
  files.Rename(name_, kept_);
}

void UsersFile::PutBack(FilesStoppingOnError& files) {
  if (kept_.empty()) return;
  files.Rename(std::exchange(kept_, ""), name_);
}

std::string UsersFileKeptName(std::string_view name, char n) {
  const std::size_t slash = name.find_last_of("\\:");
  const std::size_t dot = name.find('.', slash == std::string_view::npos ? 0 : slash + 1);
  return std::string(name.substr(0, dot)) + ".$$" + n;
}

}  // namespace kestrobel
