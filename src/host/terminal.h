// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <termios.h>

#include <cstdio>
#include <memory>
#include <string>

namespace kestrobel {

/// The controlling terminal (/dev/tty, whatever standard input and output
/// are), held for the run's screen or keys. It is put back as it was found at
/// every end: when the object goes, and at a signal that ends the program,
/// whose default action then follows. A stop (Ctrl-Z, SIGTSTP) gives the
/// terminal back for as long as the program is stopped, and the return sets
/// the program's mode again exactly. Only one exists at a time.
class Terminal {
 public:
  /// Opens /dev/tty. Gives nullptr and sets `error` when the process has no
  /// terminal.
  static std::unique_ptr<Terminal> Open(std::string& error);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int fd() const { return fd_; }
  /// The terminal as a stream, for the screen library.
  std::FILE* stream() const { return stream_; }

  /// Stops echo and line buffering. With `keysFromHere`, Ctrl-C, Ctrl-\,
  /// Ctrl-S and Ctrl-Q also arrive as bytes instead of acting on the process;
  /// the suspend key (Ctrl-Z) still stops it.
  void TakeKeys(bool keysFromHere);

  /// Text that undoes what drawing on the terminal did (the whole window to
  /// scroll in, leave the alternate screen, show the cursor, plain colours),
  /// written at a stop and at a signal end, when the screen library has no
  /// chance to clean up; `endText` is written after it at a signal end only,
  /// `resumeText` at the return from a stop. Longer texts are cut.
  void SetRestoreText(const std::string& text, const std::string& endText = "",
                      const std::string& resumeText = "");

  /// True once after the terminal window changed its size (or the program
  /// came back from a stop, when the size may have changed too).
  static bool TakeResize();
  /// True once after the program came back from a stop.
  static bool TakeResume();

 private:
  Terminal(int fd, std::FILE* stream, const termios& original);

  int fd_;
  std::FILE* stream_;
  termios original_;
};

}  // namespace kestrobel
