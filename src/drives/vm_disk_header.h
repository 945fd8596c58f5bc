// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drives/qemu_export.h"

namespace kestrobel {

/// What a virtual machine's disk says, in its own header or descriptor,
/// about the other files it is made of.
struct VmDiskHeader {
  std::string refusal;               // why the disk cannot be used as it is; "" when it can
  std::string backing;               // qcow, qcow2: the backing file's name as stored; "" for none
  std::string backingFormat;         // qcow2: QEMU's name for the backing file's format, if said
  std::vector<std::string> extents;  // VMDK descriptor: the files of its data extents
  bool descriptor = false;           // VMDK: the disk is in the extents, not in this file
  bool dirty = false;                // qcow2: not closed cleanly; QEMU mends it when it writes
};

/// Reads up to `size` bytes at `offset` of the image into `into`; how many it read.
using ReadImageBytes =
    std::function<std::size_t(std::uint64_t offset, unsigned char* into, std::size_t size)>;

/// Reads the header (and a VMDK's descriptor) of an image of `format` whose
/// file is `fileSize` bytes long. Checks only what the bytes say: which
/// files they name is left to the caller to judge. Refuses what QEMU would
/// read as a reference beyond the image that cannot be told exactly (an
/// external data file, a VMDK delta disk, a differencing VHD or VDI), and a
/// header that cannot be read.
VmDiskHeader ReadVmDiskHeader(ImageFormat format, std::uint64_t fileSize,
                              const ReadImageBytes& read);

/// The largest descriptor text QEMU reads from a VMDK; a longer text
/// descriptor file is refused.
inline constexpr std::size_t kVmdkDescriptorLimit = (1 << 20) - 1;

}  // namespace kestrobel
