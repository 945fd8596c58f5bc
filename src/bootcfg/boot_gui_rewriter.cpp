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

/// True when the file `path` holds `text` somewhere.
bool FileContains(FilesStoppingOnError& files, const std::string& path, std::string_view text) {
  FileHandle in = files.OpenRead(path, ReadMode::kBinary);
  std::vector<char> window(text.size() + kChunk);
  std::size_t carried = 0;
  bool found = false;
  for (;;) {
    std::size_t got = files.Read(in, window.data() + carried, kChunk);
    if (got == 0) break;
    std::string_view seen(window.data(), carried + got);
    if (seen.find(text) != std::string_view::npos) {
      found = true;
      break;
    }
    carried = std::min(text.size() - 1, seen.size());
    std::memmove(window.data(), seen.data() + seen.size() - carried, carried);
  }
  files.Close(in);
  return found;
}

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
  if (DosError renamed = session.disk.Rename(target, source); renamed != DosError::kNone) {
    // MSDOS.SYS gets its name back before the run ends.
    session.disk.Rename(kept, source);
    files.Check(renamed);
  }
  files.Erase(kept);
}

}  // namespace

bool FinishMsdosSysReplace(FilesStoppingOnError& files, char drive) {
  const BootFileNames names(drive);
  const std::string& kept = names.keptMsdosSys;
  const std::string& msdosSys = names.msdosSys;
  const std::string& newSys = names.newSys;
  if (!files.Exists(kept)) {
    // NEW.sys without MSDOS.SYS: MSDOS.SYS went only once NEW.sys was whole
    // (as an erase and a rename did it once).
    if (files.Exists(msdosSys) || !files.Exists(newSys) || !FileContains(files, newSys, kOption)) {
      return false;
    }
    files.Rename(newSys, msdosSys);
    return true;
  }
  const bool msdos = files.Exists(msdosSys);
  const bool fresh = files.Exists(newSys);
  if (!msdos && fresh) {
    files.Rename(newSys, msdosSys);
    files.Erase(kept);
  } else if (msdos && !fresh) {
    files.Erase(kept);
  } else if (!msdos) {
    files.Rename(kept, msdosSys);
  } else {
    return false;  // not a state this replace leaves
  }
  return true;
}

void BootGuiRewriter(Session& session, char drive, char oldDigit, char newDigit) {
  FilesStoppingOnError files(session.disk, session.console);
  const BootFileNames names(drive);
  const std::string& source = names.msdosSys;
  const std::string& target = names.newSys;

  // The source is opened first, so a missing MSDOS.SYS stops us before
  // anything is created or renamed.
  FileHandle in = files.OpenRead(source, ReadMode::kBinary);
  UsersFile usersNewSys(session.disk, files, target);
  FileHandle out = files.Create(target);
  usersNewSys.Opened(out);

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
  usersNewSys.Closed();
  files.Close(out);
  PutInPlace(session, files, names.keptMsdosSys, target, source);
  usersNewSys.PutBack(files);
}

}  // namespace kestrobel
