// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/boot_gui_rewriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bootcfg/boot_file_names.h"
#include "bootcfg/users_file.h"

namespace kestrobel {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kOption = "BootGUI=";
// Characters of the window carried from one chunk to the next: an option's
// digit lies in the chunk at hand, the eight characters before it may not.
constexpr std::size_t kCarry = kOption.size();

/// Puts the complete `target` in the place of `source`, so that `source`
/// names a whole file at every instant; `source` waits as `kept` where the
/// drive cannot replace in one step.
void PutInPlace(Session& session, FilesStoppingOnError& files, const std::string& kept,
                const std::string& target, const std::string& source) {
  DosError e = session.disk.Replace(target, source);
  if (e != DosError::kInvalidFunction) {
    files.Check(e);
    return;
  }
  files.Rename(source, kept);
  files.Rename(target, source);
  files.Erase(kept);
}

}  // namespace

void BootGuiRewriter(Session& session, char drive, char oldDigit, char newDigit) {
  FilesStoppingOnError files(session.disk, session.console);
  const BootFileNames names(drive);
  const std::string& source = names.msdosSys;
  const std::string& target = names.newSys;

  // The source is opened first, so a missing MSDOS.SYS stops us before
  // anything is created or renamed.
  FileHandle in = files.OpenRead(source, ReadMode::kBinary);
  UsersFile usersNewSys(files, target);
  FileHandle out = files.Create(target);

  // window holds the last kCarry characters read before the chunk (blanks at
  // the start, which the option never matches), then the chunk itself. All
  // options are found before any digit is replaced, and the carry is kept
  // aside, so the window only ever sees what was read.
  std::vector<char> window(kCarry + kChunk, ' ');
  std::vector<std::size_t> digits;  // window indexes of the digits to replace
  for (;;) {
    std::size_t got = files.Read(in, window.data() + kCarry, kChunk);
    if (got == 0) break;
    std::string_view seen(window.data(), kCarry + got);
    digits.clear();
    for (std::size_t at = seen.find(kOption); at != std::string_view::npos;
         at = seen.find(kOption, at + 1)) {
      const std::size_t digit = at + kOption.size();
      if (digit >= seen.size()) break;  // its digit comes with the next chunk
      if (seen[digit] == oldDigit) digits.push_back(digit);
    }
    std::array<char, kCarry> carry;
    std::memcpy(carry.data(), seen.data() + seen.size() - kCarry, kCarry);
    for (std::size_t digit : digits) window[digit] = newDigit;
    files.Write(out, std::string_view(window.data() + kCarry, got));
    std::memcpy(window.data(), carry.data(), kCarry);
  }

  // NEW.sys is complete and on the disk before it takes MSDOS.SYS's place.
  files.Close(in);
  files.Flush(out);
  files.Close(out);
  PutInPlace(session, files, names.keptMsdosSys, target, source);
  usersNewSys.PutBack(files);
}

}  // namespace kestrobel
