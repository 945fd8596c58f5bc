// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// MSDOS.SYS rewrites on random sources: Install's direction keeps every byte
// (a Ctrl+Z and what follows it included) and changes only the digit of each
// "BootGUI=1", and Uninstall's direction after it gives back any file that
// held no "BootGUI=0".

#include <cstddef>
#include <cstdint>
#include <string>

#include "bootcfg/boot_gui_rewriter.h"
#include "fuzz_support.h"

namespace kestrobel::fuzz {
namespace {

std::string Rewrite(const std::string& source, char oldDigit, char newDigit) {
  ScratchDrive& drive = ScratchDrive::Get();
  drive.Clear();
  drive.Write("MSDOS.SYS", source);
  RunOnScratchDrive([&](Session& session) { BootGuiRewriter(session, 'C', oldDigit, newDigit); });
  // NEW.sys has taken MSDOS.SYS's place: nothing else is left.
  Check(drive.Count() == 1, "only MSDOS.SYS left on the drive");
  return drive.Read("MSDOS.SYS");
}

}  // namespace
}  // namespace kestrobel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrobel::fuzz;
  ByteReader input(data, size);
  const std::uint8_t flags = input.Byte();
  const std::string source = Placed(flags, input.Rest());
  const std::string& text = source;

  const std::string installed = Rewrite(source, '1', '0');
  Check(installed.size() == text.size(), "every byte kept");
  // The window holds what was read, so the matches are those of the source.
  std::string expected = text;
  for (std::size_t at = text.find("BootGUI=1"); at != std::string::npos;
       at = text.find("BootGUI=1", at + 1)) {
    expected[at + 8] = '0';
  }
  Check(installed == expected, "only the digit of each pattern changed");

  if (text.find("BootGUI=0") == std::string::npos) {
    Check(Rewrite(installed, '0', '1') == text, "Uninstall's direction restores the text");
  }
  return 0;
}
