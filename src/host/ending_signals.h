// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <memory>

#include "console/keyboard.h"

namespace kestrobel {

/// SIGHUP, SIGINT, SIGTERM and SIGXFSZ (a write met the limit of `ulimit -f`
/// and failed) end the run in order rather than at once: the handler only
/// notes the signal and wakes the keyboard; the next keyboard read or
/// Ctrl-Break check (or failed file operation) turns it into a RunEnd
/// carrying the signal, so that what a procedure changed is undone and the
/// terminal given back before `main` raises the signal again with its
/// default action.
namespace ending_signals {

/// Installs the handlers (once; later calls change nothing). Until Defer()
/// a signal ends the program at once, by its default action. A helper the
/// run is waiting for when a signal is noted is stopped (see
/// StopProgramsWhenReadable), so that the run can end.
void Install();
/// From now on a signal is only noted, for the run to end in order.
void Defer();
/// The first signal noted, 0 while none has come.
int Pending();
/// A descriptor that becomes readable once a signal is noted, for a
/// keyboard's wait.
int WakeFd();
/// From now on a write to a pipe whose reader has gone fails (EPIPE) rather
/// than killing the program, so that the writer can end the run in order.
/// Programs that the run starts get the default action back.
void IgnoreBrokenPipes();
/// Ends the process by `signal` with its default action.
[[noreturn]] void RaiseAgain(int signal);

}  // namespace ending_signals

/// A keyboard that also reports the noted ending signal.
class EndingSignalKeyboard : public Keyboard {
 public:
  explicit EndingSignalKeyboard(std::unique_ptr<Keyboard> inner) : inner_(std::move(inner)) {}
  int ReadKey() override;
  bool BreakPending() override { return inner_->BreakPending(); }
  void DiscardTypeAhead() override { inner_->DiscardTypeAhead(); }
  int EndingSignal() override { return ending_signals::Pending(); }

 private:
  std::unique_ptr<Keyboard> inner_;
};

}  // namespace kestrobel
