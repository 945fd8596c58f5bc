// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Turns one snapshot of a screens file (kestrobel --screens) into an SVG
// picture of the screen.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tools/snapshot_svg.h"

namespace {

// Control runs straight through main: check the arguments, parse the whole input, pick one
// snapshot, then write it. The output file is opened only after a snapshot is chosen, so earlier
// failures leave an existing picture untouched. Exit status 64 covers bad arguments and an
// unreadable input, 65 unusable content or no match, and 74 a failed write.
constexpr const char* kUsage =
    "usage: snapshot_svg SCREENS OUT.svg [--number N | --containing TEXT | --last]\n"
    "  Draws one snapshot of SCREENS: the one numbered N, the first whose text\n"
    "  holds TEXT, or the last one (the default).\n";

int Usage(const std::string& why) {
  std::cerr << "snapshot_svg: " << why << "\n" << kUsage;
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrobel::tools;
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 3 && argc != 4 && argc != 5) return Usage("wrong number of arguments");
  const std::string in = argv[1], out = argv[2];
  const std::string how = argc >= 4 ? argv[3] : "--last";
  const std::string what = argc == 5 ? argv[4] : "";
  // With argc 4 only an explicit --last passes; with argc 5 any other option does, and its name is
  // checked after the loop.
  if ((how == "--last") != (argc < 5)) return Usage("--number and --containing take a value");

  std::ifstream file(in, std::ios::binary);
  if (!file) return Usage("cannot read " + in);
  const std::string text(std::istreambuf_iterator<char>(file), {});
  std::string error;
  const auto screens = ParseScreens(text, error);
  if (!screens) {
    std::cerr << "snapshot_svg: " << in << ": " << error << "\n";
    return 65;
  }

  // Points into `screens`, which must outlive it.
  const Snapshot* chosen = nullptr;
  for (const Snapshot& s : *screens) {
    // Numbers compare as text, so "07" does not find snapshot 7.
    bool match = how == "--last" || (how == "--number" && std::to_string(s.number) == what);
    // Rows are searched one at a time, so text that wraps onto the next row is not found.
    for (int y = 1; how == "--containing" && !match && y <= Snapshot::kRows; ++y) {
      match = s.RowText(y).find(what) != std::string::npos;
    }
    if (match) {
      chosen = &s;
      // Without a break, --last keeps overwriting `chosen` until the final snapshot.
      if (how != "--last") break;
    }
  }
  if (how != "--last" && how != "--number" && how != "--containing") {
    return Usage("unknown option " + how);
  }
  if (chosen == nullptr) {
    std::cerr << "snapshot_svg: " << in << ": no such snapshot (" << how << " " << what << ")\n";
    return 65;
  }

  std::ofstream svg(out, std::ios::binary | std::ios::trunc);
  svg << RenderSvg(*chosen);
  // Closing flushes the buffer, so the check below also sees late write errors.
  svg.close();
  if (!svg) {
    std::cerr << "snapshot_svg: cannot write " << out << "\n";
    return 74;
  }
  return 0;
}
