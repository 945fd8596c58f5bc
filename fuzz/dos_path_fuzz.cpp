// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// DOS path parsing on random paths. A path taken apart names a drive A-Z and
// parts that DOS can hold (upper case, 8.3, no separator, no "." or ".."),
// and means the same when written out again, in other letter case, with the
// other separator, with trailing blanks or with anything after a NUL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path.h"
#include "fuzz_support.h"

namespace kestrobel::fuzz {
namespace {

bool Same(const DosPath& a, const DosPath& b) {
  return a.drive == b.drive && a.folders == b.folders && a.name == b.name;
}

void CheckPart(const std::string& part) {
  Check(part != "." && part != "..", "no . or .. left in a path");
  const std::size_t dot = part.find('.');
  const std::size_t base = dot == std::string::npos ? part.size() : dot;
  Check(base >= 1 && base <= 8, "a base name of 1 to 8 characters");
  if (dot != std::string::npos) {
    const std::size_t extension = part.size() - dot - 1;
    Check(extension >= 1 && extension <= 3, "an extension of 1 to 3 characters");
    Check(part.find('.', dot + 1) == std::string::npos, "at most one full stop");
  }
  for (char c : part) {
    const auto u = static_cast<unsigned char>(c);
    Check(u > ' ', "no blank or control character in a name");
    Check(c != '\\' && c != '/' && c != ':', "no separator or colon in a name");
    Check(c != '*' && c != '?', "no wildcard in a name");
    Check(!(c >= 'a' && c <= 'z'), "names in upper case");
  }
}

/// The path written out as DOS would show it.
std::string Written(const DosPath& path) {
  std::string text{path.drive, ':', '\\'};
  for (const std::string& folder : path.folders) text += folder + "\\";
  if (path.name) text += *path.name;
  return text;
}

/// The outcome of parsing `text`: whether it parsed, and the path.
bool Parse(std::string_view text, DosPath& path) {
  return ParseDosPath(text, path) == DosError::kNone;
}

}  // namespace
}  // namespace kestrobel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrobel;
  using namespace kestrobel::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  DosPath path;
  const bool parsed = Parse(text, path);

  // The same path in other spellings parses the same way, or fails alike.
  std::string upper = text, swapped = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (char& c : swapped) {
    if (c == '\\') {
      c = '/';
    } else if (c == '/') {
      c = '\\';
    }
  }
  const std::string cut = text.substr(0, text.find('\0'));
  for (const std::string& other :
       {upper, swapped, text + "   ", cut + std::string("\0C:\\X", 5), cut}) {
    DosPath again;
    Check(Parse(other, again) == parsed, "another spelling parses alike");
    if (parsed) Check(Same(again, path), "another spelling means the same path");
  }
  if (!parsed) return 0;

  Check(path.drive >= 'A' && path.drive <= 'Z', "a drive letter A-Z");
  Check((cut[0] & ~0x20) == path.drive, "the drive is the path's first letter");
  for (const std::string& folder : path.folders) CheckPart(folder);
  if (path.name) CheckPart(*path.name);

  DosPath again;
  Check(Parse(Written(path), again), "a path written out parses");
  Check(Same(again, path), "a path written out means the same path");

  // Below a path that ends at a name, "." is that name as a folder, ".."
  // is the folder the name is in, and a name is one more step down.
  if (path.name) {
    std::string named = cut;
    while (named.back() == ' ') named.pop_back();
    std::vector<std::string> down = path.folders;
    down.push_back(*path.name);
    DosPath here, up, child;
    Check(Parse(named + "\\.", here) && here.drive == path.drive && here.folders == down &&
              !here.name,
          "\\. stays in the name as a folder");
    Check(Parse(named + "\\..", up) && up.drive == path.drive && up.folders == path.folders &&
              !up.name,
          "\\.. goes back to the folder the name is in");
    Check(Parse(named + "\\X", child) && child.folders == down && child.name == "X",
          "a name below a name is one step down");
  }
  // ".." at the root stays there.
  DosPath root;
  Check(Parse(std::string{path.drive, ':', '\\', '.', '.'}, root) && root.folders.empty() &&
            !root.name,
        "\\.. at the root stays at the root");
  return 0;
}
