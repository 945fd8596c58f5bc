// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// The bash completion that the package installs: the words it offers for a
// command line typed so far, as bash splits it (at blanks and at "=").

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/run_program.h"
#include "support/fat_image.h"
#include "support/temp_drives.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

struct CompletionCase {
  const char* name;
  std::vector<std::string> words;  // COMP_WORDS, the last one being completed
  std::string offered;             // COMPREPLY, sorted, one a line
};

/// Runs the completion function in `dir` on `words`.
ProgramResult Complete(const fs::path& dir, const std::vector<std::string>& words) {
  // The second "bash" becomes $0 of the script, so the completion file is $1 and the folder $2.
  // After shift 2 only the words are left for COMP_WORDS, and COMP_CWORD is the index of the last:
  // 1 for "kestrobel", "--d". Sorting under LC_ALL=C gives the same order in any locale.
  std::vector<std::string> argv = {
      "bash",
      "-c",
      "source \"$1\" && cd \"$2\" && shift 2 && COMP_WORDS=(\"$@\") && "
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _kestrobel && "
      "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort",
      "bash",
      std::string(KESTROBEL_SOURCE_DIR) + "/completion/kestrobel.bash",
      dir.string()};
  argv.insert(argv.end(), words.begin(), words.end());
  return RunProgram(argv, {"PATH=/usr/bin:/bin"});
}

// A typed "C=win" stands here as three words, "C", "=" and "win", because of the way bash splits
// it. When nothing is offered the output is still one line end, as printf without arguments prints
// its format once.
const CompletionCase kCases[] = {
    {"Options", {"kestrobel", "--d"}, "--demo\n--drive\n--dry-run\n"},
    {"StatusAndJson", {"kestrobel", "--st"}, "--status\n"},
    {"JsonAfterStatus", {"kestrobel", "--status", "--j"}, "--json\n"},
    {"DriveLetter", {"kestrobel", "--drive", "c"}, "C=\n"},
    {"DrivePath", {"kestrobel", "--drive", "C", "=", "win"}, "win95\nwin95.img\n"},
    {"DrivePathAfterEquals", {"kestrobel", "--drive", "=", "C", "=", "win95."}, "win95.img\n"},
    {"KeysFile", {"kestrobel", "--keys", "in"}, "install.keys\n"},
    {"ScreensFileAfterEquals", {"kestrobel", "--screens", "=", "in"}, "install.keys\n"},
    {"DemoFolderOnly", {"kestrobel", "--demo", ""}, "win95\n"},
    {"OptionAfterDemo", {"kestrobel", "--demo", "--dr"}, "--drive\n--dry-run\n"},
    {"NothingForAPlainWord", {"kestrobel", "x"}, "\n"},
};

class Completion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, OffersTheWordsThatFit) {
  KESTROBEL_NEED_PROGRAMS("bash");
  TempDrives dir("");
  // The folder and the image share a beginning, so "win" must offer both, "win95." only the image,
  // and --demo only the folder.
  fs::create_directory(dir.Base() / "win95");
  // The temporary stream is closed at the end of the statement, so the file exists before bash
  // looks for it.
  std::ofstream(dir.Base() / "win95.img") << "";
  std::ofstream(dir.Base() / "install.keys") << "";
  ProgramResult result = Complete(dir.Base(), GetParam().words);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(Words, Completion, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrobel::test
