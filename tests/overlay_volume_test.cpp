// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "dos/overlay_volume.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/disk.h"
#include "drives/folder_volume.h"
#include "support/temp_drives.h"
#include "support/tree_snapshot.h"

namespace kestrobel::test {
namespace {

// Checks that an OverlayVolume behaves like the volume it lies over while keeping the changes to
// itself. Script gives a list of steps that Driver runs on a plain FolderVolume and on a view of
// an identical folder, and the answers are compared as text. Below the view sits a ReadOnlyVolume,
// which turns a change passed down to it into a test failure. The steps build on one another, so
// their order matters. The last test asks Changes for the net difference and compares it with a
// list written by hand.
constexpr std::uint8_t kRHS = kAttrReadOnly | kAttrHidden | kAttrSystem;

/// A volume that may only be read: every change fails the test (and the
/// change) before it reaches the volume inside.
class ReadOnlyVolume : public Volume {
 public:
  explicit ReadOnlyVolume(std::unique_ptr<Volume> inner) : inner_(std::move(inner)) {}

  // Reads go straight through, so the view gets the file object of the volume inside and its
  // errors unchanged.
  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    return inner_->OpenRead(path, file);
  }
  DosError Create(const DosPath&, std::unique_ptr<VolumeFile>&) override {
    return Refuse("Create");
  }
  DosError Erase(const DosPath&) override { return Refuse("Erase"); }
  DosError Rename(const DosPath&, const DosPath&) override { return Refuse("Rename"); }
  DosError GetAttributes(const DosPath& path, std::uint8_t& attributes) override {
    return inner_->GetAttributes(path, attributes);
  }
  DosError SetAttributes(const DosPath&, std::uint8_t) override { return Refuse("SetAttributes"); }
  DosError Find(const DosPath& path, std::string& storedName) override {
    return inner_->Find(path, storedName);
  }
  // Answers from created_ and does not ask the volume inside, so a test can choose the attributes
  // that new files get.
  std::uint8_t CreatedAttributes() const override { return created_; }

  // Public so that a test can set it before the view takes the volume over. The default of 0 has
  // to agree with what FolderVolume gives a new file, because Script compares the attributes of a
  // created file on both.
  std::uint8_t created_ = 0;

 private:
  // ADD_FAILURE marks the test as failed but lets it run on, so the caller still needs an answer;
  // it gets an ordinary DOS error and the volume inside stays untouched.
  DosError Refuse(const char* what) {
    ADD_FAILURE() << what << " reached the volume below the view";
    return DosError::kAccessDenied;
  }
  std::unique_ptr<Volume> inner_;
};

// A text that does not parse is reported as a failure of the test, yet the path is returned all
// the same, so the steps after it still run.
DosPath P(const std::string& text) {
  DosPath path;
  EXPECT_EQ(ParseDosPath(text, path), DosError::kNone) << text;
  return path;
}

/// A small boot drive: system files with attributes, a name stored in lower
/// case, a read-only file, folders.
void MakeDrive(const TempDrives& drives) {
  drives.WriteFile('C', "MSDOS.SYS", "[Options]\r\nBootGUI=1\r\n", kRHS);
  drives.WriteFile('C', "CONFIG.SYS", "FILES=40\r\n");
  // Stored in lower case but asked for in upper case by the steps, which shows whether a volume
  // keeps the stored spelling apart from the name used to reach it.
  drives.WriteFile('C', "autoexec.bat", "PROMPT $P$G\r\n", kAttrArchive);
  drives.WriteFile('C', "README.TXT", "read me\r\n", kAttrReadOnly);
  // The length is given because the bytes hold a NUL; without it the string would end after MZ,
  // two bytes instead of four.
  drives.WriteFile('C', "WINDOWS/COMMAND/ATTRIB.EXE", std::string("MZ\0\1", 4));
  std::filesystem::create_directory(drives.Path('C', "DATA"));
}

/// A volume and the files open on it, driven by a script of steps that each
/// say what they saw.
struct Driver {
  // Only a reference, so the volume has to outlive the driver. The tests declare the volume first,
  // which makes the driver and its open files go first.
  Volume& volume;
  // Readers that stay open from one step to a later one, found by a key such as "config". This is
  // how the script sees what a rewrite or an erase does to a file already open.
  std::map<std::string, std::unique_ptr<VolumeFile>> open;

  // Success is text too: kNone becomes "error 0", which is what the tests compare with after a
  // Write that worked.
  static std::string Error(DosError e) { return "error " + std::to_string(ErrorNumber(e)); }

  // Gives either the error or the bytes in quotes, so an empty file, '', cannot be mistaken for a
  // failure.
  std::string Read(const std::string& path) {
    std::unique_ptr<VolumeFile> file;
    if (DosError e = volume.OpenRead(P(path), file); e != DosError::kNone) return Error(e);
    return ReadOpen(*file);
  }
  // Reads on from wherever the file stands and does not go back to the start. A second call on the
  // same reader would therefore show only what lies after the first.
  static std::string ReadOpen(VolumeFile& file) {
    std::string bytes;
    // The eight bytes of "[menu]\r\n" arrive as 5, then 3, then a read of 0 that ends the loop.
    char buffer[5];  // small, so that reads take several turns
    std::size_t got = 0;
    do {
      // An error partway drops the bytes read so far, so the answer is the error alone.
      if (DosError e = file.Read(buffer, sizeof buffer, got); e != DosError::kNone) return Error(e);
      bytes.append(buffer, got);
    } while (got > 0);
    return "'" + bytes + "'";
  }
  std::string Write(const std::string& path, const std::string& text) {
    std::unique_ptr<VolumeFile> file;
    if (DosError e = volume.Create(P(path), file); e != DosError::kNone) return Error(e);
    if (DosError e = file->Write(text.data(), text.size()); e != DosError::kNone) return Error(e);
    // The result of Close is the result of the whole write, since an error may come up only there.
    // After an earlier error the file is destroyed without a call to Close.
    return Error(file->Close());
  }
  std::string Attributes(const std::string& path) {
    std::uint8_t attributes = 0;
    if (DosError e = volume.GetAttributes(P(path), attributes); e != DosError::kNone) {
      return Error(e);
    }
    return "attributes " + std::to_string(attributes);
  }
  // Gives the spelling under which the volume holds the file, which may differ in case from the
  // path asked for.
  std::string Stored(const std::string& path) {
    std::string stored;
    if (DosError e = volume.Find(P(path), stored); e != DosError::kNone) return Error(e);
    return "stored " + stored;
  }
};

using Step = std::function<std::string(Driver&)>;

/// Steps that touch every kind of change, each in the cases where it must
/// fail; the view has to give what the folder itself gives, step by step.
std::vector<std::pair<std::string, Step>> Script() {
  using D = Driver;
  // Each step starts from what the steps before it left, on both volumes alike. A step put in,
  // taken out or moved can change the answers of later ones, and can free or take a name they
  // need.
  return {
      {"read a file", [](D& d) { return d.Read("C:\\CONFIG.SYS"); }},
      {"read a missing one", [](D& d) { return d.Read("C:\\NONE.TXT"); }},
      {"read in a missing folder", [](D& d) { return d.Read("C:\\NONE\\X.TXT"); }},
      {"read a folder", [](D& d) { return d.Read("C:\\DATA"); }},
      {"a stored name in lower case", [](D& d) { return d.Stored("C:\\AUTOEXEC.BAT"); }},
      {"open a reader",
       [](D& d) {
         // The index makes an empty entry that OpenRead fills. A later step dereferences it
         // unchecked, so CONFIG.SYS has to exist at this point. Nothing is read yet, so that later
         // read starts at the first byte of the rewritten file.
         return Driver::Error(d.volume.OpenRead(P("C:\\CONFIG.SYS"), d.open["config"]));
       }},
      {"rewrite the file", [](D& d) { return d.Write("C:\\CONFIG.SYS", "[menu]\r\n"); }},
      {"the open reader sees it emptied and rewritten",
       [](D& d) { return Driver::ReadOpen(*d.open["config"]); }},
      {"read after write", [](D& d) { return d.Read("c:\\config.sys"); }},
      {"a created file has the volume's attributes",
       [](D& d) { return d.Attributes("C:\\CONFIG.SYS"); }},
      {"rewrite a file stored in lower case",
       [](D& d) { return d.Write("C:\\AUTOEXEC.BAT", "@ECHO OFF\r\n"); }},
      {"its stored name stays", [](D& d) { return d.Stored("C:\\AUTOEXEC.BAT"); }},
      {"and its attributes go", [](D& d) { return d.Attributes("C:\\AUTOEXEC.BAT"); }},
      {"create over a read-only file", [](D& d) { return d.Write("C:\\MSDOS.SYS", "x"); }},
      {"create over a folder", [](D& d) { return d.Write("C:\\DATA", "x"); }},
      {"create in a missing folder", [](D& d) { return d.Write("C:\\NONE\\X.TXT", "x"); }},
      {"create without a name", [](D& d) { return d.Write("C:\\", "x"); }},
      {"create in a folder", [](D& d) { return d.Write("C:\\WINDOWS\\COMMAND\\new.txt", "new"); }},
      {"its name is upper case", [](D& d) { return d.Stored("C:\\WINDOWS\\COMMAND\\NEW.TXT"); }},
      {"erase a read-only file",
       [](D& d) { return Driver::Error(d.volume.Erase(P("C:\\README.TXT"))); }},
      {"erase a folder", [](D& d) { return Driver::Error(d.volume.Erase(P("C:\\DATA"))); }},
      {"erase a missing file",
       [](D& d) { return Driver::Error(d.volume.Erase(P("C:\\NONE.TXT"))); }},
      {"erase in a missing folder",
       [](D& d) { return Driver::Error(d.volume.Erase(P("C:\\NONE\\X"))); }},
      {"take read-only off",
       [](D& d) { return Driver::Error(d.volume.SetAttributes(P("C:\\README.TXT"), 0)); }},
      {"open a reader before the erase",
       [](D& d) {
         // Opened after read-only was taken off and before the erase. The name then goes while the
         // reader lives on, and a later step wants the old bytes from it.
         return Driver::Error(d.volume.OpenRead(P("C:\\README.TXT"), d.open["readme"]));
       }},
      {"erase it now", [](D& d) { return Driver::Error(d.volume.Erase(P("C:\\README.TXT"))); }},
      {"an erased file is not found", [](D& d) { return d.Read("C:\\README.TXT"); }},
      {"nor its attributes", [](D& d) { return d.Attributes("C:\\README.TXT"); }},
      {"nor its name", [](D& d) { return d.Stored("C:\\README.TXT"); }},
      {"the reader still has its bytes", [](D& d) { return Driver::ReadOpen(*d.open["readme"]); }},
      {"erase it twice", [](D& d) { return Driver::Error(d.volume.Erase(P("C:\\README.TXT"))); }},
      {"create it again", [](D& d) { return d.Write("C:\\readme.txt", "again"); }},
      {"with an upper-case name", [](D& d) { return d.Stored("C:\\README.TXT"); }},
      {"rename a read-only file",
       [](D& d) { return Driver::Error(d.volume.Rename(P("C:\\MSDOS.SYS"), P("C:\\MSDOS.OLD"))); }},
      {"it keeps its attributes", [](D& d) { return d.Attributes("C:\\MSDOS.OLD"); }},
      {"and its bytes", [](D& d) { return d.Read("C:\\MSDOS.OLD"); }},
      {"the old name is gone", [](D& d) { return d.Attributes("C:\\MSDOS.SYS"); }},
      {"rename onto an existing file",
       [](D& d) {
         return Driver::Error(d.volume.Rename(P("C:\\CONFIG.SYS"), P("C:\\AUTOEXEC.BAT")));
       }},
      {"rename onto a folder",
       [](D& d) { return Driver::Error(d.volume.Rename(P("C:\\CONFIG.SYS"), P("C:\\DATA"))); }},
      {"rename a folder",
       [](D& d) { return Driver::Error(d.volume.Rename(P("C:\\DATA"), P("C:\\DATA2"))); }},
      {"rename a missing file",
       [](D& d) { return Driver::Error(d.volume.Rename(P("C:\\NONE.TXT"), P("C:\\X.TXT"))); }},
      {"rename into a missing folder",
       [](D& d) {
         return Driver::Error(d.volume.Rename(P("C:\\CONFIG.SYS"), P("C:\\NONE\\X.TXT")));
       }},
      {"rename a file onto itself",
       [](D& d) {
         // The two paths differ in case only, so they name one file. What the answer should be is
         // left to the folder, as in the other steps.
         return Driver::Error(d.volume.Rename(P("C:\\CONFIG.SYS"), P("C:\\config.sys")));
       }},
      {"rename into a folder",
       [](D& d) {
         // Takes AUTOEXEC.BAT out of the root, which frees its name for the rename a few steps
         // further on.
         return Driver::Error(d.volume.Rename(P("C:\\AUTOEXEC.BAT"), P("C:\\DATA\\AUTO.$$1")));
       }},
      {"the moved file's name", [](D& d) { return d.Stored("C:\\DATA\\AUTO.$$1"); }},
      {"its bytes", [](D& d) { return d.Read("C:\\DATA\\AUTO.$$1"); }},
      {"rename a file of the view into the freed name",
       [](D& d) {
         // CONFIG.SYS was rewritten earlier, so its bytes exist only in the view, while the volume
         // below still has its own autoexec.bat. The name must now lead to the moved file and not
         // fall through to that one.
         return Driver::Error(d.volume.Rename(P("C:\\CONFIG.SYS"), P("C:\\AUTOEXEC.BAT")));
       }},
      {"it reads as written", [](D& d) { return d.Read("C:\\AUTOEXEC.BAT"); }},
      {"attributes of a folder",
       [](D& d) {
         // 0x10 is the directory bit of a FAT entry, passed in here together with hidden. The next
         // step reads back what became of it.
         return Driver::Error(d.volume.SetAttributes(P("C:\\DATA"), kAttrHidden | 0x10));
       }},
      {"read back with the folder bit", [](D& d) { return d.Attributes("C:\\DATA"); }},
      {"a folder is no file to find", [](D& d) { return d.Stored("C:\\DATA"); }},
      {"a volume label bit is refused",
       [](D& d) { return Driver::Error(d.volume.SetAttributes(P("C:\\AUTOEXEC.BAT"), 0x08)); }},
      {"attributes of a missing file",
       [](D& d) { return Driver::Error(d.volume.SetAttributes(P("C:\\NONE.TXT"), 0)); }},
      {"attributes in a missing folder",
       [](D& d) { return Driver::Error(d.volume.SetAttributes(P("C:\\NONE\\X"), 0)); }},
      {"a file reached through the moved file's folder",
       [](D& d) { return d.Read("C:\\DATA\\..\\MSDOS.OLD"); }},
  };
}

TEST(OverlayVolume, AnswersAsTheVolumeBelowWouldAndNeverWritesIt) {
  // Two separate folders with the same content: the steps really change the first, while the
  // second has to stay as it is.
  TempDrives real("C"), viewed("C");
  MakeDrive(real);
  MakeDrive(viewed);
  // Taken before the view exists, so that anything it does to the folder, even while being set up,
  // counts as a difference.
  const auto untouched = SnapshotTree(viewed.Root('C'));

  FolderVolume folder(real.Root('C'));
  OverlayVolume view(
      std::make_unique<ReadOnlyVolume>(std::make_unique<FolderVolume>(viewed.Root('C'))));
  Driver onFolder{folder, {}}, onView{view, {}};
  for (const auto& [what, step] : Script()) {
    // The folder goes first and its answer is the expected one; no results are written down in the
    // script. After a mismatch the loop goes on, so one fault can bring further mismatches in the
    // steps that build on it.
    std::string expected = step(onFolder);
    EXPECT_EQ(step(onView), expected) << what;
  }
  // Closes the readers still open on the view first, so that the snapshot also covers whatever
  // closing them might do.
  onView.open.clear();
  EXPECT_EQ(SnapshotTree(viewed.Root('C')), untouched);
}

TEST(OverlayVolume, ACreatedFileHasTheAttributesOfTheVolumeBelow) {
  TempDrives drives("C");
  auto base = std::make_unique<ReadOnlyVolume>(std::make_unique<FolderVolume>(drives.Root('C')));
  // Has to be set before the move below, which hands the volume to the view and leaves base empty.
  base->created_ = kAttrArchive;  // as a FAT image's tools give it
  OverlayVolume view(std::move(base));
  Driver d{view, {}};
  EXPECT_EQ(d.Write("C:\\NEW.TXT", "x"), "error 0");
  // kAttrArchive is 0x20, so 32 in the decimal text of Driver. The file was made in the view
  // alone, so the value can only come from the view having asked the volume below.
  EXPECT_EQ(d.Attributes("C:\\NEW.TXT"), "attributes 32");
  EXPECT_EQ(view.CreatedAttributes(), kAttrArchive);
}

/// A base volume that reads a file of it wrongly, for the error of Changes.
class FailingReads : public ReadOnlyVolume {
 public:
  using ReadOnlyVolume::ReadOnlyVolume;
  // Fails for CONFIG.SYS alone and only once the flag is set; other files still open. A path
  // without a name does not compare equal and passes through.
  DosError OpenRead(const DosPath& path, std::unique_ptr<VolumeFile>& file) override {
    if (failing && path.name == "CONFIG.SYS") return DosError::kAccessDenied;
    return ReadOnlyVolume::OpenRead(path, file);
  }
  bool failing = false;
};

// Builds a Change with movedFrom empty at first and fills it in afterwards, since the text has to
// be parsed into a DosPath.
OverlayVolume::Change Expected(std::vector<std::string> folders, std::string name,
                               std::optional<OverlayVolume::Version> before,
                               std::optional<OverlayVolume::Version> after, bool written,
                               std::optional<std::string> movedFrom = std::nullopt) {
  OverlayVolume::Change change{std::move(folders), std::move(name), std::move(before),
                               std::move(after),   written,         std::nullopt};
  if (movedFrom) change.movedFrom = P(*movedFrom);
  return change;
}

// Writes one line for each change, so that two lists compare as text and a failure shows both in
// readable form. An erased README.TXT gives "README.TXT: README.TXT/1/'read me\r\n' -> none". The
// order of the changes counts too.
std::string Describe(const std::vector<OverlayVolume::Change>& changes) {
  std::string text;
  for (const auto& c : changes) {
    for (const auto& f : c.folders) text += f + "\\";
    text += c.name + ":";
    auto version = [](const std::optional<OverlayVolume::Version>& v) -> std::string {
      if (!v) return " none";
      return " " + v->storedName + "/" + std::to_string(v->attributes) +
             (v->folder ? "/folder" : "") + "/'" + v->bytes + "'";
    };
    text += version(c.before) + " ->" + version(c.after);
    text += c.written ? " written" : "";
    // Only the name of the old place goes into the text, not its folder.
    if (c.movedFrom) text += " from " + c.movedFrom->name.value_or("");
    text += "\n";
  }
  return text;
}

TEST(OverlayVolume, ChangesAreWhatDiffersFromTheVolumeBelow) {
  TempDrives drives("C");
  MakeDrive(drives);
  auto base = std::make_unique<FailingReads>(std::make_unique<FolderVolume>(drives.Root('C')));
  // The view is about to own the volume, so this plain pointer is the way to set the flag later.
  // It stays valid as long as the view does.
  FailingReads* below = base.get();
  OverlayVolume view(std::move(base));
  Driver d{view, {}};
  std::vector<OverlayVolume::Change> changes;
  ASSERT_EQ(view.Changes(changes), DosError::kNone);
  EXPECT_EQ(Describe(changes), "") << "nothing done, nothing changed";

  // Changed and changed back: a file made and erased, attributes taken off
  // and put back, a file moved away and back, a file rewritten as it was.
  EXPECT_EQ(d.Write("C:\\TEMP.TMP", "x"), "error 0");
  EXPECT_EQ(view.Erase(P("C:\\TEMP.TMP")), DosError::kNone);
  // Read-only, hidden and system go off and come back exactly. Changes must compare the end state
  // with the volume below, not list what was touched on the way.
  EXPECT_EQ(view.SetAttributes(P("C:\\MSDOS.SYS"), 0), DosError::kNone);
  EXPECT_EQ(view.SetAttributes(P("C:\\MSDOS.SYS"), kRHS), DosError::kNone);
  EXPECT_EQ(view.Rename(P("C:\\CONFIG.SYS"), P("C:\\CONF.$$1")), DosError::kNone);
  EXPECT_EQ(view.Rename(P("C:\\CONF.$$1"), P("C:\\CONFIG.SYS")), DosError::kNone);
  EXPECT_EQ(view.SetAttributes(P("C:\\DATA"), kAttrHidden), DosError::kNone);
  EXPECT_EQ(view.SetAttributes(P("C:\\DATA"), 0), DosError::kNone);
  ASSERT_EQ(view.Changes(changes), DosError::kNone);
  EXPECT_EQ(Describe(changes), "");

  // What an Install does, in short, and an erase and a folder's attribute.
  EXPECT_EQ(view.Rename(P("C:\\AUTOEXEC.BAT"), P("C:\\AUTO.$$1")), DosError::kNone);
  EXPECT_EQ(d.Write("C:\\AUTOEXEC.BAT", "goto %config%\r\n"), "error 0");
  EXPECT_EQ(d.Write("C:\\NEW.SYS", "BootGUI=0\r\n"), "error 0");
  // The script treats erasing a read-only file as a case that must fail, so the attributes come
  // off first. They go back on after the rename, which is why before and after both show kRHS.
  EXPECT_EQ(view.SetAttributes(P("C:\\MSDOS.SYS"), 0), DosError::kNone);
  EXPECT_EQ(view.Erase(P("C:\\MSDOS.SYS")), DosError::kNone);
  // NEW.SYS was made in the view and never existed below, so it appears nowhere in the expected
  // list. MSDOS.SYS counts as written, with no movedFrom.
  EXPECT_EQ(view.Rename(P("C:\\NEW.SYS"), P("C:\\MSDOS.SYS")), DosError::kNone);
  EXPECT_EQ(view.SetAttributes(P("C:\\MSDOS.SYS"), kRHS), DosError::kNone);
  // The before side still shows read-only, because it describes the file as the volume below holds
  // it, not as it was just before the erase.
  EXPECT_EQ(view.SetAttributes(P("C:\\README.TXT"), 0), DosError::kNone);
  EXPECT_EQ(view.Erase(P("C:\\README.TXT")), DosError::kNone);
  EXPECT_EQ(view.SetAttributes(P("C:\\DATA"), kAttrHidden), DosError::kNone);
  ASSERT_EQ(view.Changes(changes), DosError::kNone);
  using V = OverlayVolume::Version;
  // Listed in order of name, which the comparison depends on: AUTO.$$1 precedes AUTOEXEC.BAT
  // because "." sorts before "E".
  std::vector<OverlayVolume::Change> expected = {
      Expected({}, "AUTO.$$1", std::nullopt, V{"AUTO.$$1", kAttrArchive, false, "PROMPT $P$G\r\n"},
               false, "C:\\AUTOEXEC.BAT"),
      Expected({}, "AUTOEXEC.BAT", V{"autoexec.bat", kAttrArchive, false, "PROMPT $P$G\r\n"},
               V{"AUTOEXEC.BAT", 0, false, "goto %config%\r\n"}, true),
      Expected({}, "DATA", V{"DATA", 0, true, ""}, V{"DATA", kAttrHidden, true, ""}, false),
      Expected({}, "MSDOS.SYS", V{"MSDOS.SYS", kRHS, false, "[Options]\r\nBootGUI=1\r\n"},
               V{"MSDOS.SYS", kRHS, false, "BootGUI=0\r\n"}, true),
      Expected({}, "README.TXT", V{"README.TXT", kAttrReadOnly, false, "read me\r\n"}, std::nullopt,
               false),
  };
  EXPECT_EQ(Describe(changes), Describe(expected));
  // A read of the volume below that fails is the error of the question.
  below->failing = true;
  // The rename has to succeed although CONFIG.SYS can no longer be opened below, so it must not
  // need the file's bytes. They are first wanted by Changes, which then has to hand on the error.
  EXPECT_EQ(view.Rename(P("C:\\CONFIG.SYS"), P("C:\\CONF.$$1")), DosError::kNone);
  EXPECT_EQ(view.Changes(changes), DosError::kAccessDenied);
}

}  // namespace
}  // namespace kestrobel::test
