// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "programs/attrib_program.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "programs/stand_in.h"

namespace kestrobel {

namespace {

// Sorts the words of the command tail into a mask of bits to set, a mask of bits to clear and one
// file name, then shows the file's attributes or writes back the changed ones. The disk is first
// asked once the whole tail has been accepted, so a wrong word changes nothing. A letter other
// than r, h or s gives no bit, and that ends the run with a complaint.
std::optional<std::uint8_t> SwitchBit(char letter) {
  switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'r':
      return kAttrReadOnly;
    case 'h':
      return kAttrHidden;
    case 's':
      return kAttrSystem;
    default:
      return std::nullopt;
  }
}

// Each letter has its own column and the second stays blank, so archive and read-only together
// give "A   R".
std::string AttributeLetters(std::uint8_t attributes) {
  std::string letters = "     ";
  if (attributes & kAttrArchive) letters[0] = 'A';
  if (attributes & kAttrSystem) letters[2] = 'S';
  if (attributes & kAttrHidden) letters[3] = 'H';
  if (attributes & kAttrReadOnly) letters[4] = 'R';
  return letters;
}

}  // namespace

void AttribProgram(Disk& disk, Console& console, std::string_view tail) {
  std::uint8_t set = 0;
  std::uint8_t cleared = 0;
  std::optional<std::string> name;
  for (const std::string& word : TailWords(tail)) {
    // TailWords gives no empty words, so there is a first character to test.
    if (word[0] == '+' || word[0] == '-') {
      std::optional<std::uint8_t> bit = word.size() == 2 ? SwitchBit(word[1]) : std::nullopt;
      if (!bit) {
        WriteProgramLine(console, "Invalid switch - " + Printable(word));
        return;
      }
      // The later switch for the same bit wins.
      if (word[0] == '+') {
        set |= *bit;
        cleared &= ~*bit;
      } else {
        cleared |= *bit;
        set &= ~*bit;
      }
    } else if (name) {
      WriteProgramLine(console, "Too many parameters - " + Printable(word));
      return;
    } else {
      name = word;
    }
  }
  if (!name) {
    WriteProgramLine(console, "Required parameter missing");
    return;
  }

  std::uint8_t attributes = 0;
  if (DosError e = disk.GetAttributes(*name, attributes); e != DosError::kNone) {
    WriteProgramLine(console, ErrorText(e) + " - " + Printable(*name));
    return;
  }
  if (set == 0 && cleared == 0) {
    WriteProgramLine(console, AttributeLetters(attributes) + "     " + Printable(*name));
    return;
  }
  // No bit is in both masks, and bits in neither, such as archive, keep their value.
  const auto changed = static_cast<std::uint8_t>((attributes | set) & ~cleared);
  if (changed == attributes) return;
  if (DosError e = disk.SetAttributes(*name, changed); e != DosError::kNone) {
    WriteProgramLine(console, ErrorText(e) + " - " + Printable(*name));
  }
}

}  // namespace kestrobel
