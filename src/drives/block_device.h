// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kestrobel {

/// The size in bytes of the file or block device open on `fd`; 0 when unknown.
std::uint64_t SizeOf(int fd);

/// What keeps the block device `device` (its st_rdev) busy, in words for the
/// user: where it or one of its partitions is mounted (from
/// /proc/self/mountinfo), or what the kernel stacks on it (device mapper,
/// RAID); "" when nothing of the kind is found.
std::string DeviceUsers(dev_t device);

}  // namespace kestrobel
