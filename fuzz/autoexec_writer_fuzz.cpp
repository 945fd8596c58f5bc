// The label-dispatching AUTOEXEC.BAT on random saved ones and directories:
// under every label the text of AUTO.$$1 before its first Ctrl+Z, ended as a
// line if it was not, between the writer's own lines; AUTO.$$1 untouched.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bootcfg/autoexec_writer.h"
#include "fuzz_support.h"

namespace {

std::string Line(const std::string& line) {
  return line + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrobel;
  using namespace kestrobel::fuzz;
  ByteReader input(data, size);
  const std::uint8_t flags = input.Byte();
  const char systemsAnswer = static_cast<char>(input.Byte());
  // Both directories are strings of at most 255 characters in the system.
  const std::string commandDir = input.Counted();
  const std::string win31Dir = input.Counted();
  const std::string source = Placed(flags, input.Rest());

  ScratchDrive& drive = ScratchDrive::Get();
  drive.Clear();
  drive.Write("AUTO.$$1", source);
  RunOnScratchDrive(
      [&](Session& session) { AutoexecWriter(session, commandDir, 'C', systemsAnswer, win31Dir); });

  const std::string win95Dir =
      commandDir.size() < 8 ? "" : commandDir.substr(0, commandDir.size() - 8);
  const std::string pathLine = (";path=" + win95Dir + ";" + win95Dir).substr(0, 255) + "\\COMMAND";
  const std::string text = TextOf(source);
  const std::string copy = text + LineEndAfter(text);

  std::string expected = Line("@echo off") + Line("echo configuration is %config%") +
                         Line(pathLine) + Line("goto %config%") + Line(":Win95") + copy +
                         Line("win") + Line("goto end");
  if (systemsAnswer == '1') {
    expected += Line(":Win31") + copy + Line(win31Dir + "\\win") + Line("goto end");
  }
  expected += Line(":Dos") + copy + Line(":end");

  Check(drive.Read("AUTOEXEC.BAT") == expected, "AUTOEXEC.BAT is the text under every label");
  Check(drive.Read("AUTO.$$1") == source, "AUTO.$$1 untouched");
  Check(drive.Count() == 2, "nothing else on the drive");
  return 0;
}
