// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <memory>
#include <string>

#include "console/display.h"
#include "console/screen.h"

namespace kestrobel {

/// One snapshot as the screens file holds it: the header line
/// "=== screen N wait|end mode=M cursor=X,Y colour=C beeps=B clock=MS[ exit=E]",
/// then every row's glyphs as UTF-8 (cells 0 and 32 blank), then every row's
/// attributes as two upper-case hex digits per cell; each line ends in LF.
/// ShowMoment::End gives "end" and the exit code, every other moment "wait".
std::string FormatSnapshot(const Screen& screen, int n, ShowMoment moment, int exitCode);

/// A display that draws nothing: it appends a snapshot to a file each time the
/// console waits for a new line or a key, and once at the end. Delays take no
/// time. Each snapshot is written out whole at once; one that cannot be
/// (a full disk, /dev/full, a pipe whose reader has gone) ends the run where
/// it stands, by RunEnd with exit_codes::kCannotWrite, so that nothing more happens
/// unrecorded: the first snapshot comes before the run changes anything.
class SnapshotDisplay : public Display {
 public:
  /// Opens the file at `path` for adding snapshots, creating it when missing.
  /// Gives nullptr, and sets `error`, when it cannot be written.
  static std::unique_ptr<SnapshotDisplay> Open(const std::string& path, std::string& error);
  ~SnapshotDisplay() override;
  SnapshotDisplay(const SnapshotDisplay&) = delete;
  SnapshotDisplay& operator=(const SnapshotDisplay&) = delete;

  void Show(const Screen& screen, ShowMoment moment, int exitCode) override;
  /// A snapshot that waits for a full pipe to take it gives up, and ends the
  /// run, once `fd` becomes readable (a signal asked the run to end).
  void StopWhenReadable(int fd) { stopFd_ = fd; }
  void Bell() override {}
  void Sleep(unsigned) override {}

  /// Why a snapshot could not be written, or "" while all went out whole.
  /// Once set, no further snapshot is written and the run has been ended.
  const std::string& writeError() const { return writeError_; }

 private:
  enum class Outcome { kWritten, kFailed, kStopped };

  SnapshotDisplay(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Outcome WriteOut(const std::string& text);

  int fd_;
  int stopFd_ = -1;
  std::string path_;
  int count_ = 0;
  std::string writeError_;
};

}  // namespace kestrobel
