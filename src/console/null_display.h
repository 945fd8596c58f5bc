// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include "console/display.h"

namespace kestrobel {

/// A display that shows nothing and never waits: for runs whose screens
/// nobody looks at (benchmarks, fuzzing).
class NullDisplay : public Display {
 public:
  void Show(const Screen&, ShowMoment, int) override {}
  void Bell() override {}
  void Sleep(unsigned) override {}
};

}  // namespace kestrobel
