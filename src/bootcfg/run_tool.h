// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>

#include "bootcfg/session.h"

namespace kestrobel {

/// Starts a program behind the "Please Wait......" notice and sets StartError.
void RunTool(Session& session, std::string path, std::string tail);

/// Writes the start-failure line with StartError at (19, 11).
void ReportStartError(Session& session);

}  // namespace kestrobel
