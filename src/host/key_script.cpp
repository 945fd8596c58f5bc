// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "key_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "base/cp437.h"

namespace kestrobel {
namespace {

// Names match exactly, case included. The arrows, Home, End and the function keys all give
// kKeyNoCharacter, so a reader of the keys cannot tell them apart.
std::optional<int> NamedKey(std::string_view name) {
  static const std::pair<std::string_view, int> kNames[] = {
      {"Enter", 13},
      {"Backspace", 8},
      {"Esc", 27},
      {"Tab", 9},
      {"CtrlZ", 26},
      {"CtrlBreak", kKeyCtrlBreak},
      {"Up", kKeyNoCharacter},
      {"Down", kKeyNoCharacter},
      {"Left", kKeyNoCharacter},
      {"Right", kKeyNoCharacter},
      {"Home", kKeyNoCharacter},
      {"End", kKeyNoCharacter},
  };
  for (const auto& [n, key] : kNames) {
    if (n == name) return key;
  }
  // F1 to F12
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
    int number = name[1] - '0';
    if (name.size() == 3) {
      if (name[2] < '0' || name[2] > '9') return std::nullopt;
      number = number * 10 + (name[2] - '0');
    }
    if (number <= 12) return kKeyNoCharacter;
  }
  return std::nullopt;
}

// Decodes one UTF-8 character at `text[i]`, advancing `i`. Gives nothing for a
// byte that does not start a well-formed character (it is skipped alone).
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  int length;
  char32_t u;
  if (lead < 0x80) {
    ++i;
    // ASCII is a whole character by itself, so none of the checks below apply to it.
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // 0xC0 and 0xC1 are left out because they could only start overlong forms. For the bytes C3
    // A9, u starts as 3 and the loop below makes it (3 << 6) | 0x29 = 0xE9.
    length = 2, u = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, u = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, u = lead & 0x07;
  } else {
    ++i;
    return std::nullopt;
  }
  // This must come before the loop, which reads up to length - 1 bytes past the lead without
  // looking at the end of the text.
  if (i + length > text.size()) {
    ++i;
    return std::nullopt;
  }
  for (int k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: C3
    // followed by 'A' still yields the 'A'.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    u = (u << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // The table is indexed by length. E0 80 80 decodes to 0, below the 0x800 that three bytes must
  // reach, and is refused.
  if (u < kMinimum[length] || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) {
    ++i;
    return std::nullopt;
  }
  i += length;
  return u;
}

}  // namespace

// Goes through the text once, with every branch that carries on moving i forward. An error returns
// an empty key list, so the keys before it are never played.
ParsedKeyScript ParseKeyScript(std::string_view text) {
  ParsedKeyScript result;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      result.keys.push_back(13);
      ++i;
    } else if (c == '\r') {
      // CR LF is one Enter; a CR alone is the Enter key's own code anyway.
      result.keys.push_back(13);
      i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == '{') {
      if (i + 1 < text.size() && text[i + 1] == '{') {
        result.keys.push_back('{');
        i += 2;
        continue;
      }
      std::size_t close = text.find('}', i + 1);
      // A name must close before the line ends or another '{' opens. In "{Esc {Enter}" the second
      // '{' at 5 comes before the '}' at 11, so the first is reported as unclosed. npos is the
      // largest value, so finding neither passes the test.
      std::size_t lineEnd = text.find_first_of("\r\n{", i + 1);
      if (close == std::string_view::npos || lineEnd < close) {
        return {{}, "'{' without a closing '}' (write {{ for a '{')"};
      }
      std::string_view name = text.substr(i + 1, close - i - 1);
      std::optional<int> key = NamedKey(name);
      if (!key) return {{}, "unknown key name {" + std::string(name) + "}"};
      result.keys.push_back(*key);
      i = close + 1;
    } else if (std::optional<char32_t> u = DecodeUtf8(text, i)) {
      // DEL is the house glyph's code, whichever of the two is written.
      int code = *u == 0x7F ? 127 : UnicodeToCp437(*u);
      // A negative code means that code page 437 lacks the character. DecodeUtf8 has already moved
      // i past it, so dropping it cannot stall the loop.
      if (code >= 0) result.keys.push_back(code);
    }
  }
  return result;
}

ParsedKeyScript ReadKeyScript(const std::string& path) {
  auto failed = [&path] {
    return ParsedKeyScript{{}, "cannot read the key file '" + path + "': " + std::strerror(errno)};
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed();
  std::string text;
  char buffer[4096];
  for (;;) {
    // Checked before each read, so text can pass the limit by at most one buffer. A file of
    // exactly kMaxKeyScriptBytes is accepted.
    if (text.size() > kMaxKeyScriptBytes) {
      ::close(fd);
      return {{}, "the key file '" + path + "' holds more than 1 MiB"};
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read before any data came is no failure; the read is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is made before the close, which could change the errno it quotes.
      ParsedKeyScript error = failed();
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ParsedKeyScript parsed = ParseKeyScript(text);
  // ParseKeyScript does not know the path, so it is put in front here.
  if (!parsed.error.empty()) parsed.error = "key file '" + path + "': " + parsed.error;
  return parsed;
}

// next_ stays on a Ctrl-Break, so each later read gives it again rather than the key behind it.
int ScriptKeyboard::ReadKey() {
  if (next_ >= keys_.size()) return kKeyNoneLeft;
  int key = keys_[next_];
  // Ctrl-Break ends the run where it stands; nothing behind it is ever used.
  if (key != kKeyCtrlBreak) ++next_;
  return key;
}

}  // namespace kestrobel
