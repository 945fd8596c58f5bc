// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The label-dispatching AUTOEXEC.BAT on random saved ones and directories,
// read again as COMMAND.COM runs it: from "goto %config%", DOS looks for
// the label from the top of the file (its first eight characters, in any
// letter case) and runs the lines from there. Where the saved text has no
// labels of its own, each system's label leads to the whole text of
// AUTO.$$1 before its first Ctrl+Z, unchanged, then the start of that system
// (win, the Windows 3.x win, or nothing for DOS) and the jump to :end.
// AUTO.$$1 itself stays untouched.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bootcfg/autoexec_writer.h"
#include "fuzz_support.h"

namespace kestrobel::fuzz {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

/// The label a line names, as DOS compares it; empty for a line that is
/// no label.
std::string LabelOf(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line[start] != ':') return "";
  std::string label = line.substr(start + 1);
  label = label.substr(0, label.find_first_of(" \t\r\n"));
  return Upper(label.substr(0, 8));
}

/// Where DOS's "goto LABEL" goes on in `text`: just after the first line
/// that names the label; npos when none does.
std::size_t GotoTarget(const std::string& text, const std::string& label) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (LabelOf(text.substr(at, end - at)) == Upper(label)) return end;
    at = end;
  }
  return std::string::npos;
}

/// What the line editor lets a line hold: the characters from 32 on.
std::string Typed(const std::string& bytes) {
  std::string typed;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 32) typed += c;
  }
  return typed;
}

bool HasLabel(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (!LabelOf(text.substr(at, end - at)).empty()) return true;
    at = end;
  }
  return false;
}

struct System {
  std::string label;
  std::string start;  // the line that starts the system, empty for DOS
};

void CheckAutoexec(const std::string& out, const std::string& text,
                   const std::vector<System>& systems) {
  Check(out.rfind("@echo off\r\n", 0) == 0, "the batch file starts with @echo off");
  const std::size_t dispatch = out.find("\r\ngoto %config%\r\n");
  Check(dispatch != std::string::npos, "a goto %config% line");
  Check(out.size() >= 6 && out.compare(out.size() - 6, 6, ":end\r\n") == 0,
        "the file ends at the :end label");
  // The writer's copy of the text ends with a line end of its own.
  std::string copy = text;
  if (!copy.empty() && copy.back() != '\n') copy += copy.back() == '\r' ? "\n" : "\r\n";
  // Labels of the user's, in the text or as the Windows 3.x line, may come
  // first for DOS.
  bool ownLabels = HasLabel(text);
  for (const System& system : systems) ownLabels = ownLabels || HasLabel(system.start);
  std::size_t at = dispatch + std::string("\r\ngoto %config%\r\n").size();
  for (const System& system : systems) {
    // The writer's labels, one after the other section, in the order of
    // the systems.
    const std::string labelLine = ":" + system.label + "\r\n";
    Check(out.compare(at, labelLine.size(), labelLine) == 0, "every system has its label");
    const std::size_t body = at + labelLine.size();
    if (!ownLabels) Check(GotoTarget(out, system.label) == body, "goto finds the writer's label");
    Check(out.compare(body, copy.size(), copy) == 0, "the saved text whole under the label");
    std::size_t next = body + copy.size();
    if (!system.start.empty()) {
      const std::string tail = system.start + "\r\ngoto end\r\n";
      Check(out.compare(next, tail.size(), tail) == 0, "then the system starts and goes to :end");
      next += tail.size();
    } else {
      Check(out.compare(next, 6, ":end\r\n") == 0, "DOS runs on into :end");
    }
    at = next;
  }
  if (!ownLabels) Check(GotoTarget(out, "end") == out.size(), "goto end finds the last line");
}

}  // namespace
}  // namespace kestrobel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrobel;
  using namespace kestrobel::fuzz;
  ByteReader input(data, size);
  const std::uint8_t flags = input.Byte();
  const char systemsAnswer = static_cast<char>(input.Byte());
  // Both directories are typed answers: at most 255 characters, none of them
  // a control character.
  const std::string commandDir = Typed(input.Counted());
  const std::string win31Dir = Typed(input.Counted());
  const std::string source = Placed(flags, input.Rest());

  ScratchDrive& drive = ScratchDrive::Get();
  drive.Clear();
  drive.Write("AUTO.$$1", source);
  RunOnScratchDrive(
      [&](Session& session) { AutoexecWriter(session, commandDir, 'C', systemsAnswer, win31Dir); });

  std::vector<System> systems = {{"Win95", "win"}};
  if (systemsAnswer == '1') systems.push_back({"Win31", win31Dir + "\\win"});
  systems.push_back({"Dos", ""});
  CheckAutoexec(drive.Read("AUTOEXEC.BAT"), TextOf(source), systems);
  Check(drive.Read("AUTO.$$1") == source, "AUTO.$$1 untouched");
  Check(drive.Count() == 2, "nothing else on the drive");
  return 0;
}
