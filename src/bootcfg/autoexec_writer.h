// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bootcfg/session.h"

namespace kestrobel {

/// Writes the label-dispatching AUTOEXEC.BAT of `drive` around the text of
/// drive:\AUTO.$$1.
void AutoexecWriter(Session& session, std::string commandDir, char drive, char systemsAnswer,
                    std::string win31Dir);

/// Tells an AUTOEXEC.BAT that AutoexecWriter wrote by the lines it opens
/// with, and finds the Windows 3.x folder its :Win31 part starts Windows 3.1
/// from. The user's own lines stand between the writer's, so only those
/// are looked for. Fed the file's lines in order, each without its line end.
class MenuAutoexecReader {
 public:
  void Line(std::string_view line);
  /// Whether the lines so far open with the writer's opening lines.
  bool IsMenu() const;
  /// Whether further lines can no longer change what the reader says.
  bool Decided() const { return !matches_ || win31Dir_.has_value(); }
  /// The Windows 3.x folder, when the file starts Windows 3.1.
  const std::optional<std::string>& Win31Dir() const { return win31Dir_; }

 private:
  std::size_t seen_ = 0;  // opening lines looked at
  bool matches_ = true;
  bool inWin31_ = false;   // past the :Win31 label
  std::string before_[2];  // the two lines before this one, [1] the nearer
  std::optional<std::string> win31Dir_;
};

}  // namespace kestrobel
