// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrobel::tools {

/// One screen of a screens file: its header fields and its cells, each the
/// Unicode glyph shown and the colour attribute byte.
struct Snapshot {
  int number = 0;
  bool end = false;
  int columns = 80;
  int cursorX = 1;
  int cursorY = 1;
  std::string header;  // the whole "=== screen ..." line
  std::vector<char32_t> glyphs;
  std::vector<std::uint8_t> attributes;

  static constexpr int kRows = 25;
  char32_t Glyph(int x, int y) const { return glyphs[(y - 1) * columns + (x - 1)]; }
  std::uint8_t Attribute(int x, int y) const { return attributes[(y - 1) * columns + (x - 1)]; }
  /// Row y as UTF-8.
  std::string RowText(int y) const;
};

/// Every snapshot of a screens file, in order. Gives nothing, and sets
/// `error`, when the text is not a screens file.
std::optional<std::vector<Snapshot>> ParseScreens(std::string_view text, std::string& error);

/// The screen drawn as SVG: 16 colours, glyphs on a fixed grid (box-drawing
/// and block characters drawn as shapes, so that lines join from cell to
/// cell), blinking cells and the cursor animated.
std::string RenderSvg(const Snapshot& snapshot);

}  // namespace kestrobel::tools
