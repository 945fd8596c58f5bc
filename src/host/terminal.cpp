// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace kestrobel {
namespace {

// What the signal handler needs, kept where it may read it safely.
constexpr std::size_t kRestoreTextSize = 256;
volatile sig_atomic_t gFd = -1;
termios gOriginal;
char gRestoreText[kRestoreTextSize];
volatile sig_atomic_t gRestoreLength = 0;
char gEndText[kRestoreTextSize];
volatile sig_atomic_t gEndLength = 0;
char gResumeText[kRestoreTextSize];
volatile sig_atomic_t gResumeLength = 0;
std::atomic<bool> gResized{false};
std::atomic<bool> gResumed{false};

// SIGHUP, SIGINT and SIGTERM end the run in order (host/ending_signals.h),
// the terminal given back on the way out; these end it at once.
constexpr int kEndingSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void WriteAll(int fd, const char* text, sig_atomic_t length) {
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(length)) {
    ssize_t n = ::write(fd, text + done, static_cast<std::size_t>(length) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void RestoreNow() {
  int fd = gFd;
  if (fd < 0) return;
  WriteAll(fd, gRestoreText, gRestoreLength);
  WriteAll(fd, gEndText, gEndLength);
  ::tcsetattr(fd, TCSAFLUSH, &gOriginal);
}

void Install(int signal, void (*handler)(int));

// Ctrl-Z or a stop from outside: the terminal is given back as it was found
// while the program is stopped, and at the return (fg) the program's own mode
// is set again, exactly as it was, and the screen drawn anew.
void OnStop(int signal) {
  int saved = errno;
  int fd = gFd;
  termios mode{};
  const bool ours = fd >= 0 && ::tcgetattr(fd, &mode) == 0;
  if (ours) {
    WriteAll(fd, gRestoreText, gRestoreLength);
    ::tcsetattr(fd, TCSADRAIN, &gOriginal);
  }
  ::signal(signal, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(signal);
  // Continued.
  Install(signal, OnStop);
  if (ours && gFd == fd) {
    ::tcsetattr(fd, TCSADRAIN, &mode);
    WriteAll(fd, gResumeText, gResumeLength);
  }
  gResumed = true;
  gResized = true;
  errno = saved;
}

// Puts the terminal back, then lets the signal do what it would have done.
void OnEndingSignal(int signal) {
  int saved = errno;
  RestoreNow();
  gFd = -1;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  errno = saved;
}

void OnResize(int) {
  gResized = true;
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

std::unique_ptr<Terminal> Terminal::Open(std::string& error) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios original{};
  if (fd < 0 || ::tcgetattr(fd, &original) != 0) {
    error = std::string("no terminal: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd, "r+");
  if (stream == nullptr) {
    error = std::string("cannot use the terminal: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Terminal>(new Terminal(fd, stream, original));
}

Terminal::Terminal(int fd, std::FILE* stream, const termios& original)
    : fd_(fd), stream_(stream), original_(original) {
  gOriginal = original;
  gRestoreLength = 0;
  gFd = fd;
  // Installed before the screen library starts, which then leaves them alone.
  for (int signal : kEndingSignals) Install(signal, OnEndingSignal);
  Install(SIGWINCH, OnResize);
  Install(SIGTSTP, OnStop);
}

Terminal::~Terminal() {
  gFd = -1;
  for (int signal : kEndingSignals) ::signal(signal, SIG_DFL);
  ::signal(SIGWINCH, SIG_DFL);
  ::signal(SIGTSTP, SIG_DFL);
  ::tcsetattr(fd_, TCSAFLUSH, &original_);
  std::fclose(stream_);
}

// Starts from the mode as it stands, so that what the screen library set up
// for its output stays.
void Terminal::TakeKeys(bool keysFromHere) {
  termios mode{};
  if (::tcgetattr(fd_, &mode) != 0) mode = original_;
  mode.c_lflag &= ~(ICANON | ECHO | ECHONL);
  mode.c_iflag &= ~(ICRNL | INLCR | IGNCR | ISTRIP);
  if (keysFromHere) {
    // Ctrl-C (Ctrl-Break), Ctrl-\, Ctrl-S and Ctrl-Q arrive as bytes; only
    // the suspend key still acts, as in any full-screen program.
    mode.c_cc[VINTR] = _POSIX_VDISABLE;
    mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    mode.c_lflag &= ~IEXTEN;
    mode.c_iflag &= ~(IXON | BRKINT);
  }
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  ::tcsetattr(fd_, TCSANOW, &mode);
}

namespace {

void Keep(const std::string& text, char* slot, volatile sig_atomic_t& length) {
  length = 0;
  std::size_t size = std::min(text.size(), kRestoreTextSize);
  std::memcpy(slot, text.data(), size);
  length = static_cast<sig_atomic_t>(size);
}

}  // namespace

void Terminal::SetRestoreText(const std::string& text, const std::string& endText,
                              const std::string& resumeText) {
  Keep(text, gRestoreText, gRestoreLength);
  Keep(endText, gEndText, gEndLength);
  Keep(resumeText, gResumeText, gResumeLength);
}

bool Terminal::TakeResize() {
  return gResized.exchange(false);
}

bool Terminal::TakeResume() {
  return gResumed.exchange(false);
}

}  // namespace kestrobel
