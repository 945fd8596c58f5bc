// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The menu CONFIG.SYS on random saved ones, read again as DOS reads a
// multi-configuration CONFIG.SYS: a [menu] block whose items and default
// name blocks that the file holds, every item with its text, the default
// with a time limit DOS takes; then the text of CONF.$$1 before its first
// Ctrl+Z, whole and unchanged, in the [common] block, with the blocks of the
// writer on lines of their own after it. CONF.$$1 itself stays untouched.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bootcfg/config_sys_writer.h"
#include "fuzz_support.h"

namespace kestrobel::fuzz {
namespace {

/// The lines of `text`, each ended by CR LF; the rest after the last one is
/// a line of its own.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

/// A block name as DOS takes one: up to 70 characters, no blank, comma,
/// bracket or equals sign.
bool IsBlockName(const std::string& name) {
  return !name.empty() && name.size() <= 70 && name.find_first_of(" ,[]=\t") == std::string::npos;
}

/// "KEY=NAME, REST": the name and the rest, or false.
bool Entry(const std::string& line, const std::string& key, std::string& name, std::string& rest) {
  if (line.rfind(key + "=", 0) != 0) return false;
  const std::string value = line.substr(key.size() + 1);
  const std::size_t comma = value.find(',');
  if (comma == std::string::npos) return false;
  name = value.substr(0, comma);
  rest = value.substr(comma + 1);
  rest.erase(0, rest.find_first_not_of(' '));
  return true;
}

void CheckConfigSys(const std::string& out, const std::string& text, bool withWin31) {
  // The menu: from the start to the first [common] line.
  const std::string common = "\r\n[common]\r\n";
  const std::size_t menuEnd = out.find(common);
  Check(menuEnd != std::string::npos, "a [common] block after the menu");
  const std::vector<std::string> menu = CrLfLines(out.substr(0, menuEnd));
  Check(!menu.empty() && menu[0] == "[menu]", "the file starts with [menu]");
  std::vector<std::string> items;
  std::string fallback;
  for (std::size_t i = 1; i < menu.size(); ++i) {
    std::string name, rest;
    if (Entry(menu[i], "menuitem", name, rest)) {
      Check(IsBlockName(name), "a menu item names a block");
      Check(!rest.empty() && rest.size() <= 70, "a menu item's text of 1 to 70 characters");
      items.push_back(name);
    } else if (Entry(menu[i], "menudefault", name, rest)) {
      Check(fallback.empty(), "one default");
      fallback = name;
      const bool number = !rest.empty() && rest.size() <= 2 &&
                          rest.find_first_not_of("0123456789") == std::string::npos;
      Check(number && std::stoi(rest) <= 90, "a time limit of 0 to 90 seconds");
    } else {
      Fail("only items and the default in the menu block");
    }
  }
  Check(items.size() <= 9, "at most nine items");
  Check(std::set<std::string>(items.begin(), items.end()).size() == items.size(), "no item twice");
  Check(std::find(items.begin(), items.end(), fallback) != items.end(), "the default is an item");
  Check(fallback == "Win95", "Windows 95 is the default");
  std::vector<std::string> wanted = {"Win95", "Dos"};
  if (withWin31) wanted.insert(wanted.begin() + 1, "Win31");
  Check(items == wanted, "the items are the systems asked for");

  // The saved text, whole, then the writer's blocks on lines of their own.
  const std::size_t textAt = menuEnd + common.size();
  Check(out.compare(textAt, text.size(), text) == 0, "the saved text is kept unchanged");
  std::string rest = out.substr(textAt + text.size());
  const bool atLineStart = text.empty() || text.back() == '\n';
  if (!atLineStart) {
    const std::string end = text.back() == '\r' ? "\n" : "\r\n";
    Check(rest.compare(0, end.size(), end) == 0, "the saved text's last line is ended");
    rest.erase(0, end.size());
  }
  Check(rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "\r\n") == 0,
        "the file ends with a line end");
  std::set<std::string> blocks;
  std::string last;
  for (const std::string& line : CrLfLines(rest)) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      last = line.substr(1, line.size() - 2);
      blocks.insert(last);
    } else {
      Check(!last.empty() && line.rfind("REM ", 0) == 0, "only remarks in the writer's blocks");
    }
  }
  for (const std::string& item : items) {
    Check(blocks.count(item) == 1, "every item has its block after the saved text");
  }
  Check(last == "common", "a [common] block ends the file");
}

}  // namespace
}  // namespace kestrobel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrobel;
  using namespace kestrobel::fuzz;
  ByteReader input(data, size);
  const std::uint8_t flags = input.Byte();
  const char systemsAnswer = static_cast<char>(input.Byte());
  const std::string source = Placed(flags, input.Rest());

  ScratchDrive& drive = ScratchDrive::Get();
  drive.Clear();
  drive.Write("CONF.$$1", source);
  RunOnScratchDrive([&](Session& session) { ConfigSysWriter(session, 'C', systemsAnswer); });

  CheckConfigSys(drive.Read("CONFIG.SYS"), TextOf(source), systemsAnswer == '1');
  Check(drive.Read("CONF.$$1") == source, "CONF.$$1 untouched");
  Check(drive.Count() == 2, "nothing else on the drive");
  return 0;
}
