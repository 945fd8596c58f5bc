// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string_view>

#include "bootcfg/session.h"

namespace kestrobel {

/// The install marker's text: the start-up menu is installed, or is not.
inline constexpr std::string_view kMarkerInstalled = "Installed";
inline constexpr std::string_view kMarkerNotInstalled = "Not Installed";

/// Makes the marker say kMarkerNotInstalled, so that it is whole or absent
/// at every instant, whenever the run stops: the text goes into NEW.sys
/// first, which then takes the marker's place in one step. A user's NEW.SYS
/// is kept aside meanwhile.
void WriteNotInstalledMarker(Session& session, char bootDrive);

}  // namespace kestrobel
