// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// Runs the real program with the same keys twice, once with --dry-run and
// once without, each on its own copy of a machine: the dry run must change
// nothing at all, go exactly as the real run (screens, exit code, messages),
// and its report, applied to the drives as they were, must give the drives
// as the real run left them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "base/run_program.h"
#include "dos/disk.h"
#include "host/demo_machine.h"
#include "support/fat_image.h"
#include "support/fuse_probe.h"
#include "support/temp_drives.h"
#include "support/tree_snapshot.h"

// Declared outside the namespaces so that it means the C library's own variable; inside them it
// would be a different one that nothing defines.
extern char** environ;

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

/// A file as DOS sees it.
struct DosFile {
  std::string bytes;
  std::uint8_t attributes = 0;
  // Also used when whole DosState maps are compared, so a difference in attributes counts as much
  // as one in bytes.
  bool operator==(const DosFile&) const = default;
};
// GoogleTest finds this by its name and argument type. The attributes are printed as a number,
// because a std::uint8_t would come out as a character.
void PrintTo(const DosFile& file, std::ostream* out) {
  *out << "attributes " << int{file.attributes} << ", " << testing::PrintToString(file.bytes);
}
/// Files by DOS path ("C:\AUTOEXEC.BAT"), upper case.
using DosState = std::map<std::string, DosFile>;

// Changes ASCII letters only, so the bytes of a UTF-8 character stay whole. It gives host names
// and the report's names the same key in a DosState.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A file that cannot be opened gives an empty string, not an error. Callers that must tell the two
// apart check for emptiness themselves.
std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

/// The files of host folders that stand for drives (letter to folder).
DosState FolderState(const std::map<char, fs::path>& drives) {
  DosState state;
  for (const auto& [letter, root] : drives) {
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      // Folders are left out, so neither an empty folder nor a folder's attributes take part in
      // the comparison.
      if (!item.is_regular_file()) continue;
      std::string dosPath = std::string(1, letter) + ":";
      // Joins the parts below the root with backslashes: WINDOWS/MOVE.EXE under the folder for C
      // becomes C:\WINDOWS\MOVE.EXE.
      for (const auto& part : fs::relative(item.path(), root)) dosPath += "\\" + part.string();
      DosFile file{ReadHost(item.path()), 0};
      char value[32] = {};
      const std::string host = item.path().string();
      // One byte less than the buffer is offered, so the value always ends in a zero for
      // std::stoul. A file without the attribute gives an error here and keeps 0.
      if (getxattr(host.c_str(), "user.DOSATTRIB", value, sizeof value - 1) > 0) {
        file.attributes = static_cast<std::uint8_t>(std::stoul(value, nullptr, 16));
      }
      struct stat st {};
      // A file that nobody may write is read-only for DOS even when the extended attribute does
      // not say so.
      if (stat(host.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) file.attributes |= 0x01;
      state[Upper(dosPath)] = file;
    }
  }
  return state;
}

/// Read-only for DOS, as the program keeps it on a host file.
void MakeReadOnly(const fs::path& file) {
  // The attribute is set first, because changing it needs write permission, which the next step
  // takes away. The length 3 leaves out the closing zero.
  ASSERT_EQ(setxattr(file.c_str(), "user.DOSATTRIB", "0x1", 3, 0), 0);
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// The report's word "none" has no capital letters and so gives 0; "RHS" gives three bits.
std::uint8_t AttributeBits(const std::string& letters) {
  std::uint8_t bits = 0;
  for (char c : letters) {
    if (c == 'R') bits |= kAttrReadOnly;
    if (c == 'H') bits |= kAttrHidden;
    if (c == 'S') bits |= kAttrSystem;
    if (c == 'A') bits |= kAttrArchive;
  }
  return bits;
}

// A line end at the very end makes no extra line, but blank lines inside stay as empty strings.
// ApplyReport relies on them to separate the parts of the report.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// UTF-8 back to code page 437; a character it lacks fails the test.
std::string Cp437(const std::string& utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte tells how many bytes follow, and the mask below keeps its payload. For 0xC3
    // 0xA9 one byte follows: 0xC3 gives 3, shifted by 6 and joined with 0x29 that is U+00E9, byte
    // 0x82 in code page 437.
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t u = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
      u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += extra + 1;
    // ShownLines leaves a tab as it is instead of showing a glyph, so the way back must do the
    // same.
    int code = u == U'\t' ? '\t' : UnicodeToCp437(u);
    EXPECT_GE(code, 0) << "no code page 437 character for U+" << std::hex << int(u);
    bytes += static_cast<char>(code);
  }
  return bytes;
}

/// The CP437 bytes of a file as the diff's lines, in UTF-8.
std::vector<std::string> ShownLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Only the pair ends a line. A lone CR or LF goes through the table below and becomes a glyph,
    // so a "\n" in the result can only be the mark of a line end.
    if (bytes.compare(i, 2, "\r\n") == 0) {
      lines.push_back(line + "\n");
      line.clear();
      // Skips the LF; the loop's own step skips the CR.
      ++i;
      continue;
    }
    auto c = static_cast<std::uint8_t>(bytes[i]);
    line += c == '\t' ? std::string("\t") : Utf8(Cp437ToUnicode(c));
  }
  if (!line.empty()) lines.push_back(line);  // no line end: no "\n"
  return lines;
}

/// Applies one file's unified diff to `before`; the bytes it gives.
std::string ApplyDiff(const std::string& before, const std::vector<std::string>& diff) {
  std::vector<std::string> old = ShownLines(before), result;
  std::size_t at = 0;
  // Starts behind the "---" and "+++" lines. Every content line has a blank, plus or minus in
  // front, so none can be mistaken for a hunk header.
  for (std::size_t i = 2; i < diff.size(); ++i) {
    const std::string& line = diff[i];
    if (line.rfind("@@ -", 0) == 0) {
      std::size_t start = std::stoul(line.substr(4));
      // Without a count the old side has one line. In "@@ -1 +1,3 @@" the first comma lies behind
      // the blank and belongs to the new side, so count is 1; in "@@ -0,0 +1 @@" it lies before
      // the blank and count is 0.
      std::size_t comma = line.find(','), blank = line.find(' ', 4);
      std::size_t count = comma < blank ? std::stoul(line.substr(comma + 1)) : 1;
      std::size_t first = count == 0 ? start : start - 1;
      // Hunks must come in order and not overlap. The lines between them are copied unchanged.
      EXPECT_GE(first, at) << line;
      while (at < first && at < old.size()) result.push_back(old[at++]);
      continue;
    }
    // The mark stands behind the line it speaks of, so one line is looked ahead. Such a line gets
    // no "\n", just as ShownLines gives none to an unended last line.
    bool unended = i + 1 < diff.size() && diff[i + 1] == "\\ No newline at end of file";
    std::string text = line.substr(1) + (unended ? "" : "\n");
    if (line[0] == ' ' || line[0] == '-') {
      EXPECT_LT(at, old.size()) << line;
      if (at < old.size()) {
        // Kept and removed lines must be exactly what the old file has at this place, or the
        // report describes some other file.
        EXPECT_EQ(old[at++], text) << "the diff does not fit: " << line;
      }
    }
    if (line[0] == ' ' || line[0] == '+') result.push_back(text);
    if (unended) ++i;
  }
  while (at < old.size()) result.push_back(old[at++]);
  std::string bytes;
  for (const std::string& line : result) {
    // Turns the mark back into CR LF, and leaves a last line without an end as it was.
    bool ended = !line.empty() && line.back() == '\n';
    bytes += Cp437(ended ? line.substr(0, line.size() - 1) : line) + (ended ? "\r\n" : "");
  }
  return bytes;
}

/// What the report says, applied to the drives as they were before the run.
DosState ApplyReport(const std::string& report, const DosState& before) {
  std::vector<std::string> lines = SplitLines(report);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return before;
  if (lines[0].find("nothing either") != std::string::npos) {
    EXPECT_EQ(lines.size(), 1u) << report;
    return before;
  }
  EXPECT_EQ(lines[0].rfind("Dry run: nothing on the drives was changed.", 0), 0u) << lines[0];
  struct Listed {
    std::string verb, path;
    std::vector<std::string> details;
  };
  std::vector<Listed> listed;
  std::size_t i = 2;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    Listed entry;
    // The verb fills seven columns, so "erased " carries a blank, and the path begins at column 8.
    entry.verb = lines[i].substr(0, 7);
    std::string rest = lines[i].substr(8);
    std::size_t open = rest.find(" (");
    entry.path = rest.substr(0, open);
    if (open != std::string::npos) {
      // Drops the opening " (" and the closing bracket, three characters in all, then cuts the
      // rest at each comma and blank.
      std::string details = rest.substr(open + 2, rest.size() - open - 3);
      for (std::size_t from = 0;;) {
        std::size_t comma = details.find(", ", from);
        entry.details.push_back(details.substr(from, comma - from));
        if (comma == std::string::npos) break;
        from = comma + 2;
      }
    }
    listed.push_back(entry);
  }
  std::map<std::string, std::vector<std::string>> diffs;  // by the "+++" path
  while (i < lines.size()) {
    ++i;  // the blank line in front
    std::vector<std::string> diff;
    // An empty line of a file still has its diff sign in front, so only the gap between two diffs
    // is really empty.
    for (; i < lines.size() && !lines[i].empty(); ++i) diff.push_back(lines[i]);
    if (diff.size() < 3 || diff[1].rfind("+++ ", 0) != 0) {
      ADD_FAILURE() << "not a diff: " << testing::PrintToString(diff);
      continue;
    }
    diffs[diff[1].substr(4)] = diff;
  }

  DosState state = before;
  for (const Listed& entry : listed) {
    SCOPED_TRACE(entry.verb + " " + entry.path);
    const std::string path = Upper(entry.path);
    if (entry.verb == "erased ") {
      // One erased entry means that the file was there.
      EXPECT_EQ(state.erase(path), 1u);
      continue;
    }
    EXPECT_TRUE(entry.verb == "created" || entry.verb == "changed");
    // A created file must not be there yet and a changed one must. The count has to come before
    // the index below, which adds a missing file with no bytes and no attributes.
    EXPECT_EQ(state.count(path), entry.verb == "changed" ? 1u : 0u);
    DosFile& file = state[path];
    // A changed file may differ only in name or attributes, so its old bytes can stand. A created
    // one needs a source: a move, the word "empty" or a diff.
    bool contentKnown = entry.verb == "changed";
    for (const std::string& detail : entry.details) {
      if (detail.rfind("moved from ", 0) == 0) {
        // Taken from the state before the run, because the source may already be erased or
        // rewritten by now: Install moves AUTOEXEC.BAT to AUTO.$$1 and writes a new AUTOEXEC.BAT.
        file.bytes = before.at(Upper(detail.substr(11))).bytes;
        contentKnown = true;
      } else if (detail.rfind("attributes ", 0) == 0) {
        std::size_t arrow = detail.find(" -> ");
        std::string old = detail.substr(11, arrow - 11), now = detail.substr(arrow + 4);
        // The old attributes in the report must be those of the state. For a created file that is
        // none, also after a move.
        EXPECT_EQ(AttributeBits(old), file.attributes) << detail;
        file.attributes = AttributeBits(now);
      } else if (detail == "empty") {
        file.bytes.clear();
        contentKnown = true;
      } else {
        ADD_FAILURE() << "a detail these runs do not give: " << detail;
      }
    }
    if (auto diff = diffs.find(entry.path); diff != diffs.end()) {
      // The diff starts from the file as it was before the run, or from nothing when the file is
      // new, and its result replaces the bytes set so far.
      file.bytes = ApplyDiff(entry.verb == "created" ? "" : before.at(path).bytes, diff->second);
      // Taken out once used, so what remains at the end belongs to no listed file.
      diffs.erase(diff);
      contentKnown = true;
    }
    EXPECT_TRUE(contentKnown) << "the report says nothing of the new content";
  }
  for (const auto& [path, diff] : diffs) ADD_FAILURE() << "a diff of an unlisted file " << path;
  return state;
}

/// Fails for each file in which two states differ, naming it.
void ExpectSameFiles(const DosState& got, const DosState& expected, const std::string& report) {
  // The first pass finds files that are missing or differ, the second those that are too many.
  for (const auto& [path, file] : expected) {
    auto found = got.find(path);
    if (found == got.end()) {
      ADD_FAILURE() << path << " is missing\n" << report;
    } else {
      EXPECT_EQ(found->second, file) << path << "\n" << report;
    }
  }
  for (const auto& [path, file] : got) {
    if (!expected.count(path)) ADD_FAILURE() << path << " should not be there\n" << report;
  }
}

struct Outcome {
  int exitCode = -1;
  std::string out, err, screens;
};

Outcome RunKestrobel(const std::vector<std::string>& args, const fs::path& screens) {
  std::vector<std::string> argv = {KESTROBEL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--screens", screens.string()});
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  ProgramResult result = RunProgram(argv, environment);
  // The screens are read only after the program has ended, when the file is complete.
  return {result.status, result.output, result.errors, ReadHost(screens)};
}

class DryRun : public ::testing::Test {
 protected:
  DryRun() : folders_("") {}

  fs::path Base() const { return folders_.Base(); }
  fs::path Keys(const std::string& text) {
    // Keys and screens share one counter, so each call to either gives a path not used before in
    // this test.
    fs::path path = Base() / ("keys" + std::to_string(++count_));
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path Screens() { return Base() / ("screens" + std::to_string(++count_)); }

  /// Runs `args` with the keys `keys` both ways, the dry run on the drives
  /// `dryDrives` (whose host files `dryFiles` must stay as they are) and the
  /// real one on their copy; gives the dry run's report.
  std::string BothWays(const std::vector<std::string>& dryArgs,
                       const std::vector<std::string>& realArgs, const std::string& keys,
                       const std::function<void()>& checkUntouched) {
    // One key file serves both runs, so a difference between them cannot come from the input.
    fs::path keyFile = Keys(keys);
    std::vector<std::string> dry = dryArgs;
    dry.insert(dry.end(), {"--dry-run", "--keys", keyFile.string()});
    std::vector<std::string> real = realArgs;
    real.insert(real.end(), {"--keys", keyFile.string()});
    Outcome dryRun = RunKestrobel(dry, Screens());
    // Must come before the real run: the disk tests take their snapshot of a folder that also
    // holds the real run's copy, which is about to change.
    checkUntouched();
    Outcome realRun = RunKestrobel(real, Screens());
    EXPECT_EQ(dryRun.exitCode, realRun.exitCode);
    EXPECT_EQ(dryRun.err, realRun.err);
    // Two runs that drew nothing would have equal screens, so the comparison below needs this one
    // first.
    EXPECT_FALSE(dryRun.screens.empty());
    EXPECT_TRUE(dryRun.screens == realRun.screens) << "the screens differ";
    // The run's own standard output (a run-time error line) comes first.
    EXPECT_EQ(dryRun.out.rfind(realRun.out, 0), 0u) << dryRun.out;
    // What follows the part common to both is the report. The smaller length keeps substr within
    // the string when the dry run printed less.
    return dryRun.out.substr(std::min(realRun.out.size(), dryRun.out.size()));
  }

  TempDrives folders_;
  int count_ = 0;
};

// Up to the main menu of a fresh demo machine, the first use answered.
const std::string kToMainMenu = "c\n\n1\n1\n1\ny\nx1\n";
const std::string kInstall = kToMainMenu + "1\n2\ng5\n";

TEST_F(DryRun, ReportsWhatTheRealRunDoesAndChangesNothing) {
  struct Case {
    const char* what;
    std::string keys;
    int exitCode;
    std::function<void(const fs::path& demo)> setUp;  // on both machines
  };
  // A real Install on each machine, so that Uninstall finds something to take back.
  auto installed = [this](const fs::path& demo) {
    Outcome outcome =
        RunKestrobel({"--demo", demo.string(), "--keys", Keys(kInstall).string()}, Screens());
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  };
  const Case cases[] = {
      {"Install with Windows 3.x, on boot files with code page 437 and no last line end",
       kToMainMenu + "1\n1\nC:\\WIN31\ng5\n", 0,
       [](const fs::path& demo) {
         std::ofstream(demo / "C" / "AUTOEXEC.BAT", std::ios::app | std::ios::binary)
             << "REM Gr\x94\xe1"
                "e \xc9\xcd\xbb\r\nECHO \x81";
       }},
      {"Install for Windows 95 alone", kInstall, 0, nullptr},
      {"Uninstall", "c\n\n1\n1\n1\ny\nx2\n2\np5\n", 0, installed},
      {"Help", kToMainMenu + "4\n\n\n5\n\n", 0, nullptr},
      {"Upgrade", kToMainMenu + "3\n\nu\n5\n", 0, nullptr},
      {"an Install that fails on a read-only AUTOEXEC.BAT", kInstall, 5,
       [](const fs::path& demo) {
         // MOVE cannot keep it over an AUTO.$$1 that is there; the writer then
         // cannot replace it.
         std::ofstream(demo / "C" / "AUTO.$$1", std::ios::binary) << "OLD\r\n";
         // Done last, since the file could not be written afterwards by an ordinary user.
         MakeReadOnly(demo / "C" / "AUTOEXEC.BAT");
       }},
      {"an Install broken off by Ctrl-Break", kToMainMenu + "1\n{CtrlBreak}", 255, nullptr},
      {"an Install whose keys run out", kToMainMenu + "1\n2\n", 250, nullptr},
      {"Quit at once", "q\n", 0, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dryDemo = Base() / ("dry" + std::to_string(n));
    const fs::path realDemo = Base() / ("real" + std::to_string(n++));
    // Both machines are made and set up the same way before anything is recorded, so they differ
    // only in which run they get.
    for (const fs::path& demo : {dryDemo, realDemo}) {
      ASSERT_EQ(PrepareDemoMachine(demo), "");
      if (c.setUp) c.setUp(demo);
    }
    const auto untouched = SnapshotTree(dryDemo);
    const std::map<char, fs::path> realDrives = {{'A', realDemo / "A"}, {'C', realDemo / "C"}};
    const DosState before = FolderState(realDrives);
    // The report comes from the dry machine but is applied to the state of the real one, which is
    // sound only if both begin alike.
    ASSERT_TRUE(FolderState({{'A', dryDemo / "A"}, {'C', dryDemo / "C"}}) == before);

    std::string report =
        BothWays({"--demo", dryDemo.string()}, {"--demo", realDemo.string()}, c.keys, [&] {
          // Not a byte, an attribute, a permission or a date; nothing left beside.
          EXPECT_EQ(SnapshotTree(dryDemo), untouched);
        });
    // One more run, without any keys, on the machine the real run left. The state is read after
    // it, so anything it changed would show as a difference from the report.
    EXPECT_EQ(RunKestrobel({"--demo", realDemo.string(), "--keys", Keys("").string()}, Screens())
                  .exitCode,
              250);
    const DosState after = FolderState(realDrives);
    ExpectSameFiles(ApplyReport(report, before), after, report);
    // Holds both ways: the report may say that nothing would change only if nothing did, and must
    // say so then.
    EXPECT_EQ(report.find("nothing either") != std::string::npos, before == after) << report;
  }
}

/// A hard-disk image whose first partition holds the demo machine's boot
/// drive `demoC`, the attributes of MSDOS.SYS with it; gives the partition's
/// offset.
std::uint64_t MakeBootImage(const FatImages& images, const fs::path& image, const fs::path& demoC) {
  // HardDisk takes a bare file name and puts the image in the folder of images, so `image` has to
  // lie there.
  const auto offsets = images.HardDisk(image.filename().string(), {{0x06, 40960, 16}});
  const std::string at = FatImages::At(image, offsets[0]);
  images.Folder(at, "WINDOWS");
  images.Folder(at, "WINDOWS/COMMAND");
  for (const char* file : {"MSDOS.SYS", "CONFIG.SYS", "AUTOEXEC.BAT", "WINDOWS/COMMAND/ATTRIB.EXE",
                           "WINDOWS/COMMAND/MOVE.EXE", "WINDOWS/COMMAND/XCOPY.EXE"}) {
    images.Put(at, file, ReadHost(demoC / file));
  }
  // Copying carries no DOS attributes over from the host, so they are set here: read-only, hidden
  // and system on, archive off.
  images.Must({"mattrib", "-i", at, "+r", "+h", "+s", "-a", "::/MSDOS.SYS"});
  return offsets[0];
}

/// The root files of an image's boot drive that a run may touch, as DOS
/// sees them through mtools.
DosState ImageState(const FatImages& images, const fs::path& image, std::uint64_t offset) {
  const std::string where = FatImages::At(image, offset);
  DosState state;
  // Names that are not on the drive are left out of the state, so a created or erased file shows
  // as a key on one side only.
  for (const char* name : {"MSDOS.SYS", "CONFIG.SYS", "AUTOEXEC.BAT", "AUTO.$$1", "CONF.$$1",
                           "CHECKUP.$$1", "NEW.SYS", "UP.DAT", "README.TXT"}) {
    if (auto bytes = images.Get(where, name)) {
      state[std::string("C:\\") + name] = {*bytes, AttributeBits(images.Attrib(where, name))};
    }
  }
  return state;
}

TEST_F(DryRun, OnADiskImageTheImageStaysByteForByte) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mmd", "mattrib", "mtype", "mdir");
  FatImages images;
  ASSERT_EQ(PrepareDemoMachine(Base() / "demo"), "");
  const fs::path dryImage = images.Base() / "disk.img";
  const std::uint64_t offset = MakeBootImage(images, dryImage, Base() / "demo" / "C");
  const fs::path realImage = images.Base() / "real.img";
  // Copied once the image is complete, so both runs start from the same bytes and one partition
  // offset fits both.
  fs::copy_file(dryImage, realImage);
  const DosState before = ImageState(images, realImage, offset);
  const std::string bytes = ReadHost(dryImage);
  // The image and everything beside it: its date, and no lock or journal left.
  const auto untouched = SnapshotTree(images.Base());

  const std::string floppy = "A=" + (Base() / "demo" / "A").string();
  std::string report =
      BothWays({"--drive", "C=" + dryImage.string() + "@1", "--drive", floppy},
               {"--drive", "C=" + realImage.string() + "@1", "--drive", floppy}, kInstall, [&] {
                 EXPECT_TRUE(ReadHost(dryImage) == bytes) << "the image changed";
                 EXPECT_EQ(SnapshotTree(images.Base()), untouched);
               });
  const DosState after = ImageState(images, realImage, offset);
  // Without a real change an empty report would fit as well, and the comparison would show
  // nothing.
  ASSERT_NE(before, after) << "the real run changed nothing";
  ExpectSameFiles(ApplyReport(report, before), after, report);
}

TEST_F(DryRun, OnADynamicVhdTheFileStaysByteForByte) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "mmd", "mattrib", "mtype", "mdir", "qemu-img");
  // The text gives the reason why the export cannot be used here and is empty when it can.
  if (!FuseExportProblem().empty()) GTEST_SKIP() << FuseExportProblem();
  FatImages images;
  ASSERT_EQ(PrepareDemoMachine(Base() / "demo"), "");
  const fs::path raw = images.Base() / "disk.img";
  const std::uint64_t offset = MakeBootImage(images, raw, Base() / "demo" / "C");
  // Read from the raw image the virtual disks are made from, because mtools cannot look into a
  // dynamic VHD.
  const DosState before = ImageState(images, raw, offset);
  const fs::path dryVhd = Base() / "dry.vhd", realVhd = Base() / "real.vhd";
  images.Must({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic",
               raw.string(), dryVhd.string()});
  fs::copy_file(dryVhd, realVhd);
  const std::string bytes = ReadHost(dryVhd);
  const auto untouched = SnapshotTree(Base());

  const std::string floppy = "A=" + (Base() / "demo" / "A").string();
  const std::string dryDrive = "C=" + dryVhd.string() + "@1";
  std::string report =
      BothWays({"--drive", dryDrive, "--drive", floppy},
               {"--drive", "C=" + realVhd.string() + "@1", "--drive", floppy}, kInstall, [&] {
                 EXPECT_TRUE(ReadHost(dryVhd) == bytes) << "the virtual disk changed";
                 std::map<std::string, TreeEntry> now = SnapshotTree(Base());
                 // The key and screen files of the runs are written into this same folder after
                 // the snapshot, so the two maps cannot be equal. Instead, each entry from before
                 // must still be there unaltered.
                 for (const auto& [path, entry] : untouched) {
                   if (path.rfind("keys", 0) != 0 && path.rfind("screens", 0) != 0) {
                     EXPECT_TRUE(now.count(path) && now.at(path) == entry) << path;
                   }
                 }
               });
  const fs::path realAfter = images.Base() / "real-after.img";
  // Converted back to raw so that mtools can read it. The partition lies at the same offset, since
  // the conversion changes only how the disk is stored.
  images.Must(
      {"qemu-img", "convert", "-f", "vpc", "-O", "raw", realVhd.string(), realAfter.string()});
  const DosState after = ImageState(images, realAfter, offset);
  ASSERT_NE(before, after) << "the real run changed nothing";
  ExpectSameFiles(ApplyReport(report, before), after, report);
}

TEST_F(DryRun, MakesTheDemoMachineWhenThereIsNoneYet) {
  // The demonstration machine is the program's own sample, not a drive of
  // the user's: a dry run makes it, as a real run would, and then leaves it
  // as made.
  const fs::path demo = Base() / "new-demo";
  Outcome outcome = RunKestrobel(
      {"--demo", demo.string(), "--dry-run", "--keys", Keys(kInstall).string()}, Screens());
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  // The report still lists what Install would have done to the new machine.
  EXPECT_NE(outcome.out.find("changed C:\\MSDOS.SYS\n"), std::string::npos) << outcome.out;
  const fs::path fresh = Base() / "fresh-demo";
  ASSERT_EQ(PrepareDemoMachine(fresh), "");
  // Compared with a machine that no run has touched: equal files show that the Install itself was
  // not carried out.
  EXPECT_TRUE(FolderState({{'A', demo / "A"}, {'C', demo / "C"}}) ==
              FolderState({{'A', fresh / "A"}, {'C', fresh / "C"}}));
}

}  // namespace
}  // namespace kestrobel::test
