// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "tools/snapshot_svg.h"

#include <array>
#include <cstdio>
#include <map>
#include <sstream>

#include "base/cp437.h"

namespace kestrobel::tools {
namespace {

constexpr int kCellWidth = 10;
// Both modes fill the same picture, as they fill the same monitor: the
// 40-column screen is drawn with the same cells and stretched.
constexpr int kPictureWidth = 80 * kCellWidth;
constexpr int kCellHeight = 20;

constexpr std::array<const char*, 16> kPalette = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

// Decodes UTF-8; a malformed byte stands for itself as U+FFFD.
std::vector<char32_t> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t u = length == 1 ? b : b & (0x7F >> length);
    bool good = true;
    for (int k = 1; k < length; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      good = good && (c & 0xC0) == 0x80;
      u = (u << 6) | (c & 0x3F);
    }
    out.push_back(good ? u : 0xFFFD);
    i += good ? length : 1;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number after `key=` in a header line, or -1.
int Field(const std::string& header, const std::string& key) {
  std::size_t at = header.find(" " + key + "=");
  if (at == std::string::npos) return -1;
  return std::atoi(header.c_str() + at + key.size() + 2);
}

// Box-drawing characters of code page 437 as their four arms (up, right,
// down, left): 0 none, 1 single line, 2 double line.
const std::map<char32_t, std::array<int, 4>>& BoxArms() {
  static const std::map<char32_t, std::array<int, 4>> arms = {
      {0x2500, {0, 1, 0, 1}}, {0x2502, {1, 0, 1, 0}}, {0x250C, {0, 1, 1, 0}},
      {0x2510, {0, 0, 1, 1}}, {0x2514, {1, 1, 0, 0}}, {0x2518, {1, 0, 0, 1}},
      {0x251C, {1, 1, 1, 0}}, {0x2524, {1, 0, 1, 1}}, {0x252C, {0, 1, 1, 1}},
      {0x2534, {1, 1, 0, 1}}, {0x253C, {1, 1, 1, 1}}, {0x2550, {0, 2, 0, 2}},
      {0x2551, {2, 0, 2, 0}}, {0x2552, {0, 2, 1, 0}}, {0x2553, {0, 1, 2, 0}},
      {0x2554, {0, 2, 2, 0}}, {0x2555, {0, 0, 1, 2}}, {0x2556, {0, 0, 2, 1}},
      {0x2557, {0, 0, 2, 2}}, {0x2558, {1, 2, 0, 0}}, {0x2559, {2, 1, 0, 0}},
      {0x255A, {2, 2, 0, 0}}, {0x255B, {1, 0, 0, 2}}, {0x255C, {2, 0, 0, 1}},
      {0x255D, {2, 0, 0, 2}}, {0x255E, {1, 2, 1, 0}}, {0x255F, {2, 1, 2, 0}},
      {0x2560, {2, 2, 2, 0}}, {0x2561, {1, 0, 1, 2}}, {0x2562, {2, 0, 2, 1}},
      {0x2563, {2, 0, 2, 2}}, {0x2564, {0, 2, 1, 2}}, {0x2565, {0, 1, 2, 1}},
      {0x2566, {0, 2, 2, 2}}, {0x2567, {1, 2, 0, 2}}, {0x2568, {2, 1, 0, 1}},
      {0x2569, {2, 2, 0, 2}}, {0x256A, {1, 2, 1, 2}}, {0x256B, {2, 1, 2, 1}},
      {0x256C, {2, 2, 2, 2}},
  };
  return arms;
}

// The path of a box-drawing character in the cell whose top left is (x0, y0).
// Each arm runs from near the centre to the cell's edge; the lines of a
// double arm stop at, run on into, or turn the corner with those of the arms
// beside it, so that frames join as on the screen.
std::string BoxPath(const std::array<int, 4>& arms, double x0, double y0, int cellWidth) {
  const double cx = x0 + cellWidth / 2.0, cy = y0 + kCellHeight / 2.0, g = 2.5;
  std::ostringstream path;
  // Arm d (0 up, 1 right, 2 down, 3 left) in a frame where it points along
  // +a and its side s=-1 faces arm d-1.
  auto point = [&](int d, double a, double s) {
    switch (d) {
      case 0:
        return std::pair{cx + s, cy - a};
      case 1:
        return std::pair{cx + a, cy + s};
      case 2:
        return std::pair{cx - s, cy + a};
      default:
        return std::pair{cx - a, cy - s};
    }
  };
  auto line = [&](int d, double from, double to, double s) {
    auto [xa, ya] = point(d, from, s);
    auto [xb, yb] = point(d, to, s);
    path << 'M' << xa << ' ' << ya << 'L' << xb << ' ' << yb;
  };
  for (int d = 0; d < 4; ++d) {
    if (arms[d] == 0) continue;
    const double half = (d % 2 == 0 ? kCellHeight : cellWidth) / 2.0;
    const int before = arms[(d + 3) % 4], after = arms[(d + 1) % 4], across = arms[(d + 2) % 4];
    if (arms[d] == 1) {
      // A single arm meets a double line that runs through at its near side.
      line(d, before == 2 && after == 2 ? g : 0, half, 0);
      continue;
    }
    for (int side : {-1, 1}) {
      const int near = side < 0 ? before : after, far = side < 0 ? after : before;
      double from = 0;
      if (near == 2) {
        from = g;
      } else if (across != 2 && far == 2) {
        from = -g;
      }
      line(d, from, half, side * g);
    }
  }
  return path.str();
}

// Block elements as the share of the cell they fill and how densely.
struct Block {
  double x, y, w, h, opacity;
};
std::optional<Block> BlockOf(char32_t u) {
  switch (u) {
    case 0x2588:
      return Block{0, 0, 1, 1, 1};
    case 0x2580:
      return Block{0, 0, 1, 0.5, 1};
    case 0x2584:
      return Block{0, 0.5, 1, 0.5, 1};
    case 0x258C:
      return Block{0, 0, 0.5, 1, 1};
    case 0x2590:
      return Block{0.5, 0, 0.5, 1, 1};
    case 0x2591:
      return Block{0, 0, 1, 1, 0.25};
    case 0x2592:
      return Block{0, 0, 1, 1, 0.5};
    case 0x2593:
      return Block{0, 0, 1, 1, 0.75};
    default:
      return std::nullopt;
  }
}

void AppendEscaped(std::string& out, char32_t u) {
  switch (u) {
    case '&':
      out += "&amp;";
      return;
    case '<':
      out += "&lt;";
      return;
    case '>':
      out += "&gt;";
      return;
    default:
      out += Utf8(u);
  }
}

}  // namespace

std::string Snapshot::RowText(int y) const {
  std::string row;
  for (int x = 1; x <= columns; ++x) row += Utf8(Glyph(x, y));
  return row;
}

std::optional<std::vector<Snapshot>> ParseScreens(std::string_view text, std::string& error) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<Snapshot> screens;
  for (std::size_t i = 0; i < lines.size();) {
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(i + 1) + ": " + why;
      return std::nullopt;
    };
    Snapshot s;
    s.header = std::string(lines[i]);
    if (s.header.rfind("=== screen ", 0) != 0) return fail("no snapshot header");
    s.number = std::atoi(s.header.c_str() + 11);
    s.end = s.header.find(" end ") != std::string::npos;
    s.columns = Field(s.header, "mode");
    if (s.columns != 80 && s.columns != 40) return fail("mode is neither 80 nor 40");
    std::size_t cursor = s.header.find(" cursor=");
    if (cursor == std::string::npos ||
        std::sscanf(s.header.c_str() + cursor, " cursor=%d,%d", &s.cursorX, &s.cursorY) != 2) {
      return fail("no cursor");
    }
    if (i + 1 + 2 * Snapshot::kRows > lines.size()) return fail("snapshot cut short");
    for (int row = 0; row < Snapshot::kRows; ++row) {
      std::vector<char32_t> glyphs = DecodeUtf8(lines[i + 1 + row]);
      if (glyphs.size() != static_cast<std::size_t>(s.columns)) {
        i += 1 + row;
        return fail("a text row of " + std::to_string(glyphs.size()) + " glyphs");
      }
      s.glyphs.insert(s.glyphs.end(), glyphs.begin(), glyphs.end());
    }
    for (int row = 0; row < Snapshot::kRows; ++row) {
      std::string_view hex = lines[i + 1 + Snapshot::kRows + row];
      if (hex.size() != static_cast<std::size_t>(2 * s.columns)) {
        i += 1 + Snapshot::kRows + row;
        return fail("an attribute row of " + std::to_string(hex.size()) + " digits");
      }
      for (std::size_t k = 0; k < hex.size(); k += 2) {
        int high = HexDigit(hex[k]), low = HexDigit(hex[k + 1]);
        if (high < 0 || low < 0) return fail("an attribute that is not hex");
        s.attributes.push_back(static_cast<std::uint8_t>(high * 16 + low));
      }
    }
    screens.push_back(std::move(s));
    i += 1 + 2 * Snapshot::kRows;
    // A trailing empty line is the file's last line end.
    if (i + 1 == lines.size() && lines[i].empty()) break;
  }
  return screens;
}

std::string RenderSvg(const Snapshot& s) {
  const int cellWidth = kCellWidth;
  const int height = Snapshot::kRows * kCellHeight;
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kPictureWidth) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
         std::to_string(s.columns * cellWidth) + " " + std::to_string(height) +
         "\" preserveAspectRatio=\"none\" shape-rendering=\"crispEdges\">\n";
  out +=
      "<style>text{font-family:'DejaVu Sans Mono','Unifont',monospace;font-size:16px;"
      "white-space:pre}</style>\n";
  // Blinking cells and the cursor show and hide together, as on the screen.
  const char* blinkStart =
      "<g><animate attributeName=\"opacity\" values=\"1;0\" keyTimes=\"0;0.5\" "
      "calcMode=\"discrete\" dur=\"0.53s\" repeatCount=\"indefinite\"/>";

  // Backgrounds, a run of cells of one colour at a time.
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#000000\"/>\n";
  for (int y = 1; y <= Snapshot::kRows; ++y) {
    for (int x = 1; x <= s.columns;) {
      const int background = (s.Attribute(x, y) >> 4) & 0x07;
      int run = 1;
      while (x + run <= s.columns && ((s.Attribute(x + run, y) >> 4) & 0x07) == background) ++run;
      if (background != 0) {
        out += "<rect x=\"" + std::to_string((x - 1) * cellWidth) + "\" y=\"" +
               std::to_string((y - 1) * kCellHeight) + "\" width=\"" +
               std::to_string(run * cellWidth) + "\" height=\"" + std::to_string(kCellHeight) +
               "\" fill=\"" + kPalette[background] + "\"/>\n";
      }
      x += run;
    }
  }

  // Foregrounds: steady cells first, then the blinking ones in a group of
  // their own.
  for (bool blinking : {false, true}) {
    std::string layer;
    for (int y = 1; y <= Snapshot::kRows; ++y) {
      for (int x = 1; x <= s.columns; ++x) {
        const std::uint8_t attr = s.Attribute(x, y);
        const char32_t u = s.Glyph(x, y);
        if (((attr & 0x80) != 0) != blinking || u == ' ' || u == 0xA0) continue;
        const char* colour = kPalette[attr & 0x0F];
        const int x0 = (x - 1) * cellWidth, y0 = (y - 1) * kCellHeight;
        if (auto arms = BoxArms().find(u); arms != BoxArms().end()) {
          layer += "<path d=\"" + BoxPath(arms->second, x0, y0, cellWidth) + "\" stroke=\"" +
                   colour + "\" stroke-width=\"1.5\" fill=\"none\"/>\n";
        } else if (auto block = BlockOf(u)) {
          std::ostringstream rect;
          rect << "<rect x=\"" << x0 + block->x * cellWidth << "\" y=\""
               << y0 + block->y * kCellHeight << "\" width=\"" << block->w * cellWidth
               << "\" height=\"" << block->h * kCellHeight << "\" fill=\"" << colour << "\"";
          if (block->opacity < 1) rect << " fill-opacity=\"" << block->opacity << "\"";
          rect << "/>\n";
          layer += rect.str();
        } else {
          layer += "<text x=\"" + std::to_string(x0) + "\" y=\"" + std::to_string(y0 + 15) +
                   "\" fill=\"" + colour + "\" textLength=\"" + std::to_string(cellWidth) +
                   "\" lengthAdjust=\"spacingAndGlyphs\">";
          AppendEscaped(layer, u);
          layer += "</text>\n";
        }
      }
    }
    if (layer.empty()) continue;
    out += blinking ? std::string(blinkStart) + "\n" + layer + "</g>\n" : layer;
  }

  // The cursor: an underline in the colour of its cell, blinking.
  if (s.cursorX >= 1 && s.cursorX <= s.columns && s.cursorY >= 1 && s.cursorY <= Snapshot::kRows) {
    out += std::string(blinkStart) + "<rect x=\"" + std::to_string((s.cursorX - 1) * cellWidth) +
           "\" y=\"" + std::to_string((s.cursorY - 1) * kCellHeight + kCellHeight - 3) +
           "\" width=\"" + std::to_string(cellWidth) + "\" height=\"2\" fill=\"" +
           kPalette[s.Attribute(s.cursorX, s.cursorY) & 0x0F] + "\"/></g>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace kestrobel::tools
