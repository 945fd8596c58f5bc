// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "console/run_end_policy.h"

#include <signal.h>

#include <cstdio>

#include "console/control_codes.h"
#include "console/run_end.h"

namespace kestrobel {

void RunEndPolicy::CheckBreak() {
  if (int signal = keyboard_.EndingSignal()) ActOnSignal(signal);
  if (keyboard_.BreakPending()) ActOnBreak();
}

// The run ends as the signal would have ended it, but in order: everything
// on the way out is undone and given back first.
void RunEndPolicy::ActOnSignal(int signal, const std::string& message) {
  display_.Show(screen_.screen(), ShowMoment::End, 128 + signal);
  RunEnd end{128 + signal, "", message};
  end.signal = signal;
  throw end;
}

void RunEndPolicy::ActOnBreak() {
  keyboard_.DiscardTypeAhead();
  for (std::uint8_t c : {std::uint8_t{'^'}, std::uint8_t{'C'}, kCr, kLf}) screen_.Put(c);
  display_.Show(screen_.screen(), ShowMoment::End, 255);
  throw RunEnd{255, "", ""};
}

void RunEndPolicy::EndRun(int code) {
  display_.Show(screen_.screen(), ShowMoment::End, code);
  throw RunEnd{code, "", ""};
}

void RunEndPolicy::StopOnIoError(int n, std::uint32_t location) {
  // A write that failed because a signal came (SIGXFSZ at `ulimit -f`) ends
  // the run as that signal does, with what the procedure did undone.
  if (int signal = keyboard_.EndingSignal()) ActOnSignal(signal);
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", n,
                static_cast<unsigned>(location >> 16), static_cast<unsigned>(location & 0xFFFF));
  display_.Show(screen_.screen(), ShowMoment::End, n);
  throw RunEnd{n, line, ""};
}

// Ctrl-Break and the end of a key script are acted on here so that every
// reader ends the run alike.
int RunEndPolicy::NextKey() {
  CheckBreak();
  const int key = keyboard_.ReadKey();
  if (key == kKeyEndingSignal) {
    if (int signal = keyboard_.EndingSignal()) ActOnSignal(signal);
  }
  if (key == kKeyCtrlBreak) ActOnBreak();
  // A terminal that closes hangs up: the run ends as at SIGHUP, which the
  // terminal sends too, only perhaps later.
  if (key == kKeyTerminalClosed) ActOnSignal(SIGHUP, "kestrobel: the terminal was closed\n");
  if (key == kKeyNoneLeft) {
    display_.Show(screen_.screen(), ShowMoment::End, 250);
    throw RunEnd{250, "", "kestrobel: no keys left\n"};
  }
  return key;
}

}  // namespace kestrobel
