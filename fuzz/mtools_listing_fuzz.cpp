// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The reader of mtools' two folder listings, on listings as a damaged image
// could make mtools print. On raw bytes it answers without a fault and every
// entry it gives is one DOS can hold; on listings made from random entries
// (any bytes in the long names, line ends included) it gives back exactly
// those entries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/disk.h"
#include "drives/mtools_listing.h"
#include "fuzz_support.h"

namespace kestrobel::fuzz {
namespace {

constexpr std::uint8_t kFolderFlag = 0x10;
constexpr std::uint8_t kLabelFlag = 0x08;

void CheckEntry(const MtoolsEntry& entry) {
  Check(!entry.name.empty(), "an entry has a name");
  Check(entry.name != "." && entry.name != "..", "no . or .. entry");
  Check(entry.name.find('/') == std::string::npos, "no / in a short name");
  Check(entry.name.find('\n') == std::string::npos, "no line end in a short name");
  Check(entry.shown.find('/') == std::string::npos, "no / in a shown name");
  for (char c : entry.name) Check(!(c >= 'a' && c <= 'z'), "short names in upper case");
  Check((entry.attributes & ~(kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive)) == 0,
        "only settable attributes");
}

/// Raw bytes, split in two at a place the first byte chooses.
void Raw(ByteReader& input) {
  const std::string shortNames = input.Counted();
  const std::string attributes = input.Rest();
  std::vector<MtoolsEntry> listing;
  if (!ReadMtoolsListing(shortNames, attributes, listing)) return;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < shortNames.size(); ++lines) {
    const std::size_t end = shortNames.find('\n', at);
    at = end == std::string::npos ? shortNames.size() : end + 1;
  }
  Check(listing.size() <= lines, "no more entries than lines");
  for (const MtoolsEntry& entry : listing) CheckEntry(entry);
}

std::string Without(std::string text, std::string_view drop) {
  std::string kept;
  for (char c : text) {
    if (drop.find(c) == std::string_view::npos) kept += c;
  }
  return kept;
}

/// Listings as mtools prints them, of entries the input describes.
void Made(ByteReader& input) {
  const std::string folder = input.Byte() & 1 ? "::/" : "::/SUB/";
  std::string shortNames, attributes;
  std::vector<MtoolsEntry> expected;
  while (!input.Empty()) {
    const std::uint8_t flags = input.Byte();
    // A stored short name has no '/', no line end and no NUL; mtools shows
    // the long name in its place when there is one.
    std::string stored = Without(input.Counted(), std::string("/\n\0", 3));
    if (stored.empty()) stored = "X";
    const std::string longName = flags & 0x80 ? Without(input.Counted(), "/") : "";
    const std::string shown = longName.empty() ? stored : longName;
    std::string letters;
    if (flags & kAttrArchive) letters += 'A';
    if (flags & kFolderFlag) letters += 'D';
    if (flags & kLabelFlag) letters += 'V';
    if (flags & kAttrSystem) letters += 'S';
    if (flags & kAttrHidden) letters += 'H';
    if (flags & kAttrReadOnly) letters += 'R';
    shortNames += folder + stored + "\n";
    attributes += letters + " " + folder + shown + "\n";
    if (stored == "." || stored == ".." || (flags & kLabelFlag)) continue;
    std::string name = stored;
    if (name[0] == '\x05') name[0] = '\xE5';
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    expected.push_back({name, (flags & kFolderFlag) != 0,
                        static_cast<std::uint8_t>(
                            flags & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive)),
                        shown});
  }
  std::vector<MtoolsEntry> listing;
  Check(ReadMtoolsListing(shortNames, attributes, listing), "the listings match");
  Check(MtoolsNamesBelow(shortNames, folder), "the names lie in their folder");
  Check(listing.size() == expected.size(), "every entry read");
  for (std::size_t i = 0; i < listing.size(); ++i) {
    Check(listing[i].name == expected[i].name, "the short name");
    Check(listing[i].folder == expected[i].folder, "folder or file");
    Check(listing[i].attributes == expected[i].attributes, "the attributes");
    Check(listing[i].shown == expected[i].shown, "the name shown");
  }
}

}  // namespace
}  // namespace kestrobel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrobel::fuzz;
  ByteReader input(data, size);
  if (input.Byte() & 1) {
    Made(input);
  } else {
    Raw(input);
  }
  return 0;
}
