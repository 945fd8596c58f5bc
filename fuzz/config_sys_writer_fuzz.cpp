// The menu CONFIG.SYS on random saved ones: the text of CONF.$$1 before its
// first Ctrl+Z, ended as a line if it was not, between the writer's own lines;
// CONF.$$1 itself untouched.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bootcfg/config_sys_writer.h"
#include "fuzz_support.h"

namespace {

std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

}  // namespace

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

  const bool withWin31 = systemsAnswer == '1';
  std::string expected =
      withWin31 ? Lines({"[menu]", "menuitem=Win95, Start Windows 95",
                         "menuitem=Win31, Start Windows 3.1", "menuitem=Dos, Start Dos",
                         "menudefault=Win95, 15", "[common]"})
                : Lines({"[menu]", "menuitem=Win95, Start Windows 95", "menuitem=Dos, Start Dos",
                         "menudefault=Win95, 15", "[common]"});
  const std::string text = TextOf(source);
  expected += text + LineEndAfter(text);
  expected +=
      Lines({"[Win95]", "REM ** Put the things you want to run while Win95 is running here."});
  if (withWin31) {
    expected +=
        Lines({"[Win31]", "REM ** Put the things you want to run while Win31 is running here."});
  }
  expected += Lines({"[Dos]", "REM ** Put the things you want to run while Dos is running here.",
                     "[common]",
                     "REM ** Put the things you want to run no matter what system is running "
                     "here."});

  Check(drive.Read("CONFIG.SYS") == expected, "CONFIG.SYS is the text framed by the menu lines");
  Check(drive.Read("CONF.$$1") == source, "CONF.$$1 untouched");
  Check(drive.Count() == 2, "nothing else on the drive");
  return 0;
}
