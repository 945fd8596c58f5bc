// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "bootcfg/text_copy.h"

#include <string_view>
#include <vector>

namespace kestrobel {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

void CopyText(FilesStoppingOnError& files, FileHandle in, FileHandle out) {
  std::vector<char> buffer(kChunk);
  char last = '\n';  // an empty text needs no line end
  for (;;) {
    std::size_t got = files.Read(in, buffer.data(), buffer.size());
    if (got == 0) break;
    files.Write(out, std::string_view(buffer.data(), got));
    last = buffer[got - 1];
  }
  // `last` outlives its chunk, so a CR LF split between two reads still counts as ended by LF.
  if (last == '\r') {
    files.Write(out, "\n");
  } else if (last != '\n') {
    files.Write(out, "\r\n");
  }
}

}  // namespace kestrobel
