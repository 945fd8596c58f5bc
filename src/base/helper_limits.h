// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <chrono>
#include <cstddef>

/// How long and how much the programs this one runs (mtools, fsck.fat, QEMU's
/// storage daemon, fusermount3) may take. A helper that goes past a limit is
/// killed, and what it was doing fails as it would if the helper had failed:
/// a broken or hostile helper cannot hang the run nor fill the memory.
///
/// Each time limit is far above what a slow, busy machine needs, and short of
/// what a person in front of a screen that does not change would wait.
namespace kestrobel::helper_limits {

using std::chrono::milliseconds;
using std::chrono::seconds;

/// The most entries a FAT folder holds (its size is limited to 2 MiB).
inline constexpr std::size_t kFolderEntries = 65536;

/// What is read from one of a helper's streams (its standard output or
/// error, or a file it writes to that is read back). The largest real output
/// is an mtools listing of a folder: a line for each entry, which holds at
/// most the folder's path, a long name (255 characters, up to 765 bytes in
/// UTF-8) and a short name: under 1 KiB.
inline constexpr std::size_t kOutput = kFolderEntries * 1024;
/// What fsck.fat says: a line for each problem it finds, of which a few are
/// shown; a disk with more problems than this holds is damaged all the same.
inline constexpr std::size_t kFatCheckOutput = std::size_t{1} << 20;
/// A file that mtools copies out of a disk image: the largest a FAT file
/// can be.
inline constexpr std::size_t kCopiedOut = 0xFFFFFFFF;

/// One mtools command: a few milliseconds on a disk image, more through
/// QEMU's export of a busy disk.
inline constexpr milliseconds kMtools = seconds(30);
/// fsck.fat reads the whole FAT and every folder of the file system, which
/// on a large disk on slow storage takes a while.
inline constexpr milliseconds kFatCheck = seconds(90);
/// fusermount3 taking an export away.
inline constexpr milliseconds kUnmount = seconds(10);
/// How long a helper may go on to finish what it writes once the run ends
/// (a signal came, or the program itself was killed): an mtools command cut
/// off in the middle of a write would leave a torn file system.
inline constexpr milliseconds kFinishGrace = seconds(5);

/// QEMU's storage daemon, up to its export of the disk.
inline constexpr milliseconds kDaemonStart = seconds(20);
/// The daemon, from SIGTERM to its end: it writes out what it holds first.
/// The same again from SIGKILL on, for a disk that is slow to let go.
inline constexpr milliseconds kDaemonStop = seconds(30);
/// The daemon, from SIGTERM to its end, when it never exported the disk (it
/// failed or hung in its start): it has written nothing to write out.
inline constexpr milliseconds kDaemonAbandon = seconds(2);

/// `limit` shortened to the percentage (1 to 100) that the environment
/// variable KESTROBEL_HELPER_TIME_PERCENT gives, when it is set: tests
/// shorten the helpers' limits and grace with it, to see a stuck helper
/// stopped in a second rather than in half a minute. QEMU's daemon is
/// always given its full time to write out the image.
milliseconds Scaled(milliseconds limit);

}  // namespace kestrobel::helper_limits
