// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <vector>

#include "host/status_report_drive.h"

namespace kestrobel::status_report {

/// The version of the --status --json format: raised when a member changes
/// its meaning or type, or goes; new members leave it as it is.
constexpr int kJsonVersion = 1;

/// The --status report of `drives` as one JSON object (ASCII, so valid UTF-8
/// whatever the drives hold), one member per drive letter.
std::string StatusJson(const std::vector<DriveStatus>& drives);

}  // namespace kestrobel::status_report
