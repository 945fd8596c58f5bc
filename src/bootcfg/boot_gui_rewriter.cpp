#include "bootcfg/boot_gui_rewriter.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bootcfg/files.h"

namespace kestrobel {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kPatternLength = 9;
// Characters of the window carried from one chunk to the next: a match ends
// in the chunk at hand, its first eight characters may lie before it.
constexpr std::size_t kCarry = kPatternLength - 1;

}  // namespace

void BootGuiRewriter(Session& session, char drive, char oldDigit, char newDigit) {
  Files files(session.disk, session.console);
  const std::string source = std::string(1, drive) + ":\\MSDOS.sys";
  const std::string target = std::string(1, drive) + ":\\NEW.sys";
  const std::string pattern = std::string("BootGUI=") + oldDigit;

  // The source is opened first, so a missing MSDOS.SYS stops us before
  // anything is created.
  FileHandle in = files.OpenRead(source, ReadMode::kText);
  FileHandle out = files.Create(target);

  // window holds the last kCarry characters read before the chunk (blanks at
  // the start, which the pattern never matches), then the chunk itself. All
  // matches are found before any digit is replaced, and the carry is kept
  // aside, so the window only ever sees what was read.
  std::vector<char> window(kCarry + kChunk, ' ');
  std::vector<std::size_t> digits;  // window indexes of the digits to replace
  for (;;) {
    std::size_t got = files.Read(in, window.data() + kCarry, kChunk);
    if (got == 0) break;
    std::string_view seen(window.data(), kCarry + got);
    digits.clear();
    for (std::size_t at = seen.find(pattern); at != std::string_view::npos;
         at = seen.find(pattern, at + 1)) {
      digits.push_back(at + kPatternLength - 1);
    }
    std::array<char, kCarry> carry;
    std::memcpy(carry.data(), seen.data() + seen.size() - kCarry, kCarry);
    for (std::size_t digit : digits) window[digit] = newDigit;
    files.Write(out, std::string_view(window.data() + kCarry, got));
    std::memcpy(window.data(), carry.data(), kCarry);
  }

  // NEW.sys is complete and on the disk before MSDOS.SYS goes, so a failing
  // close can never leave the drive without a whole MSDOS.SYS.
  files.Close(in);
  files.Flush(out);
  files.Close(out);
  files.Erase(source);
  files.Rename(target, source);
}

}  // namespace kestrobel
