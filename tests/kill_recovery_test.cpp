// A run killed outright (SIGKILL before a file-changing system call, one
// call after another, injected by strace) leaves what the next run needs:
// one run that quits at once brings the boot drive to the state before the
// procedure or after it, byte for byte and attribute for attribute. On a
// host folder and on a FAT disk image, for Install, Uninstall, Upgrade and
// Help.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/run_program.h"
#include "host/demo_machine.h"
#include "support/fat_image.h"
#include "support/temp_drives.h"
#include "support/tree_snapshot.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;

std::string ToMenu(char firstUse) {
  return std::string("c\n\n1\n1\n1\ny\nx") + firstUse + "\n";
}

struct Procedure {
  const char* name;
  bool installedBefore;
  const char* keys;       // from the main menu to the end of the run
  const char* keysToEnd;  // the procedure alone, then Ctrl-Break at the menu
};

const Procedure kProcedures[] = {
    {"Install", false, "1\n2\nx5\n", "1\n2\nx{CtrlBreak}"},
    {"Uninstall", true, "2\nx5\n", "2\nx{CtrlBreak}"},
    {"Upgrade", false, "3\n\nx\n5\n", "3\n\nx\n{CtrlBreak}"},
    {"Help", false, "4\n\n\n5\n\n", "4\n\n\n{CtrlBreak}"},
};

/// The boot drive C: of a machine in `dir`: a host folder or a disk image.
class Machine {
 public:
  Machine(const fs::path& dir, bool image, const FatImages& images)
      : dir_(dir), image_(image), images_(images) {}

  /// A demo machine, C: turned into a floppy image when asked.
  void Make() {
    ASSERT_EQ(PrepareDemoMachine(dir_), "");
    if (!image_) return;
    const fs::path file = dir_ / "c.img";
    images_.Must({"mkfs.fat", "-C", file.string(), "1440"});
    const std::string at = FatImages::At(file);
    for (auto it = fs::recursive_directory_iterator(dir_ / "C");
         it != fs::recursive_directory_iterator(); ++it) {
      const std::string dos = fs::relative(it->path(), dir_ / "C").string();
      if (it->is_directory()) {
        images_.Folder(at, dos);
        continue;
      }
      char value[16] = {};
      std::vector<std::string> flags;
      if (getxattr(it->path().c_str(), "user.DOSATTRIB", value, sizeof value - 1) > 0) {
        unsigned bits = std::stoul(value, nullptr, 16);
        if (bits & 1) flags.push_back("+r");
        if (bits & 2) flags.push_back("+h");
        if (bits & 4) flags.push_back("+s");
      }
      std::ifstream in(it->path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), {});
      images_.Put(at, dos, content, flags);
    }
    fs::remove_all(dir_ / "C");
  }

  std::vector<std::string> Args(const fs::path& keys) const {
    return {"--drive",   "C=" + (image_ ? dir_ / "c.img" : dir_ / "C").string(),
            "--drive",   "A=" + (dir_ / "A").string(),
            "--keys",    keys.string(),
            "--screens", "/dev/null"};
  }

  /// The run's result with `keys`, the program started behind `prefix`.
  ProgramResult Run(const std::string& keys, const std::vector<std::string>& prefix = {}) const {
    const fs::path file = dir_ / "keys";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << keys;
    std::vector<std::string> argv = prefix;
    argv.push_back(KESTROBEL_BINARY);
    for (const std::string& arg : Args(file)) argv.push_back(arg);
    std::vector<std::string> environment = images_.Environment();
    // The leak checker of a sanitizer build cannot work under a tracer.
    if (!prefix.empty()) environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    return RunProgram(argv, environment);
  }

  /// The drive as a user sees it: every entry of the root with its size and
  /// attributes, the free space, every root file's bytes (on an image), or
  /// the whole tree with modes and extended attributes (on a folder).
  std::string Snapshot() const {
    if (!image_) {
      std::string text;
      for (const auto& [name, value] : TreeSnapshot(dir_ / "C")) text += name + ": " + value + "\n";
      return text;
    }
    // In name order: where in the folder an entry lies is not what it holds.
    const std::string at = FatImages::At(dir_ / "c.img");
    std::set<std::string> entries;
    std::string text;
    std::istringstream dir(images_.Dir(at, ""));
    std::vector<std::string> names;
    for (std::string line; std::getline(dir, line);) {
      if (line.find("bytes free") != std::string::npos) text += line + "\n";
      if (line.size() < 13 || line[8] != ' ' || line[0] == ' ') continue;
      std::istringstream fields(line.substr(12));
      std::string size;
      fields >> size;
      std::string base = line.substr(0, 8), ext = line.substr(9, 3);
      while (!base.empty() && base.back() == ' ') base.pop_back();
      while (!ext.empty() && ext.back() == ' ') ext.pop_back();
      const std::string name = ext.empty() ? base : base + "." + ext;
      entries.insert(name + " " + size + "\n");
      if (size != "<DIR>") names.push_back(name);
    }
    for (const std::string& entry : entries) text += entry;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      text +=
          name + " " + images_.Attrib(at, name) + "\n" + images_.Get(at, name).value_or("?") + "\n";
    }
    return text;
  }

  void CopyTo(const fs::path& target) const {
    fs::remove_all(target);
    images_.Must({"cp", "-a", dir_.string(), target.string()});
  }

 private:
  fs::path dir_;
  bool image_;
  const FatImages& images_;
};

/// The lines of `a` missing from `b` ("-") and of `b` missing from `a` ("+").
std::string LineDifference(const std::string& a, const std::string& b) {
  auto lines = [](const std::string& text) {
    std::multiset<std::string> set;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) set.insert(line.substr(0, 100));
    return set;
  };
  std::multiset<std::string> left = lines(a), right = lines(b);
  std::string diff;
  for (const std::string& line : left) {
    if (right.count(line) < left.count(line) && diff.find("- " + line + "\n") == std::string::npos)
      diff += "- " + line + "\n";
  }
  for (const std::string& line : right) {
    if (left.count(line) < right.count(line) && diff.find("+ " + line + "\n") == std::string::npos)
      diff += "+ " + line + "\n";
  }
  return diff;
}

struct Counts {
  int before = 0, afterProcedure = 0, afterRun = 0, elsewhere = 0;
};

/// The numbers (from 1) of the calls in an strace log that open a file for
/// writing: only those change anything.
std::vector<int> WritingOpens(const fs::path& log) {
  std::vector<int> numbers;
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("openat(") == std::string::npos) continue;
    ++n;
    for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"}) {
      if (line.find(flag) != std::string::npos) {
        numbers.push_back(n);
        break;
      }
    }
  }
  return numbers;
}

struct KillCase {
  int procedure;  // in kProcedures
  bool image;
};

class KilledRun : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRun, RecoversToTheDriveBeforeOrAfter) {
  KESTROBEL_NEED_PROGRAMS("strace", "mkfs.fat", "mcopy", "cp");
  const bool image = GetParam().image;
  const Procedure& procedure = kProcedures[GetParam().procedure];
  FatImages images;
  // The file-changing calls of the program itself; on an image every change
  // is an mtools command, started by a clone.
  const std::vector<std::string> calls =
      image ? std::vector<std::string>{"clone", "clone3", "vfork", "fsync"}
            : std::vector<std::string>{"openat", "write",    "renameat2", "rename",
                                       "unlink", "unlinkat", "setxattr",  "removexattr",
                                       "chmod",  "fchmodat", "fsync"};
  {
    const fs::path start = images.Base() / (std::string(procedure.name) + "-start");
    Machine machine(start, image, images);
    machine.Make();
    ASSERT_EQ(
        machine.Run(ToMenu('1') + (procedure.installedBefore ? "1\n2\nx5\n" : "5\n\n")).status, 0);
    const std::string before = machine.Snapshot();

    const fs::path work = images.Base() / "work";
    Machine copy(work, image, images);
    machine.CopyTo(work);
    ASSERT_EQ(copy.Run(ToMenu('2') + procedure.keysToEnd).status, 255);
    const std::string afterProcedure = copy.Snapshot();
    machine.CopyTo(work);
    ASSERT_EQ(copy.Run(ToMenu('2') + procedure.keys).status, 0);
    const std::string afterRun = copy.Snapshot();
    // Upgrade and Help take away what they made.
    if (procedure.installedBefore || std::string(procedure.name) == "Install") {
      ASSERT_NE(before, afterRun);
    }

    Counts counts;
    for (const std::string& call : calls) {
      // A kill before an open for reading changes nothing a kill elsewhere
      // does not: only the opens that write are tried.
      std::vector<int> only;
      if (call == "openat") {
        machine.CopyTo(work);
        const fs::path log = images.Base() / "openat.log";
        copy.Run(ToMenu('2') + procedure.keys,
                 {"strace", "-o", log.string(), "-e", "trace=openat"});
        only = WritingOpens(log);
        ASSERT_FALSE(only.empty());
      }
      for (int n = 1;; ++n) {
        if (!only.empty()) {
          if (n > only.back() + 1) break;
          if (n <= only.back() && std::find(only.begin(), only.end(), n) == only.end()) continue;
        }
        machine.CopyTo(work);
        ProgramResult killed =
            copy.Run(ToMenu('2') + procedure.keys,
                     {"strace", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                      "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n)});
        if (killed.status == 0) break;  // the run got past its last such call
        ASSERT_EQ(killed.status, -1) << call << " #" << n << ": " << killed.errors;
        ProgramResult recovery = copy.Run("q\n");
        ASSERT_EQ(recovery.status, 0) << recovery.errors;
        // mtools left nothing half done that a checker would find.
        if (image) {
          EXPECT_EQ(images.Fsck(work / "c.img"), 0) << call << " #" << n;
        }
        const std::string now = copy.Snapshot();
        if (now == before) {
          ++counts.before;
        } else if (now == afterProcedure) {
          ++counts.afterProcedure;
        } else if (now == afterRun) {
          ++counts.afterRun;
        } else {
          ++counts.elsewhere;
          ADD_FAILURE() << "killed before " << call << " #" << n << ", recovery said \""
                        << recovery.errors << "\"; against the drive before:\n"
                        << LineDifference(before, now) << "against the drive after:\n"
                        << LineDifference(afterProcedure, now);
        }
        ASSERT_LT(n, 400) << "the run never got past " << call;
      }
    }
    EXPECT_EQ(counts.elsewhere, 0);
    std::printf(
        "%s on %s: %d kills, recovered to the state before %d times, after the "
        "procedure %d times, after the whole run %d times, elsewhere %d times\n",
        procedure.name, image ? "an image" : "a folder",
        counts.before + counts.afterProcedure + counts.afterRun + counts.elsewhere, counts.before,
        counts.afterProcedure, counts.afterRun, counts.elsewhere);
  }
}

// After a kill in the middle of Install and the recovery, Install and then
// Uninstall run to their ends, and the drive is as it was at the start.
TEST(KilledRunRecovered, InstallAndUninstallWorkAgain) {
  KESTROBEL_NEED_PROGRAMS("strace", "mkfs.fat", "mcopy", "cp");
  FatImages images;
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "image" : "folder");
    Machine machine(images.Base() / (image ? "image" : "folder"), image, images);
    machine.Make();
    ASSERT_EQ(machine.Run(ToMenu('1') + "5\n\n").status, 0);
    const std::string start = machine.Snapshot();
    // The second move of Install: the boot files are half moved aside.
    const std::string call = image ? "clone3" : "renameat2";
    ProgramResult killed =
        machine.Run(ToMenu('2') + kProcedures[0].keys,
                    {"strace", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                     "inject=" + call + ":signal=SIGKILL:when=" + (image ? "12" : "3")});
    ASSERT_EQ(killed.status, -1) << killed.errors;
    ProgramResult recovered = machine.Run(ToMenu('2') + kProcedures[0].keys);
    EXPECT_EQ(recovered.status, 0) << recovered.errors;
    EXPECT_NE(recovered.errors.find("back as it was before Install"), std::string::npos)
        << recovered.errors;
    EXPECT_NE(machine.Snapshot(), start);
    ProgramResult uninstalled = machine.Run(ToMenu('2') + kProcedures[1].keys);
    EXPECT_EQ(uninstalled.status, 0) << uninstalled.errors;
    EXPECT_EQ(machine.Snapshot(), start);
  }
}

// Ctrl-Break on an image undoes what Install did there, as on a folder.
TEST(CtrlBreakOnAnImage, LeavesTheImageAsInstallFoundIt) {
  KESTROBEL_NEED_PROGRAMS("mkfs.fat", "mcopy", "cp");
  FatImages images;
  Machine machine(images.Base() / "machine", true, images);
  machine.Make();
  ASSERT_EQ(machine.Run(ToMenu('1') + "5\n\n").status, 0);
  const std::string before = machine.Snapshot();
  for (const char* keys : {"1\n{CtrlBreak}", "1\n1\n{CtrlBreak}", "1\n2\n{CtrlBreak}"}) {
    ProgramResult run = machine.Run(ToMenu('2') + keys);
    EXPECT_EQ(run.status, 255) << run.errors;
    const std::string now = machine.Snapshot();
    EXPECT_TRUE(now == before) << keys << "\n" << LineDifference(before, now);
  }
  EXPECT_EQ(images.Fsck(images.Base() / "machine" / "c.img"), 0);
}

// A recovery that is itself killed, before any of its own changes, leaves
// a drive that the run after it still brings back to the state before.
TEST(KilledRecovery, IsFinishedByTheNextRun) {
  KESTROBEL_NEED_PROGRAMS("strace", "mkfs.fat", "mcopy", "cp");
  FatImages images;
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "image" : "folder");
    const fs::path startDir = images.Base() / (image ? "image" : "folder");
    Machine machine(startDir, image, images);
    machine.Make();
    ASSERT_EQ(machine.Run(ToMenu('1') + "5\n\n").status, 0);
    const std::string before = machine.Snapshot();
    // Killed at the creation of the marker: nearly all of Install to undo.
    const std::string call = image ? "clone3" : "openat";
    std::vector<int> points;
    if (!image) {
      const fs::path log = images.Base() / "openat.log";
      machine.CopyTo(images.Base() / "probe");
      Machine(images.Base() / "probe", image, images)
          .Run(ToMenu('2') + kProcedures[0].keys,
               {"strace", "-o", log.string(), "-e", "trace=openat"});
      points = WritingOpens(log);
    }
    const std::string when = image ? "30" : std::to_string(points.at(points.size() * 3 / 4));
    ProgramResult killed = machine.Run(ToMenu('2') + kProcedures[0].keys,
                                       {"strace", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                        "inject=" + call + ":signal=SIGKILL:when=" + when});
    ASSERT_EQ(killed.status, -1);
    ASSERT_NE(machine.Snapshot(), before);

    const fs::path work = images.Base() / "work";
    Machine copy(work, image, images);
    int kills = 0;
    for (const std::string& undoCall :
         image ? std::vector<std::string>{"clone3", "fsync"}
               : std::vector<std::string>{"openat", "write", "renameat2", "unlink", "setxattr",
                                          "removexattr", "chmod", "fsync"}) {
      for (int n = 1; n < 200; ++n) {
        machine.CopyTo(work);
        ProgramResult cut =
            copy.Run("q\n", {"strace", "-o", "/dev/null", "-e", "trace=" + undoCall, "-e",
                             "inject=" + undoCall + ":signal=SIGKILL:when=" + std::to_string(n)});
        if (cut.status == 0) break;
        ++kills;
        ProgramResult again = copy.Run("q\n");
        ASSERT_EQ(again.status, 0);
        const std::string now = copy.Snapshot();
        EXPECT_TRUE(now == before) << LineDifference(before, now) << "recovery killed before "
                                   << undoCall << " #" << n << "; the next said " << again.errors;
      }
    }
    std::printf("recovery on %s killed %d times, finished by the next run each time\n",
                image ? "an image" : "a folder", kills);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFileChange, KilledRun,
                         ::testing::Values(KillCase{0, false}, KillCase{1, false},
                                           KillCase{2, false}, KillCase{3, false},
                                           KillCase{0, true}, KillCase{1, true}, KillCase{2, true},
                                           KillCase{3, true}),
                         [](const auto& info) {
                           return std::string(kProcedures[info.param.procedure].name) +
                                  (info.param.image ? "OnAnImage" : "OnAFolder");
                         });

}  // namespace
}  // namespace kestrobel::test
