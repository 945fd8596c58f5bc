// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/key_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/keyboard.h"

namespace kestrobel::test {
namespace {

// Checks how key script text becomes the key codes a keyboard delivers. Table cases pass text to
// ParseKeyScript and compare the whole key list, while bad brace names must give an error and no
// keys. ScriptKeyboard is played from ready-made key lists, and the fixture sends real files
// through ReadKeyScript, whose errors must contain the path.
constexpr int kNone = kKeyNoCharacter;
constexpr int kBreak = kKeyCtrlBreak;

struct ScriptCase {
  // Becomes the suffix of the test's name, so it must be unique and free of spaces and
  // punctuation.
  const char* name;
  std::string text;
  std::vector<int> keys;
};

class KeyScriptParses : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(KeyScriptParses, IntoKeys) {
  const ScriptCase& c = GetParam();
  ParsedKeyScript parsed = ParseKeyScript(c.text);
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.keys, c.keys);
}

// CR LF counts as one Enter: "a\nb\r\nc\r" gives three 13s, not four. "{{" stands for one '{' and
// a '}' outside a name for itself, so "{{}{{x}" reads as { } { x }. A broken UTF-8 lead byte is
// dropped without the character after it, which is why '(' survives behind \xc3. Keys without
// characters share one code, so their cases prove the count, not which key was named.
INSTANTIATE_TEST_SUITE_P(
    Scripts, KeyScriptParses,
    ::testing::Values(
        ScriptCase{"Empty", "", {}}, ScriptCase{"Characters", "c1 Q", {'c', '1', ' ', 'Q'}},
        ScriptCase{"LineEndsAreEnter", "a\nb\r\nc\r", {'a', 13, 'b', 13, 'c', 13}},
        ScriptCase{"EmptyLines", "\n\r\n\n", {13, 13, 13}},
        ScriptCase{"NamedKeys",
                   "{Enter}{Backspace}{Esc}{Tab}{CtrlZ}{CtrlBreak}",
                   {13, 8, 27, 9, 26, kBreak}},
        ScriptCase{"KeysWithoutCharacters",
                   "{Up}{Down}{Left}{Right}{Home}{End}",
                   {kNone, kNone, kNone, kNone, kNone, kNone}},
        ScriptCase{"FunctionKeys", "{F1}{F9}{F10}{F12}", {kNone, kNone, kNone, kNone}},
        ScriptCase{"LiteralBraces", "{{}{{x}", {'{', '}', '{', 'x', '}'}},
        ScriptCase{"LoneClosingBrace", "a}b", {'a', '}', 'b'}},
        ScriptCase{
            "Utf8IntoCp437", "\xc3\xa9\xe2\x96\x88\xe2\x8c\x82\xe2\x89\xa1", {130, 219, 127, 240}},
        // DEL typed into the file is the house glyph's code, as U+2302 is.
        ScriptCase{"DelIsCharacter127", "a\x7f\xe2\x8c\x82", {'a', 127, 127}},
        ScriptCase{"OutsideCp437IsIgnored", "a\xe2\x82\xac\xf0\x9f\x98\x80z", {'a', 'z'}},
        ScriptCase{"ByteOrderMarkIsIgnored", "\xef\xbb\xbfx", {'x'}},
        ScriptCase{"MalformedUtf8IsIgnored", "\xff\xc3(\xe0\x80\xafk", {'(', 'k'}},
        ScriptCase{"TabAndControlCharactersAsThemselves", "\t\x1a", {9, 26}}),
    [](const auto& info) { return std::string(info.param.name); });

// Names are case-sensitive, and F0 and F13 lie just outside F1 to F12.
TEST(KeyScript, BadNamesAreErrors) {
  for (const char* text :
       {"{Entr}", "{enter}", "{F0}", "{F13}", "{F1x}", "{}", "{Esc", "ab{Up\n}", "{Up{Down}"}) {
    SCOPED_TRACE(text);
    ParsedKeyScript parsed = ParseKeyScript(text);
    EXPECT_NE(parsed.error, "");
    // Keys read before the error are dropped too: "ab{Up\n}" must not yield 'a' and 'b'.
    EXPECT_TRUE(parsed.keys.empty());
  }
}

TEST(KeyScript, KeyboardPlaysTheKeysThenRunsOut) {
  ScriptKeyboard keyboard({'a', 13});
  EXPECT_FALSE(keyboard.BreakPending());
  EXPECT_EQ(keyboard.ReadKey(), 'a');
  EXPECT_EQ(keyboard.ReadKey(), 13);
  EXPECT_EQ(keyboard.ReadKey(), kKeyNoneLeft);
  // Running out is a lasting state, so a second read past the end gives the same answer.
  EXPECT_EQ(keyboard.ReadKey(), kKeyNoneLeft);
}

TEST(KeyScript, KeyboardStopsAtCtrlBreak) {
  ScriptKeyboard keyboard({'a', kBreak, 'b', 13});
  EXPECT_EQ(keyboard.ReadKey(), 'a');
  // The break is acted on at the read that meets it, not before.
  EXPECT_FALSE(keyboard.BreakPending());
  EXPECT_EQ(keyboard.ReadKey(), kBreak);
  // Discarding type-ahead must not clear the break: the next read returns it again, not 'b'.
  keyboard.DiscardTypeAhead();
  // The keys behind it are never used.
  EXPECT_EQ(keyboard.ReadKey(), kBreak);
}

class KeyScriptFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/kestrobel-keys-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(KeyScriptFile, IsReadWhole) {
  // More than one read's worth, so the file is not cut at a buffer's end.
  std::string text(10000, 'x');
  text += "{Esc}y\n";
  ParsedKeyScript parsed = ReadKeyScript(Write("keys", text));
  EXPECT_EQ(parsed.error, "");
  std::vector<int> expected(10000, 'x');
  expected.insert(expected.end(), {27, 'y', 13});
  EXPECT_EQ(parsed.keys, expected);
}

TEST_F(KeyScriptFile, UnreadableFilesAreErrors) {
  // On Linux a directory can be opened for reading and fails only when read, so the two paths
  // cover both kinds of failure.
  for (const std::string& path : {(dir_ / "missing").string(), dir_.string()}) {
    ParsedKeyScript parsed = ReadKeyScript(path);
    EXPECT_NE(parsed.error.find(path), std::string::npos) << parsed.error;
  }
}

TEST_F(KeyScriptFile, ErrorNamesTheFile) {
  std::string path = Write("bad", "1\n{Nope}\n");
  ParsedKeyScript parsed = ReadKeyScript(path);
  EXPECT_NE(parsed.error.find(path), std::string::npos) << parsed.error;
  EXPECT_NE(parsed.error.find("{Nope}"), std::string::npos) << parsed.error;
}

}  // namespace
}  // namespace kestrobel::test
