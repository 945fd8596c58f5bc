// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <string_view>

#include "bootcfg/files.h"

namespace kestrobel {

/// A file of the user's that bears a name a procedure needs for a while
/// (README.TXT, UP.DAT, NEW.SYS). It is kept under its base name with the
/// extension $$1 to $$9, the first one free, for that while, and gets its
/// name back at the procedure's end. An end before that is the journal's:
/// it undoes the move with the rest of the procedure.
class UsersFile {
 public:
  /// A kept name that is not free, a failing rename or a disk that cannot
  /// tell whether a file exists ends the run before anything is changed.
  UsersFile(FilesStoppingOnError& files, std::string name);
  UsersFile(const UsersFile&) = delete;
  UsersFile& operator=(const UsersFile&) = delete;

  const std::string& name() const { return name_; }

  /// Gives the user's file its name back; the caller has freed the name.
  void PutBack(FilesStoppingOnError& files);

 private:
  const std::string name_;
  std::string kept_;
};

/// The name ("C:\NEW.$$1") under which a user's file `name` ("C:\NEW.SYS")
/// is kept when it is the `n`-th ('1' to '9') free one.
std::string UsersFileKeptName(std::string_view name, char n);

}  // namespace kestrobel
