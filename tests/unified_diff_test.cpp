// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/unified_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrobel::test {
namespace {

/// The lines of `text`, '\n' ending each; a last line without one is not ended.
std::vector<DiffLine> Lines(const std::string& text) {
  std::vector<DiffLine> lines;
  std::size_t start = 0;
  // The bound is checked before each search, so a final '\n' adds no empty line: for "a\n" start
  // becomes 2, the size, after one ended line. An empty text gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back({text.substr(start), false});
      break;
    }
    lines.push_back({text.substr(start, end - start), true});
    start = end + 1;
  }
  return lines;
}

// Both ends are included, and a pair in replaced puts its text in place of the number it names:
// Numbers(1, 5, {{3, "three"}}) gives "1\n2\nthree\n4\n5\n". If two pairs name the same number,
// the later one wins.
std::string Numbers(int from, int to,
                    const std::vector<std::pair<int, std::string>>& replaced = {}) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    std::string line = std::to_string(i);
    for (const auto& [at, with] : replaced) {
      if (at == i) line = with;
    }
    text += line + "\n";
  }
  return text;
}

const std::string kHead = "--- old\n+++ new\n";

TEST(UnifiedDiff, Table) {
  struct Case {
    const char* what;
    std::string before, after;
    std::string diff;  // without the two label lines; "" for no difference
    int context = 3;
  };
  const Case cases[] = {
      {"equal texts", "a\nb\n", "a\nb\n", ""},
      {"two empty texts", "", "", ""},
      {"one line replaced", "a\nb\nc\n", "a\nB\nc\n", "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"a line end added to the last line", "a\nb", "a\nb\n",
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"a line end taken from the last line", "a\n", "a",
       "@@ -1 +1 @@\n-a\n+a\n\\ No newline at end of file\n"},
      {"both last lines unended and equal", "a\nb", "A\nb",
       "@@ -1,2 +1,2 @@\n-a\n+A\n b\n\\ No newline at end of file\n"},
      {"from nothing", "", "q\nr\n", "@@ -0,0 +1,2 @@\n+q\n+r\n"},
      {"to nothing", "q\n", "", "@@ -1 +0,0 @@\n-q\n"},
      {"lines added at the end", "a\nb\n", "a\nb\nc\n", "@@ -1,2 +1,3 @@\n a\n b\n+c\n"},
      {"lines added in front", "a\nb\n", "x\na\nb\n", "@@ -1,2 +1,3 @@\n+x\n a\n b\n"},
      {"one taken in front, one put at the end", "a\nb\nc\nd\n", "b\nc\nd\ne\n",
       "@@ -1,4 +1,4 @@\n-a\n b\n c\n d\n+e\n"},
      {"two lines swapped", "x\ny\n", "y\nx\n", "@@ -1,2 +1,2 @@\n-x\n y\n+x\n"},
      {"changes far apart give two hunks", Numbers(1, 20), Numbers(1, 20, {{5, "five"}, {16, "s"}}),
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"
       "@@ -13,7 +13,7 @@\n 13\n 14\n 15\n-16\n+s\n 17\n 18\n 19\n"},
      {"six kept lines between changes join their hunks", Numbers(1, 20),
       Numbers(1, 20, {{5, "five"}, {12, "twelve"}}),
       "@@ -2,14 +2,14 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n 9\n 10\n 11\n-12\n+twelve\n 13\n"
       " 14\n 15\n"},
      {"seven kept lines keep them apart", Numbers(1, 20), Numbers(1, 20, {{5, "5x"}, {13, "13x"}}),
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+5x\n 6\n 7\n 8\n"
       "@@ -10,7 +10,7 @@\n 10\n 11\n 12\n-13\n+13x\n 14\n 15\n 16\n"},
      {"no context", Numbers(1, 5), Numbers(1, 5, {{3, "three"}}), "@@ -3 +3 @@\n-3\n+three\n", 0},
      {"a line inserted with no context starts after the line before", "a\nb\n", "a\nx\nb\n",
       "@@ -1,0 +2 @@\n+x\n", 0},
      {"blank lines are lines", "a\n\nb\n", "a\nb\n", "@@ -1,3 +1,2 @@\n a\n-\n b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected = c.diff.empty() ? "" : kHead + c.diff;
    EXPECT_EQ(UnifiedDiff(Lines(c.before), Lines(c.after), "old", "new", c.context), expected);
  }
}

/// Applies a unified diff to `before`; the lines it gives, or nothing when
/// the diff does not fit.
std::optional<std::vector<DiffLine>> Apply(const std::vector<DiffLine>& before,
                                           const std::string& diff) {
  std::vector<DiffLine> lines = Lines(diff);
  std::vector<DiffLine> result;
  std::size_t at = 0;  // the next line of `before` not yet taken
  // Starts past the two label lines. An empty diff skips the loop, and the copy at the end gives
  // the old text back.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i].text;
    if (line.rfind("@@ -", 0) == 0) {
      std::size_t start = std::stoul(line.substr(4));
      // The comma counts only if it stands before the blank that ends the old range. In "@@ -1
      // +0,0 @@" it belongs to the new range, so the old count is 1.
      std::size_t count =
          line.find(',') < line.find(' ', 4) ? std::stoul(line.substr(line.find(',') + 1)) : 1;
      // With a count of 0 the start names the line before the gap, which is already the index of
      // the next line: "-1,0" gives 1, and so does "-2,7". A start of 0 with another count wraps
      // to a huge value, which the next check turns down.
      std::size_t first = count == 0 ? start : start - 1;
      if (first < at || first > before.size()) return std::nullopt;
      while (at < first) result.push_back(before[at++]);
      continue;
    }
    // The note about the line end follows the line it speaks of, so it is looked up before this
    // line is compared or copied.
    bool unended = i + 1 < lines.size() && lines[i + 1].text == "\\ No newline at end of file";
    DiffLine text{line.substr(1), !unended};
    if (line[0] == ' ' || line[0] == '-') {
      if (at >= before.size() || !(before[at] == text)) return std::nullopt;
      ++at;
    }
    if (line[0] == ' ' || line[0] == '+') result.push_back(text);
    if (unended) ++i;
  }
  while (at < before.size()) result.push_back(before[at++]);
  return result;
}

/// The length of a longest common subsequence, the plain quadratic way.
std::size_t LongestCommon(const std::vector<DiffLine>& a, const std::vector<DiffLine>& b) {
  // Cell (i, j) holds the answer for the first i lines of a and the first j of b. Row 0 and column
  // 0 stay zero, for an empty side.
  std::vector<std::vector<std::size_t>> table(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1
                                         : std::max(table[i - 1][j], table[i][j - 1]);
    }
  }
  return table[a.size()][b.size()];
}

/// The '-' and '+' lines of a diff, its two label lines not counted.
std::size_t ChangedLines(const std::string& diff) {
  std::size_t changed = 0;
  std::vector<DiffLine> lines = Lines(diff);
  // Starting at 2 matters: "--- old" and "+++ new" begin with the very signs that are counted.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (!lines[i].text.empty() && (lines[i].text[0] == '-' || lines[i].text[0] == '+')) ++changed;
  }
  return changed;
}

TEST(UnifiedDiff, IsAShortestEditThatGivesBackTheNewText) {
  // Texts from a small alphabet make many equal lines in odd places.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    // The fixed seed gives the same texts in each run. The upper bits are used because the low
    // ones of such a generator repeat after a short time.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<DiffLine> a, b;
    for (int n = static_cast<int>(next() % 30); n > 0; --n)
      a.push_back({std::string(1, 'a' + next() % 4)});
    for (int n = static_cast<int>(next() % 30); n > 0; --n)
      b.push_back({std::string(1, 'a' + next() % 4)});
    if (!a.empty() && next() % 3 == 0) a.back().ended = false;
    if (!b.empty() && next() % 3 == 0) b.back().ended = false;
    SCOPED_TRACE(round);
    std::string diff = UnifiedDiff(a, b, "old", "new", static_cast<int>(next() % 4));
    if (a == b) {
      EXPECT_EQ(diff, "");
      continue;
    }
    auto applied = Apply(a, diff);
    ASSERT_TRUE(applied.has_value()) << diff;
    EXPECT_EQ(*applied, b) << diff;
    // Each line outside a longest common subsequence is taken out or put in once: sizes 7 and 6
    // with 4 lines in common give 7 + 6 - 8 = 5 changed lines.
    EXPECT_EQ(ChangedLines(diff), a.size() + b.size() - 2 * LongestCommon(a, b)) << diff;
  }
}

TEST(UnifiedDiff, TakesAShortestEdit) {
  // The classic example: no edit of fewer than five lines turns one into the other.
  std::string diff =
      UnifiedDiff(Lines("a\nb\nc\na\nb\nb\na\n"), Lines("c\nb\na\nb\na\nc\n"), "old", "new");
  EXPECT_EQ(ChangedLines(diff), 5u) << diff;
  // Only the start is compared, since more than one edit of five lines exists.
  EXPECT_EQ(diff.rfind(kHead + "@@ -1,7 +1,6 @@\n", 0), 0u) << diff;
}

TEST(UnifiedDiff, TextsTooUnlikeAreReplacedWhole) {
  // More differences than the search takes on: every line differs.
  std::vector<DiffLine> a, b;
  for (int i = 0; i < 3000; ++i) {
    a.push_back({"a" + std::to_string(i)});
    b.push_back({"b" + std::to_string(i)});
  }
  a.insert(a.begin(), {"same"});
  b.insert(b.begin(), {"same"});
  std::string diff = UnifiedDiff(a, b, "old", "new");
  // The shared first line stays as context, which makes 3001 lines on each side. With a1 straight
  // after a0, the old lines come together and not in turn with the new ones.
  EXPECT_EQ(diff.rfind(kHead + "@@ -1,3001 +1,3001 @@\n same\n-a0\n-a1\n", 0), 0u)
      << diff.substr(0, 200);
  auto applied = Apply(a, diff);
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(*applied, b);
}

}  // namespace
}  // namespace kestrobel::test
