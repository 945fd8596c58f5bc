// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "bootcfg/session.h"

namespace kestrobel {

/// Writes the menu CONFIG.SYS of `drive` around the text of drive:\CONF.$$1.
void ConfigSysWriter(Session& session, char drive, char systemsAnswer);

/// Tells a CONFIG.SYS that ConfigSysWriter wrote by its menu block, the lines
/// it opens with: the user's own lines come after it, and the user may add
/// more to the blocks at its end, so those are not part of the likeness.
/// Fed the file's lines in order, each without its line end.
class MenuConfigSysReader {
 public:
  void Line(std::string_view line);
  /// Whether the lines so far open with the writer's menu block.
  bool IsMenu() const;
  /// Whether further lines can no longer change what the reader says.
  bool Decided() const { return !matches_ || IsMenu(); }
  /// Whether that menu offers Windows 3.1; meaningful only when IsMenu().
  bool OffersWin31() const { return withWin31_; }

 private:
  std::size_t seen_ = 0;  // lines of the block looked at
  bool matches_ = true;
  bool withWin31_ = false;
};

}  // namespace kestrobel
