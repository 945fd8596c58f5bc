// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/unified_diff.h"

#include <algorithm>
#include <cstddef>

namespace kestrobel {
namespace {

enum class Op { kKeep, kDelete, kInsert };

/// One step of the edit: a kept line is at `a` before and `b` after.
struct Step {
  Op op;
  std::size_t a;  // the line before (kKeep, kDelete)
  std::size_t b;  // the line after (kKeep, kInsert)
};

// Beyond this many differences the search for a shortest edit keeps too much
// in memory; such texts are simply replaced as a whole.
constexpr long kMaxEdits = 2000;

/// The shortest edit from a[aFrom, aTo) to b[bFrom, bTo), Myers' greedy
/// search with the frontier of every round kept for the way back. False when
/// it needs more than kMaxEdits.
bool ShortestEdit(const std::vector<DiffLine>& a, std::size_t aFrom, std::size_t aTo,
                  const std::vector<DiffLine>& b, std::size_t bFrom, std::size_t bTo,
                  std::vector<Step>& steps) {
  const long n = static_cast<long>(aTo - aFrom), m = static_cast<long>(bTo - bFrom);
  const auto same = [&](long x, long y) { return a[aFrom + x] == b[bFrom + y]; };
  // rounds[d][k + d]: the furthest x on diagonal k (x - y) with d differences.
  std::vector<std::vector<long>> rounds;
  long found = -1;
  for (long d = 0; d <= std::min(n + m, kMaxEdits) && found < 0; ++d) {
    std::vector<long> frontier(static_cast<std::size_t>(2 * d + 1));
    for (long k = -d; k <= d; k += 2) {
      long x;
      if (d == 0) {
        x = 0;
      } else {
        const std::vector<long>& last = rounds.back();
        const auto at = [&](long diagonal) { return last[diagonal + d - 1]; };
        x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
      }
      long y = x - k;
      while (x < n && y < m && same(x, y)) ++x, ++y;
      frontier[k + d] = x;
      if (x >= n && y >= m) found = d;
    }
    rounds.push_back(std::move(frontier));
  }
  if (found < 0) return false;

  std::vector<Step> reversed;
  long x = n, y = m;
  for (long d = found; d > 0; --d) {
    const std::vector<long>& last = rounds[d - 1];
    const auto at = [&](long diagonal) { return last[diagonal + d - 1]; };
    long k = x - y;
    bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
    long previousK = down ? k + 1 : k - 1;
    long previousX = at(previousK);
    long previousY = previousX - previousK;
    long snakeStart = down ? previousX : previousX + 1;
    while (x > snakeStart) {
      --x, --y;
      reversed.push_back({Op::kKeep, aFrom + x, bFrom + y});
    }
    if (down) {
      reversed.push_back({Op::kInsert, 0, bFrom + previousY});
    } else {
      reversed.push_back({Op::kDelete, aFrom + previousX, 0});
    }
    x = previousX, y = previousY;
  }
  while (x > 0) {
    --x, --y;
    reversed.push_back({Op::kKeep, aFrom + x, bFrom + y});
  }
  steps.insert(steps.end(), reversed.rbegin(), reversed.rend());
  return true;
}

std::vector<Step> Edit(const std::vector<DiffLine>& a, const std::vector<DiffLine>& b) {
  // What both begin and end with needs no search.
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<Step> steps;
  for (std::size_t i = 0; i < prefix; ++i) steps.push_back({Op::kKeep, i, i});
  const std::size_t aTo = a.size() - suffix, bTo = b.size() - suffix;
  if (!ShortestEdit(a, prefix, aTo, b, prefix, bTo, steps)) {
    for (std::size_t i = prefix; i < aTo; ++i) steps.push_back({Op::kDelete, i, 0});
    for (std::size_t i = prefix; i < bTo; ++i) steps.push_back({Op::kInsert, 0, i});
  }
  for (std::size_t i = 0; i < suffix; ++i) steps.push_back({Op::kKeep, aTo + i, bTo + i});
  return steps;
}

/// "start,count" of a hunk's range; a single line is its number alone, and an
/// empty range starts at the line before it.
std::string Range(std::size_t first, std::size_t count) {
  if (count == 1) return std::to_string(first + 1);
  return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

void AddLine(std::string& out, char mark, const DiffLine& line) {
  out += mark;
  out += line.text;
  out += '\n';
  if (!line.ended) out += "\\ No newline at end of file\n";
}

}  // namespace

std::string UnifiedDiff(const std::vector<DiffLine>& before, const std::vector<DiffLine>& after,
                        const std::string& beforeLabel, const std::string& afterLabel,
                        int context) {
  const std::vector<Step> steps = Edit(before, after);
  const std::size_t around = static_cast<std::size_t>(std::max(context, 0));
  std::string out;
  std::size_t i = 0;
  while (i < steps.size()) {
    // The next change, and the kept lines before it that the hunk shows.
    while (i < steps.size() && steps[i].op == Op::kKeep) ++i;
    if (i == steps.size()) break;
    std::size_t start = i - std::min(i, around);
    // The hunk takes in the next change while the kept lines between them are
    // few enough for the two contexts to meet.
    std::size_t end = i;
    while (true) {
      while (end < steps.size() && steps[end].op != Op::kKeep) ++end;
      std::size_t next = end;
      while (next < steps.size() && steps[next].op == Op::kKeep) ++next;
      if (next == steps.size() || next - end > 2 * around) break;
      end = next;
    }
    end = std::min(steps.size(), end + around);

    std::size_t aFirst = before.size(), bFirst = after.size(), aCount = 0, bCount = 0;
    bool aSet = false, bSet = false;
    for (std::size_t s = start; s < end; ++s) {
      if (steps[s].op != Op::kInsert) {
        if (!aSet) aFirst = steps[s].a, aSet = true;
        ++aCount;
      }
      if (steps[s].op != Op::kDelete) {
        if (!bSet) bFirst = steps[s].b, bSet = true;
        ++bCount;
      }
    }
    // An empty side starts where the other side's lines sit in it.
    if (!aSet) {
      aFirst = 0;
      for (std::size_t s = 0; s < start; ++s) aFirst += steps[s].op != Op::kInsert;
    }
    if (!bSet) {
      bFirst = 0;
      for (std::size_t s = 0; s < start; ++s) bFirst += steps[s].op != Op::kDelete;
    }
    if (out.empty()) out = "--- " + beforeLabel + "\n+++ " + afterLabel + "\n";
    out += "@@ -" + Range(aFirst, aCount) + " +" + Range(bFirst, bCount) + " @@\n";
    for (std::size_t s = start; s < end; ++s) {
      const Step& step = steps[s];
      if (step.op == Op::kKeep) AddLine(out, ' ', before[step.a]);
      if (step.op == Op::kDelete) AddLine(out, '-', before[step.a]);
      if (step.op == Op::kInsert) AddLine(out, '+', after[step.b]);
    }
    i = end;
  }
  return out;
}

}  // namespace kestrobel
