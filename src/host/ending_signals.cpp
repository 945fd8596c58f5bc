// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/ending_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/run_program.h"

namespace kestrobel {
namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGXFSZ};

volatile sig_atomic_t gPending = 0;
volatile sig_atomic_t gDeferred = 0;
int gPipe[2] = {-1, -1};

void OnSignal(int signal) {
  if (!gDeferred) {
    // Nothing is under way yet that would need putting back, and a blocking
    // open (a screens FIFO) would not notice a note.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  int saved = errno;
  if (gPending == 0) gPending = signal;
  if (gPipe[1] >= 0) {
    char byte = 1;
    // The pipe is non-blocking, so a full one cannot hang the handler; the bytes already in it
    // keep WakeFd() readable.
    ssize_t ignored = ::write(gPipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

namespace ending_signals {

void Install() {
  if (gPipe[0] >= 0) return;
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) gPipe[0] = gPipe[1] = -1;
  for (int signal : kSignals) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  // A helper the run waits for when a signal comes is given its grace, then
  // killed: its failure ends the run as the signal does.
  StopProgramsWhenReadable(gPipe[0]);
}

void Defer() {
  gDeferred = 1;
}

int Pending() {
  return gPending;
}

int WakeFd() {
  return gPipe[0];
}

void IgnoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

void RaiseAgain(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // Reached only if the raise did not end the process; SIGTERM (15) gives 143.
  std::_Exit(128 + signal);
}

}  // namespace ending_signals

int EndingSignalKeyboard::ReadKey() {
  if (ending_signals::Pending() != 0) return kKeyEndingSignal;
  int key = inner_->ReadKey();
  // A signal that came during the wait wins over the key just read, which is dropped.
  if (ending_signals::Pending() != 0) return kKeyEndingSignal;
  return key;
}

}  // namespace kestrobel
