#include "snapshot_display.h"

#include <cerrno>
#include <cstring>

#include "base/cp437.h"
#include "console/run_end.h"

namespace kestrobel {

std::string FormatSnapshot(const Screen& screen, int n, ShowMoment moment, int exitCode) {
  bool end = moment == ShowMoment::End;
  std::string text =
      "=== screen " + std::to_string(n) + (end ? " end" : " wait") +
      " mode=" + std::to_string(screen.columns) + " cursor=" + std::to_string(screen.cursorX) +
      "," + std::to_string(screen.cursorY) + " colour=" + std::to_string(screen.colour) +
      " beeps=" + std::to_string(screen.beeps) + " clock=" + std::to_string(screen.clockMs);
  if (end) text += " exit=" + std::to_string(exitCode);
  text += '\n';
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= screen.columns; ++x) {
      std::uint8_t c = screen.At(x, y).ch;
      text += (c == 0 || c == ' ') ? std::string(" ") : Utf8(Cp437ToUnicode(c));
    }
    text += '\n';
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int y = 1; y <= Screen::kRows; ++y) {
    for (int x = 1; x <= screen.columns; ++x) {
      std::uint8_t attr = screen.At(x, y).attr;
      text += kHex[attr >> 4];
      text += kHex[attr & 0x0F];
    }
    text += '\n';
  }
  return text;
}

std::unique_ptr<SnapshotDisplay> SnapshotDisplay::Open(const std::string& path,
                                                       std::string& error) {
  // Snapshots are added behind whatever the file already holds.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    error = "cannot write the screens file '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<SnapshotDisplay>(new SnapshotDisplay(file, path));
}

SnapshotDisplay::~SnapshotDisplay() {
  std::fclose(file_);
}

void SnapshotDisplay::Show(const Screen& screen, ShowMoment moment, int exitCode) {
  if (moment != ShowMoment::KeyWait && moment != ShowMoment::End) return;
  // After a failed write the file is no record of the run; nothing more goes in.
  if (!writeError_.empty()) return;
  std::string text = FormatSnapshot(screen, ++count_, moment, exitCode);
  // Each snapshot goes out at once, so that the file is whole however the run ends.
  bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
  written = std::fflush(file_) == 0 && written;
  if (!written) {
    writeError_ = "cannot write the screens file '" + path_ + "': " + std::strerror(errno);
    throw RunEnd{kScreensFileExit, "", ""};
  }
}

}  // namespace kestrobel
