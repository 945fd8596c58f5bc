// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The room Install and Uninstall need, as others (--status) work it out:
// with exactly that much free each procedure runs, with a byte or a root
// entry less it stops before its first change.

#include "bootcfg/procedure_room.h"

#include <gtest/gtest.h>

#include <string>

#include "bootcfg/install.h"
#include "bootcfg/uninstall.h"
#include "support/boot_drive.h"
#include "support/system_fixture.h"

namespace kestrobel::test {
namespace {

// Takes the room a procedure is worked out to need, cuts it by nothing, one byte or one root
// entry, and runs the real procedure against a disk reporting just that much free. The marker file
// then tells whether it ran or stopped.
struct Shortfall {
  std::uint64_t bytes, entries;  // taken off what is needed
  bool runs;
};
// Each limit is cut alone: {0, 1, false} leaves the full byte count but one entry too few, so
// passing the byte check cannot hide a missing entry check.
constexpr Shortfall kShortfalls[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}};
constexpr std::uint64_t kCluster = 512;

FreeSpace Room(const RoomNeeded& needed, const Shortfall& shortfall) {
  // BytesNeeded is handed this room, so cluster size and entries are filled in first, with bytes
  // still 0. The subtraction is unsigned: a need of 0 entries less 1 would wrap to a huge number.
  FreeSpace room{0, kCluster, needed.rootEntries - shortfall.entries};
  room.bytes = BytesNeeded(room, needed) - shortfall.bytes;
  return room;
}

TEST(ProcedureRoom, IsWhatInstallMakesSureOf) {
  for (bool hadAutoexec : {true, false}) {
    for (const Shortfall& shortfall : kShortfalls) {
      SCOPED_TRACE(std::string(hadAutoexec ? "with" : "without") + " AUTOEXEC.BAT, short by " +
                   std::to_string(shortfall.bytes) + " bytes, " +
                   std::to_string(shortfall.entries) + " entries");
      SystemFixture f;
      PrepareBootDrive(f);
      if (!hadAutoexec) std::filesystem::remove(f.drives.Path('C', "AUTOEXEC.BAT"));
      // A missing AUTOEXEC.BAT is nullopt, not size 0, and must match the removal above.
      const RoomNeeded needed = InstallRoomNeeded(
          kMsdosSys.size(), hadAutoexec ? std::optional(kAutoexecBat.size()) : std::nullopt,
          kConfigSys.size());
      f.disk.freeSpace = Room(needed, shortfall);
      // With room enough, Install takes a choice and then the closing display's key; stopped
      // short, it takes a single Enter.
      f.keyboard.Type(shortfall.runs ? "2\n" + kDisplayKey : "\n");

      auto end = f.Run(
          [&] { Install(f.session, f.state.Answers.CommandDir, 'C', 'A', f.state.Win31Dir); });

      EXPECT_EQ(end, std::nullopt);
      EXPECT_EQ(f.drives.ReadFile('C', kMarker), shortfall.runs ? "Installed" : "Not Installed");
      // Keys left over would mean it stopped earlier than expected.
      EXPECT_EQ(f.keyboard.Left(), 0u);
    }
  }
}

TEST(ProcedureRoom, IsWhatUninstallMakesSureOf) {
  for (const Shortfall& shortfall : kShortfalls) {
    SCOPED_TRACE(std::to_string(shortfall.bytes) + " bytes, " + std::to_string(shortfall.entries) +
                 " entries short");
    SystemFixture f;
    PrepareInstalledDrive(f);
    f.disk.freeSpace = Room(UninstallRoomNeeded(kMsdosSysGui0.size()), shortfall);
    // Unlike Install, a full run asks nothing before the closing display.
    f.keyboard.Type(shortfall.runs ? kDisplayKey : "\n");

    auto end = f.Run([&] { Uninstall(f.session, f.state.Answers.CommandDir, 'C', 'A'); });

    EXPECT_EQ(end, std::nullopt);
    EXPECT_EQ(f.drives.ReadFile('C', kMarker), shortfall.runs ? "Not Installed" : "Installed");
    EXPECT_EQ(f.keyboard.Left(), 0u);
  }
}

}  // namespace
}  // namespace kestrobel::test
