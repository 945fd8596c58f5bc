// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "console/answer_reads.h"

#include "console/control_codes.h"

namespace kestrobel {

std::uint8_t AnswerReads::ReadKeyChar() {
  const std::uint8_t c = editor_.Peek();
  editor_.Take();
  return c;
}

void AnswerReads::SkipLine() {
  while (ReadKeyChar() != kCr) {
  }
  if (editor_.HasUnread() && editor_.Peek() == kLf) editor_.Take();
}

std::string AnswerReads::ReadLineText(std::size_t max) {
  // Even a read of nothing waits for a line when none is pending.
  editor_.Peek();
  std::string text;
  while (text.size() < max) {
    // Only a lone LF left by an earlier read runs out before its CR.
    const std::uint8_t c = editor_.Peek();
    if (c == kCr) break;
    text += static_cast<char>(c);
    editor_.Take();
  }
  return text;
}

}  // namespace kestrobel
