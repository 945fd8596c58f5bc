// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/tty_keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace kestrobel::test {
namespace {

// A pipe stands in for the terminal: what the test writes is what was typed.
class TtyKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void HangUp() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(TtyKeyboardTest, ReadsKeysAsTyped) {
  TtyKeyboard keyboard(fds_[0]);
  Type("a\x1b[Ab\r");
  EXPECT_EQ(keyboard.ReadKey(), 'a');
  EXPECT_EQ(keyboard.ReadKey(), kKeyNoCharacter);
  EXPECT_EQ(keyboard.ReadKey(), 'b');
  EXPECT_EQ(keyboard.ReadKey(), 13);
}

TEST_F(TtyKeyboardTest, LoneEscIsGivenAfterAShortWait) {
  TtyKeyboard keyboard(fds_[0]);
  Type("\x1b");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(keyboard.ReadKey(), 27);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, TtyKeyboard::kEscapeWait);
  EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(TtyKeyboardTest, SequenceArrivingInPiecesIsOneKey) {
  TtyKeyboard keyboard(fds_[0]);
  Type("\x1b[");
  // The first piece is taken in before the rest has come.
  EXPECT_FALSE(keyboard.BreakPending());
  Type("15~z");
  EXPECT_EQ(keyboard.ReadKey(), kKeyNoCharacter);
  EXPECT_EQ(keyboard.ReadKey(), 'z');
}

TEST_F(TtyKeyboardTest, BreakPendingDoesNotWait) {
  TtyKeyboard keyboard(fds_[0]);
  // Nothing typed, and the terminal still there: a look that waited for a
  // key would never come back. Should it wait, the hang-up ends the wait.
  auto look = std::async(std::launch::async, [&keyboard] { return keyboard.BreakPending(); });
  const bool returned = look.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) HangUp();
  EXPECT_TRUE(returned) << "BreakPending waited for a key";
  EXPECT_FALSE(look.get());
  if (!returned) return;
  Type("x");
  EXPECT_FALSE(keyboard.BreakPending());
  // A key seen while looking for a break is kept for the next read.
  EXPECT_EQ(keyboard.ReadKey(), 'x');
}

TEST_F(TtyKeyboardTest, CtrlCComesBeforeTheKeysTypedAhead) {
  TtyKeyboard keyboard(fds_[0]);
  Type(
      "12\x03"
      "3");
  EXPECT_TRUE(keyboard.BreakPending());
  EXPECT_EQ(keyboard.ReadKey(), kKeyCtrlBreak);
  keyboard.DiscardTypeAhead();
  Type("9");
  EXPECT_EQ(keyboard.ReadKey(), '9');
}

TEST_F(TtyKeyboardTest, KeysTypedAtAHiddenScreenAreDroppedButCtrlCCounts) {
  TtyKeyboard keyboard(fds_[0]);
  bool hidden = true;
  keyboard.DropKeysWhile([&hidden] { return hidden; });
  // "1, Enter, 2, Enter" at a screen too small to show: never replayed.
  Type("1\r2\r");
  EXPECT_FALSE(keyboard.Idle(0));
  hidden = false;
  Type("x");
  EXPECT_EQ(keyboard.ReadKey(), 'x');
  hidden = true;
  Type(
      "3\x03"
      "4");
  EXPECT_TRUE(keyboard.Idle(0));
  hidden = false;
  EXPECT_EQ(keyboard.ReadKey(), kKeyCtrlBreak);
  Type("5");
  EXPECT_EQ(keyboard.ReadKey(), '5');
}

TEST_F(TtyKeyboardTest, IdleWaitsNoLongerThanAsked) {
  TtyKeyboard keyboard(fds_[0]);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(keyboard.Idle(30));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(25));
  EXPECT_LT(waited, std::chrono::seconds(2));
  // Without a hidden screen, what came in meanwhile is kept.
  Type("y");
  EXPECT_FALSE(keyboard.Idle(0));
  EXPECT_EQ(keyboard.ReadKey(), 'y');
}

TEST_F(TtyKeyboardTest, TerminalThatGoesAwayEndsTheKeys) {
  TtyKeyboard keyboard(fds_[0]);
  Type("k\x1b");
  HangUp();
  EXPECT_EQ(keyboard.ReadKey(), 'k');
  // The Esc held when the terminal went is still a key.
  EXPECT_EQ(keyboard.ReadKey(), 27);
  EXPECT_EQ(keyboard.ReadKey(), kKeyTerminalClosed);
  EXPECT_FALSE(keyboard.BreakPending());
  EXPECT_EQ(keyboard.ReadKey(), kKeyTerminalClosed);
}

}  // namespace
}  // namespace kestrobel::test
