// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "dos/program_starter.h"

namespace kestrobel::test {

/// Records every start; chosen starts fail with a chosen error, the others go
/// to an inner starter (when there is one) and count as started.
class RecordingStarter : public ProgramStarter {
 public:
  struct Record {
    std::string path;
    std::string tail;
  };

  explicit RecordingStarter(ProgramStarter* inner = nullptr) : inner_(inner) {}

  /// Every start whose path contains `pathPart` (any letter case) fails with `error`.
  void Fail(std::string pathPart, int error) { failures_.push_back({Lower(pathPart), error}); }
  /// The start whose number (from 1) is `n` fails with `error`, whatever its path.
  void FailStart(int n, int error) { failedStarts_.push_back({n, error}); }
  /// Runs `action` before the start whose number (from 1) is `n`.
  void Before(int n, std::function<void()> action) { before_.push_back({n, std::move(action)}); }
  /// Called after every start with its record and its result.
  std::function<void(const Record&, int)> afterEach;

  int Start(std::string_view path, std::string_view tail) override {
    starts.push_back({std::string(path), std::string(tail)});
    for (auto& [n, action] : before_) {
      if (n == static_cast<int>(starts.size())) action();
    }
    int result = Result(path, tail);
    if (afterEach) afterEach(starts.back(), result);
    return result;
  }

  std::vector<Record> starts;

 private:
  static std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  }
  int Result(std::string_view path, std::string_view tail) {
    for (const auto& [n, error] : failedStarts_) {
      if (n == static_cast<int>(starts.size())) return error;
    }
    std::string lower = Lower(std::string(path));
    for (const auto& [part, error] : failures_) {
      if (lower.find(part) != std::string::npos) return error;
    }
    return inner_ ? inner_->Start(path, tail) : 0;
  }

  ProgramStarter* inner_;
  std::vector<std::pair<std::string, int>> failures_;
  std::vector<std::pair<int, int>> failedStarts_;
  std::vector<std::pair<int, std::function<void()>>> before_;
};

}  // namespace kestrobel::test
