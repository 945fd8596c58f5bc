// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>

#include "bootcfg/session.h"

namespace kestrobel {

/// The first-use question; answer "1" creates and protects the install marker.
void FirstUseQuestion(Session& session, std::string commandDir, char bootDrive, char floppyDrive);

}  // namespace kestrobel
