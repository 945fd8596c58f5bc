// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "bootcfg/session.h"

namespace kestrobel {

/// The help text on the setup disk, copied into the root of the boot drive to be shown.
inline constexpr std::string_view kReadmeFile = "README.TXT";

/// Main-menu choice 4: shows the first 40 lines of the setup disk's README.TXT.
void HelpViewer(Session& session, char bootDrive, char floppyDrive);

}  // namespace kestrobel
