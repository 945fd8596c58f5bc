#include "bootcfg/autoexec_writer.h"

#include <string>

#include "base/short_string.h"
#include "bootcfg/boot_file_names.h"
#include "bootcfg/files.h"
#include "bootcfg/text_copy.h"

namespace kestrobel {

namespace {

/// ";path=" with the Windows 95 directory and its COMMAND directory. The
/// Windows 95 directory is `commandDir` without its last 8 characters (the
/// "\COMMAND" the setup questions appended), empty when it is shorter.
std::string PathLine(const std::string& commandDir) {
  const std::string win95Dir =
      commandDir.size() < 8 ? std::string() : commandDir.substr(0, commandDir.size() - 8);
  // Only the part before "\COMMAND" is a string of its own, and so cut.
  return CutString(";path=" + win95Dir + ";" + win95Dir) + "\\COMMAND";
}

}  // namespace

void AutoexecWriter(Session& session, std::string commandDir, char drive, char systemsAnswer,
                    std::string win31Dir) {
  Files files(session.disk, session.console);
  const BootFileNames names(drive);
  const std::string& source = names.keptAutoexec;
  const std::string& target = names.autoexecBat;
  // Every answer but "1" means Windows 95 alone.
  const bool withWin31 = systemsAnswer == '1';

  // The source is opened first, so a missing AUTO.$$1 stops us before
  // anything is created.
  FileHandle in = files.OpenRead(source, ReadMode::kText);
  FileHandle out = files.Create(target);

  files.WriteLine(out, "@echo off");
  files.WriteLine(out, "echo configuration is %config%");
  files.WriteLine(out, PathLine(commandDir));
  files.WriteLine(out, "goto %config%");
  files.WriteLine(out, ":Win95");
  CopyText(files, in, out);
  files.WriteLine(out, "win");
  files.WriteLine(out, "goto end");

  if (withWin31) {
    files.WriteLine(out, ":Win31");
    // Each further pass reads the source again from its start.
    files.Close(in);
    in = files.OpenRead(source, ReadMode::kText);
    CopyText(files, in, out);
    files.WriteLine(out, win31Dir + "\\win");
    files.WriteLine(out, "goto end");
  }

  files.WriteLine(out, ":Dos");
  files.Close(in);
  in = files.OpenRead(source, ReadMode::kText);
  CopyText(files, in, out);
  files.WriteLine(out, ":end");

  files.Close(in);
  files.Close(out);
}

}  // namespace kestrobel
