// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include "bootcfg/files.h"

namespace kestrobel {

/// Copies the text of `in` (opened in text mode, so it ends before the first
/// Ctrl+Z) to `out` byte for byte, in chunks. When the text is not empty and
/// its last line has no line end, the line is ended: CR LF after any other
/// character, LF after a lone CR. The next line written thus starts a line of
/// its own; a text that ends with LF (CR LF or LF alone) gets nothing added.
void CopyText(FilesStoppingOnError& files, FileHandle in, FileHandle out);

}  // namespace kestrobel
