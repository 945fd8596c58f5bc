// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "snapshot_display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/cp437.h"
#include "console/run_end.h"
#include "host/exit_codes.h"

namespace kestrobel {

std::string FormatSnapshot(const Screen& screen, int n, ShowMoment moment, int exitCode) {
  bool end = moment == ShowMoment::End;
  std::string text =
      "=== screen " + std::to_string(n) + (end ? " end" : " wait") +
      " mode=" + std::to_string(screen.columns) + " cursor=" + std::to_string(screen.cursorX) +
      "," + std::to_string(screen.cursorY) + " colour=" + std::to_string(screen.colour) +
      " beeps=" + std::to_string(screen.beeps) + " clock=" + std::to_string(screen.clockMs);
  if (end) text += " exit=" + std::to_string(exitCode);
  text += '\n';
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= screen.columns; ++x) {
      std::uint8_t c = screen.At(x, y).ch;
      text += (c == 0 || c == ' ') ? std::string(" ") : Utf8(Cp437ToUnicode(c));
    }
    text += '\n';
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= screen.columns; ++x) {
      std::uint8_t attr = screen.At(x, y).attr;
      text += kHex[attr >> 4];
      text += kHex[attr & 0x0F];
    }
    text += '\n';
  }
  return text;
}

std::unique_ptr<SnapshotDisplay> SnapshotDisplay::Open(const std::string& path,
                                                       std::string& error) {
  // Snapshots are added behind whatever the file already holds.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = "cannot write the screens file '" + path + "': " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  // A pipe may stay full for as long as its reader likes: its writes must
  // not keep the run from ending when it is asked to.
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return std::unique_ptr<SnapshotDisplay>(new SnapshotDisplay(fd, path));
}

SnapshotDisplay::~SnapshotDisplay() {
  ::close(fd_);
}

SnapshotDisplay::Outcome SnapshotDisplay::WriteOut(const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, data, left);
    if (n > 0) {
      data += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, stopFd_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return Outcome::kFailed;
      if (stopFd_ >= 0 && (fds[1].revents & POLLIN)) return Outcome::kStopped;
      continue;
    }
    if (n == 0) errno = ENOSPC;
    return Outcome::kFailed;
  }
  return Outcome::kWritten;
}

void SnapshotDisplay::Show(const Screen& screen, ShowMoment moment, int exitCode) {
  if (moment != ShowMoment::KeyWait && moment != ShowMoment::End) return;
  // After a failed write the file is no record of the run; nothing more goes in.
  if (!writeError_.empty()) return;
  std::string text = FormatSnapshot(screen, ++count_, moment, exitCode);
  // Each snapshot goes out at once, so that the file is whole however the run ends.
  switch (WriteOut(text)) {
    case Outcome::kWritten:
      return;
    case Outcome::kFailed:
      writeError_ = "cannot write the screens file '" + path_ + "': " + std::strerror(errno);
      break;
    case Outcome::kStopped:
      writeError_ = "the run was ended while the screens file's reader took no more";
      break;
  }
  throw RunEnd{exit_codes::kCannotWrite, "", ""};
}

}  // namespace kestrobel
