#include "bootcfg/config_sys_writer.h"

#include <string>

#include "bootcfg/boot_file_names.h"
#include "bootcfg/files.h"
#include "bootcfg/text_copy.h"

namespace kestrobel {

void ConfigSysWriter(Session& session, char drive, char systemsAnswer) {
  Files files(session.disk, session.console);
  const BootFileNames names(drive);
  const std::string& source = names.keptConfig;
  const std::string& target = names.configSys;
  // Every answer but "1" means Windows 95 alone.
  const bool withWin31 = systemsAnswer == '1';

  // The source is opened first, so a missing CONF.$$1 stops us before
  // anything is created.
  FileHandle in = files.OpenRead(source, ReadMode::kText);
  FileHandle out = files.Create(target);

  files.WriteLine(out, "[menu]");
  files.WriteLine(out, "menuitem=Win95, Start Windows 95");
  if (withWin31) files.WriteLine(out, "menuitem=Win31, Start Windows 3.1");
  files.WriteLine(out, "menuitem=Dos, Start Dos");
  files.WriteLine(out, "menudefault=Win95, 15");
  files.WriteLine(out, "[common]");

  CopyText(files, in, out);

  files.WriteLine(out, "[Win95]");
  files.WriteLine(out, "REM ** Put the things you want to run while Win95 is running here.");
  if (withWin31) {
    files.WriteLine(out, "[Win31]");
    files.WriteLine(out, "REM ** Put the things you want to run while Win31 is running here.");
  }
  files.WriteLine(out, "[Dos]");
  files.WriteLine(out, "REM ** Put the things you want to run while Dos is running here.");
  files.WriteLine(out, "[common]");
  files.WriteLine(out,
                  "REM ** Put the things you want to run no matter what system is running here.");

  files.Close(in);
  files.Close(out);
}

}  // namespace kestrobel
