// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "base/child_leash.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kestrobel {
namespace {

/// What the program tells the leash of a child; its pidfd comes with it.
struct Message {
  pid_t pid;
  std::int64_t deadline;  // CLOCK_MONOTONIC, in nanoseconds
  std::int64_t grace;     // after the program's end, in nanoseconds
};

// Children are run one at a time; the leash forgets each one that ends.
constexpr int kMaxHeld = 256;

std::int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

/// The leash itself, on the socket `program`: it only bookkeeps while the
/// program lives, and kills what is left once the program has gone. It
/// allocates nothing, being a fork of a program that may have had threads.
[[noreturn]] void Leash(int program) {
  struct Held {
    pid_t pid;
    int pidfd;
    std::int64_t deadline;
    std::int64_t grace;
  };
  // When a child is killed, once the program ended at `ended`.
  auto Limit = [](const Held& child, std::int64_t ended) {
    return std::min(child.deadline, ended + child.grace);
  };
  Held held[kMaxHeld];
  pollfd fds[kMaxHeld + 1];
  int count = 0;
  bool orphaned = false;
  std::int64_t ended = 0;  // when the program ended
  for (;;) {
    if (orphaned && count == 0) _exit(0);
    int timeout = -1;
    if (orphaned) {
      std::int64_t next = std::numeric_limits<std::int64_t>::max();
      for (int i = 0; i < count; ++i) next = std::min(next, Limit(held[i], ended));
      const std::int64_t wait = next - Now();
      timeout =
          wait <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(wait / 1'000'000 + 1, 1000));
    }
    fds[0] = {orphaned ? -1 : program, POLLIN, 0};
    for (int i = 0; i < count; ++i) fds[i + 1] = {held[i].pidfd, POLLIN, 0};
    const int ready = poll(fds, static_cast<nfds_t>(count + 1), timeout);
    if (ready < 0 && errno != EINTR) _exit(1);
    // A pidfd is readable once its child has ended.
    for (int i = count; ready > 0 && i-- > 0;) {
      if (fds[i + 1].revents == 0) continue;
      ::close(held[i].pidfd);
      held[i] = held[--count];
    }
    if (ready > 0 && fds[0].revents != 0) {
      Message message{};
      iovec part = {&message, sizeof message};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
      msghdr header{};
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(program, &header, MSG_CMSG_CLOEXEC);
      int pidfd = -1;
      if (n > 0) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            std::memcpy(&pidfd, CMSG_DATA(c), sizeof pidfd);
          }
        }
      }
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        // The program has ended: from now on its children have only their grace.
        orphaned = true;
        ended = Now();
        ::close(program);
      } else if (n == static_cast<ssize_t>(sizeof message) && pidfd >= 0 && count < kMaxHeld) {
        held[count++] = {message.pid, pidfd, message.deadline, message.grace};
      } else if (pidfd >= 0) {
        ::close(pidfd);
      }
    }
    if (!orphaned) continue;
    const std::int64_t now = Now();
    for (int i = count; i-- > 0;) {
      if (now < Limit(held[i], ended)) continue;
      // Its pid and group are its own while it has not been collected, which
      // its pidfd tells.
      const int pidfd = held[i].pidfd;
      if (syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0) kill(-held[i].pid, SIGKILL);
      syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      ::close(held[i].pidfd);
      held[i] = held[--count];
    }
  }
}

struct LeashState {
  pid_t owner = 0;  // the process the leash watches; a fork of it has none
  pid_t leash = -1;
  int socket = -1;
};

LeashState& State() {
  static LeashState state;
  return state;
}

bool StartLeash(LeashState& state) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    // No signal meant for the program or its terminal ends this, and it
    // holds nothing of the program (a drive's lock, the export keeper's pipe).
    setsid();
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_IGN);
    if (dup2(ends[1], 3) < 0) _exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null >= 0; ++fd) dup2(null, fd);
    close_range(4, ~0U, 0);
    // Until now it held what the program holds (a drive's lock among them):
    // the program goes on only once it has let go.
    const char ready = 1;
    if (::write(3, &ready, 1) != 1) _exit(1);
    Leash(3);
  }
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return false;
  }
  char ready = 0;
  ssize_t got;
  while ((got = ::read(ends[0], &ready, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) {
    ::close(ends[0]);
    waitpid(pid, nullptr, 0);
    return false;
  }
  state = {getpid(), pid, ends[0]};
  return true;
}

bool Send(int socket, int pidfd, Message message) {
  iovec part = {&message, sizeof message};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&header);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &pidfd, sizeof pidfd);
  ssize_t n;
  while ((n = sendmsg(socket, &header, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof message);
}

}  // namespace

void LeashChild(pid_t pid, int pidfd, std::chrono::steady_clock::time_point deadline,
                std::chrono::milliseconds grace) {
  if (pidfd < 0) return;
  // steady_clock is CLOCK_MONOTONIC, which every process shares.
  const Message message = {
      pid,
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count(),
      std::chrono::nanoseconds(grace).count()};
  LeashState& state = State();
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A fork (the export's keeper) does not hold its parent's socket.
    if (state.owner != getpid() && !StartLeash(state)) return;
    if (Send(state.socket, pidfd, message)) return;
    // The leash has gone (killed): another one takes over.
    ::close(state.socket);
    waitpid(state.leash, nullptr, WNOHANG);
    state = {};
  }
}

}  // namespace kestrobel
