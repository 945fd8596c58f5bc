// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "dos/disk.h"

namespace kestrobel {

/// What the stand-ins for the DOS programs that the system starts share. A
/// stand-in works on the same Disk and draws through the same Console as the
/// system; it never ends the run on a file error of its own, it reports the
/// error in its text and returns.
using StandIn = void (*)(Disk& disk, Console& console, std::string_view tail);

/// The words of a command tail, split at blanks and tabs.
std::vector<std::string> TailWords(std::string_view tail);

/// The two names of a tail, for the programs that take a source and a
/// target. False, with the program's complaint written, when the tail holds
/// fewer or more words.
bool TwoNames(Console& console, std::string_view tail, std::string& first, std::string& second);

/// `text` with every control character shown as '?', so that echoing a name
/// can neither beep nor move the cursor.
std::string Printable(std::string_view text);

/// A DOS program's message for a DOS error ("File not found").
std::string ErrorText(DosError e);

/// Console text of a started program: it takes the colour of the cells it
/// lands in, and ends with a line end.
void WriteProgramLine(Console& console, std::string_view text);

/// True when the two paths name the same file on the same drive (folders
/// and names compared as DOS looks them up).
bool SameFile(std::string_view a, std::string_view b);

/// Copies the bytes of `from` into a new (or emptied) `to`. On a failure the
/// partial copy is erased again and `from` is untouched.
DosError CopyFileBytes(Disk& disk, std::string_view from, std::string_view to);

}  // namespace kestrobel
