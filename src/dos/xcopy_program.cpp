/*
 * Copies a single file into a folder and prints the outcome line by line. Each check that fails
 * prints its reason and returns before anything is copied.
 */
#include "dos/xcopy_program.h"

#include <string>
#include <vector>

#include "dos/stand_in.h"

namespace kestrobel {

void XcopyProgram(Disk& disk, Console& console, std::string_view tail) {
  const std::vector<std::string> words = TailWords(tail);
  if (words.size() < 2) {
    WriteProgramLine(console, "Required parameter missing");
    return;
  }
  if (words.size() > 2) {
    WriteProgramLine(console, "Too many parameters - " + Printable(words[2]));
    return;
  }
  const std::string& from = words[0];
  std::string stored;
  if (DosError e = disk.Find(from, stored); e != DosError::kNone) {
    WriteProgramLine(console, ErrorText(e) + " - " + Printable(from));
    return;
  }
  std::string to = words[1];
  // The second word is taken as a folder or drive: "C:\A" with B.TXT becomes "C:\A\B.TXT", and
  // "A:" becomes "A:B.TXT".
  if (to.back() != '\\' && to.back() != ':') to += '\\';
  to += stored;
  // Checked only now, as the full target is not known before the stored name is appended.
  if (SameFile(from, to)) {
    WriteProgramLine(console, "File cannot be copied onto itself");
    WriteProgramLine(console, "0 File(s) copied");
    return;
  }
  WriteProgramLine(console, "Reading source file(s)...");
  if (DosError e = CopyFileBytes(disk, from, to); e != DosError::kNone) {
    WriteProgramLine(console, ErrorText(e) + " - " + Printable(to));
    WriteProgramLine(console, "0 File(s) copied");
    return;
  }
  WriteProgramLine(console, Printable(from));
  WriteProgramLine(console, "1 File(s) copied");
}

}  // namespace kestrobel
