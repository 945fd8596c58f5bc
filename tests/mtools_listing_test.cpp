// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/mtools_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/helper_limits.h"
#include "dos/disk.h"

namespace kestrobel::test {
namespace {

// A folder as full as FAT lets it be is read; a listing of more entries
// than that comes from no folder (a broken or hostile mtools) and is refused
// before it is split up.
TEST(MtoolsListing, AListingOfMoreEntriesThanAFolderHoldsIsRefused) {
  for (std::size_t entries : {helper_limits::kFolderEntries, helper_limits::kFolderEntries + 1}) {
    SCOPED_TRACE(entries);
    std::string shortNames, attributes;
    for (std::size_t i = 0; i < entries; ++i) {
      const std::string name = "F" + std::to_string(i);
      shortNames += "::/" + name + "\n";
      attributes += "A ::/" + name + "\n";
    }
    std::vector<MtoolsEntry> listing;
    const bool read = ReadMtoolsListing(shortNames, attributes, listing);
    EXPECT_EQ(read, entries <= helper_limits::kFolderEntries);
    if (read) {
      ASSERT_EQ(listing.size(), entries);
      EXPECT_EQ(listing.back().name, "F" + std::to_string(entries - 1));
      EXPECT_EQ(listing.back().attributes, kAttrArchive);
    }
    EXPECT_TRUE(MtoolsNamesBelow(shortNames, "::/"));
    EXPECT_FALSE(MtoolsNamesBelow(shortNames + "::X/Y\n", "::/"));
  }
}

}  // namespace
}  // namespace kestrobel::test
