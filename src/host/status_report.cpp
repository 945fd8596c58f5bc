#include "host/status_report.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "dos/disk.h"
#include "dos/journal_volume.h"

namespace kestrobel {
namespace {

constexpr std::size_t kMaxRead = 1 << 20;  // enough of a boot file to judge it

struct FileState {
  bool exists = false;
  std::uint8_t attributes = 0;
  std::string text;  // its first kMaxRead bytes, up to the first Ctrl+Z
};

FileState Look(Volume& volume, const char* name) {
  FileState state;
  DosPath path;
  path.name = name;
  if (volume.GetAttributes(path, state.attributes) != DosError::kNone) return state;
  state.exists = true;
  std::unique_ptr<VolumeFile> file;
  if (volume.OpenRead(path, file) != DosError::kNone) return state;
  char buffer[65536];
  for (;;) {
    std::size_t got = 0;
    if (file->Read(buffer, sizeof buffer, got) != DosError::kNone || got == 0) break;
    state.text.append(buffer, got);
    if (state.text.size() >= kMaxRead) break;
  }
  file->Close();
  if (std::size_t end = state.text.find('\x1A'); end != std::string::npos) state.text.resize(end);
  return state;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, std::min(text.find('\r'), std::size_t{255}));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string AttributeWords(std::uint8_t attributes) {
  std::string words;
  auto add = [&](std::uint8_t bit, const char* word) {
    if (attributes & bit) words += std::string(words.empty() ? "" : ", ") + word;
  };
  add(kAttrReadOnly, "read-only");
  add(kAttrHidden, "hidden");
  add(kAttrSystem, "system");
  add(kAttrArchive, "archive");
  return words.empty() ? "no attributes" : words;
}

/// The BootGUI values of MSDOS.SYS, as its lines give them.
std::string BootGuiValues(const std::string& text) {
  std::string values;
  for (const std::string& line : Lines(text)) {
    if (line.rfind("BootGUI=", 0) == 0) values += (values.empty() ? "" : ", ") + line.substr(8);
  }
  return values;
}

bool IsMenuConfig(const FileState& config) {
  return config.exists && config.text.rfind("[menu]\r\n", 0) == 0 &&
         config.text.find("menuitem=Win95,") != std::string::npos;
}

bool IsMenuAutoexec(const FileState& autoexec) {
  return autoexec.exists && autoexec.text.find("\r\ngoto %config%\r\n") != std::string::npos;
}

/// The Windows 3.x folder the menu AUTOEXEC.BAT starts Windows 3.1 from.
std::optional<std::string> Win31Folder(const FileState& autoexec) {
  std::vector<std::string> lines = Lines(autoexec.text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != ":Win31") continue;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j] == "goto end") {
        const std::string& start = lines[j - 1];
        if (start.size() >= 4 && start.compare(start.size() - 4, 4, "\\win") == 0) {
          return start.substr(0, start.size() - 4);
        }
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

struct DriveReport {
  std::vector<std::string> lines;
  std::vector<std::string> mends;  // each: what is wrong, then the step that mends it
};

DriveReport LookAtDrive(Volume& volume, char letter) {
  const std::string drive = std::string(1, letter) + ":\\";
  DriveReport report;
  auto line = [&](const std::string& text) { report.lines.push_back(text); };
  auto mend = [&](const std::string& wrong, const std::string& step) {
    report.mends.push_back(wrong + "\n      mend: " + step);
  };

  const FileState msdos = Look(volume, "MSDOS.SYS");
  const FileState newSys = Look(volume, "NEW.SYS");
  const FileState marker = Look(volume, "CHECKUP.$$1");
  const FileState config = Look(volume, "CONFIG.SYS");
  const FileState autoexec = Look(volume, "AUTOEXEC.BAT");
  const FileState keptConfig = Look(volume, "CONF.$$1");
  const FileState keptAutoexec = Look(volume, "AUTO.$$1");
  const JournalFinding journal = InspectJournal(volume);

  const std::string markerLine = FirstLine(marker.text);
  const bool saysInstalled = marker.exists && markerLine == "Installed";
  const bool saysNotInstalled = marker.exists && markerLine == "Not Installed";
  const bool menuConfig = IsMenuConfig(config);
  const bool menuAutoexec = IsMenuAutoexec(autoexec);
  const bool menu = menuConfig && menuAutoexec;
  const std::string bootGui = msdos.exists ? BootGuiValues(msdos.text) : "";

  // What is there.
  if (menu) {
    std::optional<std::string> win31 = Win31Folder(autoexec);
    line(std::string("start-up menu: installed, Windows 95") +
         (win31 ? ", Windows 3.1 from " + *win31 : "") + " and DOS");
  } else if (menuConfig || menuAutoexec) {
    line(std::string("start-up menu: half there (") + (menuConfig ? "CONFIG.SYS" : "AUTOEXEC.BAT") +
         " is the menu's, " + (menuConfig ? "AUTOEXEC.BAT" : "CONFIG.SYS") + " is not)");
  } else {
    line("start-up menu: not installed");
  }
  if (msdos.exists) {
    line("MSDOS.SYS: BootGUI=" + (bootGui.empty() ? std::string("(no such line)") : bootGui) +
         ", " + AttributeWords(msdos.attributes));
  } else {
    line("MSDOS.SYS: missing");
  }
  if (newSys.exists) line("NEW.SYS: there, " + AttributeWords(newSys.attributes));
  line(marker.exists
           ? "marker CHECKUP.$$1: \"" + markerLine + "\", " + AttributeWords(marker.attributes)
           : "marker CHECKUP.$$1: missing");
  auto boot = [&](const char* name, const FileState& file, bool menuFile) {
    line(std::string(name) + ": " +
         (!file.exists ? "missing"
                       : std::string(menuFile ? "the start-up menu's" : "the user's own") + ", " +
                             std::to_string(file.text.size()) + " bytes"));
  };
  boot("CONFIG.SYS", config, menuConfig);
  boot("AUTOEXEC.BAT", autoexec, menuAutoexec);
  std::string kept;
  if (keptConfig.exists) kept += "CONF.$$1 (the previous CONFIG.SYS)";
  if (keptAutoexec.exists) {
    kept += std::string(kept.empty() ? "" : ", ") + "AUTO.$$1 (the previous AUTOEXEC.BAT)";
  }
  line("kept files: " + (kept.empty() ? std::string("none") : kept));

  // What needs mending, most urgent first: with an interrupted procedure the
  // rest is not worth judging until the next run has put it right.
  if (journal.kind == JournalFinding::Kind::kNothingChanged) {
    mend("a procedure was cut short before it changed anything (its journal " + drive +
             journal.files.front() + " is there)",
         "run kestrobel once with this drive: before its first screen it erases the journal");
  } else if (journal.kind == JournalFinding::Kind::kInterrupted ||
             journal.kind == JournalFinding::Kind::kFinished) {
    const bool cut = journal.kind == JournalFinding::Kind::kInterrupted;
    mend(journal.procedure +
             (cut ? " was cut short" : " finished, but was stopped before it cleared up") +
             " (its journal " + drive + journal.files.front() + " is there)",
         std::string("run kestrobel once with this drive: before its first screen it ") +
             (cut ? "puts the drive back as it was before " : "clears what was left by ") +
             journal.procedure);
  } else if (journal.kind == JournalFinding::Kind::kUntrusted) {
    mend(drive + journal.files.front() + " looks like an undo journal, but " + journal.why,
         "kestrobel leaves it alone: look at it, put the drive right by hand, then erase " + drive +
             journal.files.front());
  } else {
    if (!msdos.exists && newSys.exists) {
      mend("MSDOS.SYS is missing, its rewrite is there as NEW.SYS",
           "REN " + drive + "NEW.SYS MSDOS.SYS, then ATTRIB +R +H +S " + drive + "MSDOS.SYS");
    }
    if (saysInstalled && !menu && !keptConfig.exists && !keptAutoexec.exists) {
      mend(
          "the marker says \"Installed\" but the start-up menu is not there, so Uninstall would "
          "erase your own CONFIG.SYS and AUTOEXEC.BAT",
          "ATTRIB -R -H -S " + drive + "CHECKUP.$$1, then DEL " + drive +
              "CHECKUP.$$1; the next run's first-use question (answer 1) makes it anew");
    } else if (!saysInstalled && menu && keptConfig.exists && keptAutoexec.exists) {
      mend("the start-up menu is installed but the marker " +
               std::string(marker.exists ? "says \"" + markerLine + "\"" : "is missing") +
               ", so Uninstall cannot run and Install would wrap the menu in another one",
           std::string(marker.exists ? "ATTRIB -R -H -S " + drive + "CHECKUP.$$1, then " : "") +
               "ECHO Installed>" + drive + "CHECKUP.$$1");
    } else if (!saysInstalled && !menu && (keptConfig.exists || keptAutoexec.exists)) {
      for (auto [keptName, keptFile, bootName, bootFile] :
           {std::tuple{"CONF.$$1", &keptConfig, "CONFIG.SYS", &config},
            std::tuple{"AUTO.$$1", &keptAutoexec, "AUTOEXEC.BAT", &autoexec}}) {
        if (!keptFile->exists) continue;
        if (!bootFile->exists) {
          mend(std::string(bootName) + " exists only as its kept copy " + keptName,
               "MOVE " + drive + keptName + " " + drive + bootName);
        } else {
          mend(std::string("a kept ") + keptName + " from an earlier run lies beside " + bootName +
                   ", so Install's MOVE would fail",
               "compare it with " + std::string(bootName) + ", then DEL " + drive + keptName);
        }
      }
    } else if (saysInstalled && menu && (!keptConfig.exists || !keptAutoexec.exists)) {
      const char* missing = !keptConfig.exists ? "CONF.$$1" : "AUTO.$$1";
      mend(std::string("the kept ") + missing +
               " is missing, so Uninstall would leave the drive without a boot file",
           std::string("put a copy of your own ") +
               (!keptConfig.exists ? "CONFIG.SYS" : "AUTOEXEC.BAT") + " there as " + drive +
               missing + " before Uninstall");
    } else if (!menu && (menuConfig || menuAutoexec)) {
      const char* half = menuConfig ? "CONFIG.SYS" : "AUTOEXEC.BAT";
      mend(std::string(half) + " is the start-up menu's but the rest is not installed",
           std::string("replace ") + half + " with your own (kept as " +
               (menuConfig ? "CONF.$$1" : "AUTO.$$1") + " if it is there)");
    }
    if (msdos.exists && !menu && bootGui.find('0') != std::string::npos) {
      mend("MSDOS.SYS says BootGUI=0 without the start-up menu, so Windows 95 starts at a prompt",
           "ATTRIB -R -H -S " + drive +
               "MSDOS.SYS, change BootGUI=0 to BootGUI=1 in it, then "
               "ATTRIB +R +H +S " +
               drive + "MSDOS.SYS");
    }
  }

  // What the procedures would do.
  if (report.mends.empty()) {
    if (!marker.exists) {
      line("Install: would work once the first-use question (answer 1) has made the marker");
    } else if (saysInstalled) {
      line("Install: would refuse, the start-up menu is installed");
    } else {
      line("Install: would work");
    }
    line(saysNotInstalled || !marker.exists
             ? "Uninstall: would refuse, the start-up menu is not installed"
             : "Uninstall: would work");
  } else {
    line("Install and Uninstall: not until the drive is mended");
  }
  return report;
}

}  // namespace

StatusReport ReportStatus(std::map<char, std::unique_ptr<Volume>>& volumes,
                          const std::map<char, std::filesystem::path>& paths,
                          const std::map<char, std::string>& damaged) {
  StatusReport status;
  for (auto& [letter, volume] : volumes) {
    if (auto damage = damaged.find(letter); damage != damaged.end()) {
      // What mtools reads from it may be wrong; no run will change it.
      auto path = paths.find(letter);
      status.needsAttention = true;
      status.text += std::string(1, letter) + ": " +
                     (path == paths.end() ? std::string() : path->second.string()) +
                     "\n  needs attention:\n";
      for (std::size_t start = 0; start < damage->second.size();) {
        std::size_t end = std::min(damage->second.find('\n', start), damage->second.size());
        status.text += "    " + damage->second.substr(start, end - start) + "\n";
        start = end + 1;
      }
      status.text +=
          "      mend: repair it (ScanDisk on the PC, or fsck.fat -a on a copy of it); "
          "until then kestrobel refuses it\n";
      continue;
    }
    DosPath msdos, newSys;
    msdos.name = "MSDOS.SYS";
    newSys.name = "NEW.SYS";
    std::uint8_t ignored = 0;
    if (volume->GetAttributes(msdos, ignored) != DosError::kNone &&
        volume->GetAttributes(newSys, ignored) != DosError::kNone &&
        InspectJournal(*volume).kind == JournalFinding::Kind::kNone) {
      continue;
    }
    DriveReport report = LookAtDrive(*volume, letter);
    auto path = paths.find(letter);
    status.text += std::string(1, letter) + ": " +
                   (path == paths.end() ? std::string() : path->second.string()) + "\n";
    for (const std::string& line : report.lines) status.text += "  " + line + "\n";
    if (report.mends.empty()) {
      status.text += "  sound\n";
    } else {
      status.needsAttention = true;
      status.text += "  needs attention:\n";
      for (const std::string& mend : report.mends) status.text += "    " + mend + "\n";
    }
  }
  if (status.text.empty()) status.text = "no drive with an MSDOS.SYS\n";
  return status;
}

}  // namespace kestrobel
