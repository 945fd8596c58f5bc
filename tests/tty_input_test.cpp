// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/tty_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keyboard.h"

namespace kestrobel::test {
namespace {

// Expected for each whole or cut-short escape sequence below, so the tests show that its bytes
// give one key, not which key it was.
constexpr int kNone = kKeyNoCharacter;
constexpr int kBreak = kKeyCtrlBreak;

// Feeds all bytes; with `quiet`, the terminal then stays quiet long enough
// for a timeout.
std::vector<int> Decode(const std::string& bytes, bool quiet = false) {
  TtyInput input;
  std::vector<int> keys;
  // Where char is signed, '\xc3' is negative; the cast hands it over as 195.
  for (char b : bytes) input.Add(static_cast<std::uint8_t>(b), keys);
  if (quiet) input.Timeout(keys);
  return keys;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<int> keys;
};

class TtyInputDecodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TtyInputDecodes, BytesIntoKeys) {
  const DecodeCase& c = GetParam();
  // Decode makes a new decoder on each call, so the second check replays the bytes from the start.
  EXPECT_EQ(Decode(c.bytes), c.keys);
  // Every case is complete: a quiet time afterwards adds nothing.
  EXPECT_EQ(Decode(c.bytes, true), c.keys);
}

// The bytes c3 a9 make U+00E9, which is 130 in code page 437; the euro sign, e2 82 ac, has no
// place there and gives no key. Some literals are split to end a hex escape: unsplit, the b after
// \x03 would be read as one more hex digit.
INSTANTIATE_TEST_SUITE_P(
    Keys, TtyInputDecodes,
    ::testing::Values(
        DecodeCase{"Letters", "aZ5 ~", {'a', 'Z', '5', ' ', '~'}},
        DecodeCase{"CrAndLfAreEnter", "a\rb\n", {'a', 13, 'b', 13}},
        DecodeCase{"DelAndCtrlHAreBackspace", "\x7f\x08", {8, 8}},
        DecodeCase{"ControlKeysKeepTheirCodes", "\t\x1a\x01", {9, 26, 1}},
        DecodeCase{"CtrlCIsCtrlBreak", "a\x03" "b", {'a', kBreak, 'b'}},
        DecodeCase{"CursorKeys", "\x1b[A\x1b[B\x1b[C\x1b[D", {kNone, kNone, kNone, kNone}},
        DecodeCase{"ApplicationCursorAndF1ToF4", "\x1bOA\x1bOP\x1bOS", {kNone, kNone, kNone}},
        DecodeCase{
            "TildeKeysWithParameters", "\x1b[2~\x1b[15~\x1b[24;5~x", {kNone, kNone, kNone, 'x'}},
        DecodeCase{"ModifiedCursorKey", "\x1b[1;5Cq", {kNone, 'q'}},
        DecodeCase{"LinuxConsoleF1", "\x1b[[Az", {kNone, 'z'}},
        DecodeCase{"EscThenALetterIsEscAndTheLetter", "\x1bx", {27, 'x'}},
        DecodeCase{"TwoEscs", "\x1b\x1b[A", {27, kNone}},
        DecodeCase{"CtrlCBreaksOffASequence", "\x1b[1\x03", {kBreak}},
        DecodeCase{"Utf8TwoAndThreeBytes", "\xc3\xa9\xe2\x96\x88\xe2\x8c\x82", {130, 219, 127}},
        DecodeCase{"Utf8BoxDrawingAndBlanks", "\xe2\x95\x90\xc2\xa0", {205, 255}},
        DecodeCase{"Utf8WithoutCp437IsDropped", "a\xe2\x82\xacz\xf0\x9f\x98\x80!", {'a', 'z', '!'}},
        DecodeCase{"StrayContinuationIsDropped",
                   "\x80\xbf"
                   "a",
                   {'a'}},
        DecodeCase{"OverlongFormsAreDropped", "\xc0\xaf\xe0\x80\xafq", {'q'}},
        DecodeCase{"SurrogateIsDropped", "\xed\xa0\x80w", {'w'}},
        DecodeCase{"BrokenCharacterKeepsTheNextByte",
                   "\xc3"
                   "a\xe2\x96"
                   "b",
                   {'a', 'b'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TtyInputTimeout, SettlesWhatIsHeld) {
  // `after` is the whole list of a second run, not just what the timeout adds: for "a\x1b" it
  // repeats the 'a' before the 27.
  struct Case {
    const char* bytes;
    std::vector<int> before;  // the keys before the quiet time
    std::vector<int> after;   // and once it has passed
  };
  for (const Case& c : {
           Case{"\x1b", {}, {27}},  // a lone Esc is the Esc key
           Case{"a\x1b", {'a'}, {'a', 27}}, Case{"\x1b[", {}, {kNone}},  // a sequence cut short
           Case{"\x1b[12", {}, {kNone}}, Case{"\x1bO", {}, {kNone}},
           Case{"b\xe2\x96", {'b'}, {'b'}},  // half a character is dropped
       }) {
    // PrintToString escapes the control bytes, which would otherwise reach the failure message
    // raw.
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(Decode(c.bytes), c.before);
    EXPECT_EQ(Decode(c.bytes, true), c.after);
  }
}

TEST(TtyInputTimeout, PendingOnlyWhileAKeyIsUnfinished) {
  TtyInput input;
  std::vector<int> keys;
  EXPECT_FALSE(input.Pending());
  input.Add(0x1b, keys);
  EXPECT_TRUE(input.Pending());
  input.Add('[', keys);
  EXPECT_TRUE(input.Pending());
  input.Add('A', keys);
  EXPECT_FALSE(input.Pending());
  input.Add(0xc3, keys);
  EXPECT_TRUE(input.Pending());
  // Reset drops the held 0xc3 without giving a key, so the final list has no entry for it.
  input.Reset();
  EXPECT_FALSE(input.Pending());
  // After Reset the continuation byte has nothing to continue.
  input.Add(0xa9, keys);
  input.Add('k', keys);
  EXPECT_EQ(keys, (std::vector<int>{kNone, 'k'}));
}

TEST(TtyInputTimeout, DecodingGoesOnAfterATimeout) {
  TtyInput input;
  std::vector<int> keys;
  input.Add(0x1b, keys);
  input.Timeout(keys);
  // The '[' now is a key of its own, not the start of a sequence.
  for (char b : std::string("[A")) input.Add(static_cast<std::uint8_t>(b), keys);
  EXPECT_EQ(keys, (std::vector<int>{27, '[', 'A'}));
}

}  // namespace
}  // namespace kestrobel::test
