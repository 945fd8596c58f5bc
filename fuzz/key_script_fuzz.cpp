// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Key scripts of random text. A script either fails with no keys or gives
// keys that are characters, a key without one, or Ctrl-Break; written back
// as a script they parse to the same keys; and the keyboard plays them in
// order, stopping for good at Ctrl-Break.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"
#include "console/keyboard.h"
#include "fuzz_support.h"
#include "host/key_script.h"

namespace {

using namespace kestrobel;

/// A script that types `keys`, written without the forms under test where
/// it can.
std::string ScriptOf(const std::vector<int>& keys) {
  std::string script;
  for (int key : keys) {
    switch (key) {
      case 13:
        script += "\n";
        break;
      case 8:
        script += "{Backspace}";
        break;
      case 9:
        script += "{Tab}";
        break;
      case 26:
        script += "{CtrlZ}";
        break;
      case 27:
        script += "{Esc}";
        break;
      case '{':
        script += "{{";
        break;
      case 0:
        script += '\0';
        break;  // code 0 has no glyph of its own
      case kKeyNoCharacter:
        script += "{F11}";
        break;
      case kKeyCtrlBreak:
        script += "{CtrlBreak}";
        break;
      default:
        // ASCII as itself, the rest (other control codes too) as its CP437 glyph.
        if (key >= 32 && key < 127) {
          script += static_cast<char>(key);
        } else {
          script += Utf8(Cp437ToUnicode(static_cast<std::uint8_t>(key)));
        }
    }
  }
  return script;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrobel::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedKeyScript parsed = ParseKeyScript(text);

  if (!parsed.error.empty()) {
    Check(parsed.keys.empty(), "a failed script gives no keys");
    Check(text.find('{') != std::string_view::npos, "only braces make a script fail");
    return 0;
  }
  Check(parsed.keys.size() <= size, "at most one key per byte");
  for (int key : parsed.keys) {
    Check((key >= 0 && key <= 255) || key == kKeyNoCharacter || key == kKeyCtrlBreak,
          "every key a character, a key without one, or Ctrl-Break");
  }

  const ParsedKeyScript again = ParseKeyScript(ScriptOf(parsed.keys));
  Check(again.error.empty(), "a written-back script parses");
  Check(again.keys == parsed.keys, "a written-back script gives the same keys");

  ScriptKeyboard keyboard(parsed.keys);
  for (int expected : parsed.keys) {
    Check(keyboard.ReadKey() == expected, "keys played in order");
    if (expected == kKeyCtrlBreak) {
      Check(keyboard.ReadKey() == kKeyCtrlBreak, "nothing behind Ctrl-Break is used");
      return 0;
    }
  }
  Check(keyboard.ReadKey() == kKeyNoneLeft, "then no keys left");
  return 0;
}
