// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

// The exit codes of the host itself, beside those of the run (0, the DOS
// error number of a failed file operation, 250 and 255).

namespace kestrobel::exit_codes {

/// A usage error, a key file that cannot be read included.
inline constexpr int kUsage = 64;
/// No terminal, or a service or program a drive needs.
inline constexpr int kUnavailable = 69;
/// A fault of the program itself.
inline constexpr int kSoftware = 70;
/// The demonstration machine cannot be made.
inline constexpr int kCannotCreate = 73;
/// Output that cannot be written: the screens file, or standard output.
inline constexpr int kCannotWrite = 74;
/// A drive is in use elsewhere.
inline constexpr int kDriveInUse = 75;
/// A drive cannot be opened for lack of permission.
inline constexpr int kNoPermission = 77;

}  // namespace kestrobel::exit_codes
