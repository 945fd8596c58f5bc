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
std::atomic<bool> gResized{false};

// SIGHUP, SIGINT and SIGTERM end the run in order (host/ending_signals.h),
// the terminal given back on the way out; these end it at once.
constexpr int kEndingSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void RestoreNow() {
  int fd = gFd;
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, gRestoreText, static_cast<std::size_t>(gRestoreLength));
  (void)ignored;
  ::tcsetattr(fd, TCSAFLUSH, &gOriginal);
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
}

Terminal::~Terminal() {
  gFd = -1;
  for (int signal : kEndingSignals) ::signal(signal, SIG_DFL);
  ::signal(SIGWINCH, SIG_DFL);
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
    mode.c_lflag &= ~(ISIG | IEXTEN);
    mode.c_iflag &= ~(IXON | BRKINT);
  }
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  ::tcsetattr(fd_, TCSANOW, &mode);
}

void Terminal::SetRestoreText(const std::string& text) {
  gRestoreLength = 0;
  std::size_t length = std::min(text.size(), kRestoreTextSize);
  std::memcpy(gRestoreText, text.data(), length);
  gRestoreLength = static_cast<sig_atomic_t>(length);
}

bool Terminal::TakeResize() {
  return gResized.exchange(false);
}

}  // namespace kestrobel
