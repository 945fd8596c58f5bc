// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <vector>

#include "console/display.h"

namespace kestrobel::test {

/// Records every screen the console shows, for tests to look at.
class MemoryDisplay : public Display {
 public:
  struct Shown {
    Screen screen;
    ShowMoment moment;
    int exitCode;
  };
  void Show(const Screen& screen, ShowMoment moment, int exitCode) override {
    shown.push_back({screen, moment, exitCode});
  }
  void Bell() override { ++bells; }
  void Sleep(unsigned ms) override { slept += ms; }

  /// The screens shown while waiting for a key, in order.
  std::vector<Screen> KeyWaits() const {
    std::vector<Screen> waits;
    for (const auto& s : shown) {
      if (s.moment == ShowMoment::KeyWait) waits.push_back(s.screen);
    }
    return waits;
  }

  std::vector<Shown> shown;
  int bells = 0;
  unsigned long long slept = 0;
};

}  // namespace kestrobel::test
