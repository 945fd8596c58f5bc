// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrobel {

/// One entry of a folder on a FAT image, as the two mtools listings show it.
struct MtoolsEntry {
  std::string name;  // the short name as DOS sees it, code page 437
  bool folder = false;
  std::uint8_t attributes = 0;  // read-only, hidden, system, archive
  std::string shown;            // the name mtools shows (UTF-8), empty when unknown
};

/// Reads a folder from "mshortname FOLDER/*" (`shortNames`: stored short
/// names, one path a line) and "mattrib -X FOLDER/*" (`attributes`: letters, a
/// blank, the path as shown). Both walk the folder in its own order, so the
/// entries pair up by place. ".", ".." and volume labels are left out.
/// False when the two do not list the same number of entries. The image is
/// not trusted: any bytes give an answer, never a fault.
bool ReadMtoolsListing(const std::string& shortNames, const std::string& attributes,
                       std::vector<MtoolsEntry>& listing);

/// Whether every path of "mshortname" output lies below `storedPath`
/// ("::/A/B/"): mshortname shows a folder by the short names it is stored under.
bool MtoolsNamesBelow(const std::string& shortNames, const std::string& storedPath);

/// The last part of a path that mtools prints ("::/WINDOWS/NAME.EXT").
std::string MtoolsLastPart(const std::string& path);

/// The short name as DOS sees it: a stored first byte 0x05 stands for 0xE5.
std::string DosShortName(std::string stored);

}  // namespace kestrobel
