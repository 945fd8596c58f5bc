// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

// --status --json read by real JSON parsers, and held to the members, types
// and values that the man page's STATUS IN JSON gives.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/demo_machine.h"
#include "support/demo_runs.h"
#include "support/fat_image.h"
#include "support/temp_drives.h"

namespace kestrobel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// One member as the man page documents it: its type ("string or null",
/// "array of objects") and, for a member of some objects only, which.
struct Member {
  // Holds the type alone; ReadSchema cuts off the "; in ..." part.
  std::string type;
  // The parent members whose objects have this member; empty when it belongs to each object of its
  // subsection.
  std::set<std::string> onlyIn;
};

/// The STATUS IN JSON section: its text, and the members of each of its
/// subsections by title ("Each drive").
struct Schema {
  // Kept whole so that ExpectDocumentedValue can look up quoted values in it.
  std::string text;
  std::map<std::string, std::map<std::string, Member>> members;
};

/// The words of a roff line after its macro: bare or in double quotes.
std::vector<std::string> RoffArguments(const std::string& line) {
  std::vector<std::string> words;
  // Starting at the first space passes over the macro itself. For `.BR name ", " other " (type)"`
  // the words are name, the comma with its blank, other, and the bracketed type with its leading
  // blank.
  for (std::size_t at = line.find(' '); at != std::string::npos && at < line.size();) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) break;
    // Used below as 0 or 1: it steps over the opening quote, takes it off the length and steps
    // over the closing one. A quoted word may therefore hold blanks.
    const bool quoted = line[at] == '"';
    const std::size_t end = quoted ? line.find('"', at + 1) : line.find(' ', at);
    words.push_back(
        line.substr(at + quoted, (end == std::string::npos ? line.size() : end) - at - quoted));
    // npos is handed on unchanged to end the loop; adding 1 to it would wrap round to 0 and read
    // the line again.
    at = end == std::string::npos ? end : end + quoted;
  }
  return words;
}

/// Reads the members from the man page: each is a tagged paragraph whose tag
/// is `.BR name ", " other " (type; in parent and parent only)"`.
Schema ReadSchema() {
  std::ifstream in(std::string(KESTROBEL_SOURCE_DIR) + "/docs/kestrobel.1");
  Schema schema;
  std::string line, title, previous;
  bool inSection = false;
  while (std::getline(in, line)) {
    // Each .SH line sets the flag anew, so the heading of the next section ends the reading.
    if (line.rfind(".SH ", 0) == 0) inSection = line == ".SH STATUS IN JSON";
    if (!inSection) continue;
    schema.text += line + "\n";
    // The title is the map key exactly as it stands after the macro, and the tests must spell it
    // the same way.
    if (line.rfind(".SS ", 0) == 0) title = line.substr(4);
    // Only a .BR line right after .TP is a tag; one in running text declares no member.
    if (previous == ".TP" && line.rfind(".BR ", 0) == 0) {
      const std::vector<std::string> words = RoffArguments(line);
      std::string tail = words.back();
      Member member;
      const std::size_t open = tail.find('('), close = tail.find(')');
      member.type = tail.substr(open + 1, close - open - 1);
      // With "(string; in configSys and autoexecBat only)" the text from "; in " on is split into
      // words, "and" and "only" are dropped, onlyIn becomes configSys and autoexecBat, and the
      // type is cut back to "string".
      if (std::size_t in = member.type.find("; in "); in != std::string::npos) {
        std::istringstream parents(member.type.substr(in + 5));
        for (std::string parent; parents >> parent;) {
          if (parent != "and" && parent != "only") member.onlyIn.insert(parent);
        }
        member.type.erase(in);
      }
      // Names and separators alternate and the last word is the bracketed type, so a step of two
      // that stops before it meets names only. Names that share a tag get the same Member.
      for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
        schema.members[title][words[i]] = member;
      }
    }
    previous = line;
  }
  return schema;
}

// The man page is read once, at the first call, and each later check shares the result.
const Schema& Documented() {
  static const Schema schema = ReadSchema();
  return schema;
}

// `type` is taken by value because the " or null" ending is cut off before the comparisons; null
// passes only where that ending is present.
bool HasType(const json& value, std::string type) {
  if (const std::size_t orNull = type.find(" or null"); orNull != std::string::npos) {
    if (value.is_null()) return true;
    type.erase(orNull);
  }
  if (type == "string") return value.is_string();
  // A documented number has to be an integer, so 1.5 would fail.
  if (type == "number") return value.is_number_integer();
  if (type == "boolean") return value.is_boolean();
  if (type == "object") return value.is_object();
  if (type == "array of strings" || type == "array of objects") {
    if (!value.is_array()) return false;
    // An empty array fits either element type, since there is no item to refuse it.
    for (const json& item : value) {
      if (type == "array of strings" ? !item.is_string() : !item.is_object()) return false;
    }
    return true;
  }
  // A misspelt or new type in the man page is reported as such, apart from the mismatch that the
  // caller then reports.
  ADD_FAILURE() << "the man page gives a type the test does not know: " << type;
  return false;
}

/// `object` has exactly the members that subsection `title` documents (for
/// `parent`, those of it only), each of its type.
void ExpectDocumented(const json& object, const std::string& title, const std::string& where,
                      const std::string& parent = "") {
  SCOPED_TRACE(where);
  ASSERT_TRUE(object.is_object()) << object;
  ASSERT_EQ(Documented().members.count(title), 1u) << "no subsection " << title;
  // The names that apply to this object. The first loop fails on one that is missing, the second
  // on one that the object has beyond them.
  std::set<std::string> expected;
  for (const auto& [name, member] : Documented().members.at(title)) {
    // A member of other parents is left out of `expected`, so finding it here fails below as
    // undocumented.
    if (!member.onlyIn.empty() && member.onlyIn.count(parent) == 0) continue;
    expected.insert(name);
    // Has to stop the function: operator[] on a const json object must not be given a key that is
    // absent.
    ASSERT_TRUE(object.contains(name)) << "missing " << name << " in " << object;
    EXPECT_TRUE(HasType(object[name], member.type))
        << name << " is no " << member.type << ": " << object[name];
  }
  for (const auto& [name, value] : object.items()) {
    EXPECT_EQ(expected.count(name), 1u) << name << " is not documented under " << title;
  }
}

/// A value the man page names as one of an enumeration's.
void ExpectDocumentedValue(const json& value, const std::string& what) {
  ASSERT_TRUE(value.is_string()) << what << ": " << value;
  // The quotes are part of the search, so a word in running prose does not count. The whole
  // section is searched, not only the member's own paragraph.
  EXPECT_NE(Documented().text.find("\"" + value.get<std::string>() + "\""), std::string::npos)
      << what << " " << value << " is not in the man page";
}

/// The whole report held to the man page.
void ExpectSchema(const json& report) {
  ASSERT_TRUE(report.is_object()) << report;
  // Drives are members of the report under their own letters, which the man page cannot list as
  // names. They are erased from a copy, so that what is left can be compared exactly.
  json top = report;
  // With no "drives" member the default gives an empty loop, and the check of the top level then
  // names what is missing.
  for (const json& letter : report.value("drives", json::array())) {
    top.erase(letter.get<std::string>());
  }
  ExpectDocumented(top, "The report", "the report");
  EXPECT_EQ(report["version"], 1);
  for (const json& letter : report["drives"]) {
    const std::string name = letter.get<std::string>();
    ASSERT_TRUE(report.contains(name)) << name;
    const json& drive = report[name];
    ExpectDocumented(drive, "Each drive", name);
    ExpectDocumentedValue(drive["state"], "state");
    for (const char* verdict : {"installVerdict", "uninstallVerdict"}) {
      // Whether null is allowed here is settled by the documented type, checked above; only a
      // string is looked up among the values.
      if (!drive[verdict].is_null()) ExpectDocumentedValue(drive[verdict], verdict);
    }
    for (const char* file : {"msdosSys", "newSys", "marker", "configSys", "autoexecBat"}) {
      // The member's name goes in as the parent too, which is how `owner` is demanded of configSys
      // and autoexecBat and refused in the other three.
      if (!drive[file].is_null()) ExpectDocumented(drive[file], "A file", name + " " + file, file);
    }
    for (const json& file : drive["files"]) {
      ExpectDocumented(file, "An entry of files", name + " files");
      ExpectDocumentedValue(file["role"], "role");
    }
    for (const json& problem : drive["problems"]) {
      ExpectDocumented(problem, "An entry of problems", name + " problems");
      ExpectDocumentedValue(problem["kind"], "kind");
    }
    // needsAttention runs parallel to problems: entry i repeats the text of problem i as `wrong`,
    // and its `mend`. The equal sizes have to be sure before the loop indexes both.
    ASSERT_EQ(drive["needsAttention"].size(), drive["problems"].size());
    for (std::size_t i = 0; i < drive["problems"].size(); ++i) {
      const json& entry = drive["needsAttention"][i];
      ExpectDocumented(entry, "An entry of needsAttention", name + " needsAttention");
      EXPECT_EQ(entry["wrong"], drive["problems"][i]["text"]);
      EXPECT_EQ(entry["mend"], drive["problems"][i]["mend"]);
    }
  }
}

TEST(StatusJsonSchema, TheManPageDocumentsEveryPartOfTheReport) {
  // What the parser found, so that a change of the page's form fails here.
  for (const char* title : {"The report", "Each drive", "A file", "An entry of files",
                            "An entry of problems", "An entry of needsAttention"}) {
    EXPECT_EQ(Documented().members.count(title), 1u) << title;
  }
  EXPECT_EQ(Documented().members.at("Each drive").at("msdosSys").type, "object or null");
  // Covers the "; in ..." part of a tag: both parents are found and the filler words are gone.
  EXPECT_EQ(Documented().members.at("A file").at("owner").onlyIn,
            (std::set<std::string>{"configSys", "autoexecBat"}));
  // A lower bound, so new members do not break the test, but a parser that skips many tags does.
  EXPECT_GE(Documented().members.at("Each drive").size(), 25u);
}

void Write(const fs::path& file, const std::string& text) {
  // Binary mode keeps each \r\n as given, and the temporary stream closes at once, so a program
  // started next reads the whole text.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  // Read as unsigned, so that 0xE9 gives the indexes 14 and 9, "e9"; a negative char would index
  // before the digits.
  for (unsigned char byte : bytes) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}

/// A demo machine's C: in `base`/`name` after `make`.
fs::path DemoDrive(const fs::path& base, const std::string& name,
                   const std::function<void(const fs::path&)>& make) {
  const fs::path demo = base / "demo";
  // An empty string is success; otherwise it is the message that the failed test shows.
  EXPECT_EQ(PrepareDemoMachine(demo), "");
  // `make` gets the machine's root, not its C folder, and must run before the rename takes that
  // folder away.
  make(demo);
  const fs::path drive = base / name;
  fs::rename(demo / "C", drive);
  return drive;
}

// One drive and what the report must say of it. Both StatusJson tests take each case, so `make`
// runs anew for each, in a fresh base folder, and must not count on an earlier run.
struct JsonCase {
  const char* name;
  std::vector<const char*> programs;  // that making the drive needs
  std::function<fs::path(const fs::path& base)> make;
  // In this table 0 goes with the installed and not-installed states, and 1 with the others.
  int exitCode;
  // Called after ExpectSchema with the drive's own object and its path on the host; it adds the
  // values that the man page alone cannot settle.
  std::function<void(const json& drive, const fs::path& path)> check;
};

const JsonCase kJsonCases[] = {
    {"SoundInstalled",
     {},
     [](const fs::path& base) { return DemoDrive(base, "C", Installed); },
     0,
     [](const json& c, const fs::path&) {
       EXPECT_EQ(c["state"], "installed");
       EXPECT_EQ(c["installed"], true);
       EXPECT_EQ(c["menu"], "installed");
       EXPECT_EQ(c["bootGui"], 0);
       EXPECT_EQ(c["sound"], true);
       // The two verdicts are opposites here: an installed drive refuses another install and can
       // be uninstalled. NotInstalled expects the reverse.
       EXPECT_EQ(c["installVerdict"], "refuses");
       EXPECT_EQ(c["uninstallVerdict"], "works");
       EXPECT_EQ(c["marker"]["text"], "Installed");
       EXPECT_EQ(c["configSys"]["owner"], "menu");
       EXPECT_EQ(c["keptFiles"], json::array({"CONF.$$1", "AUTO.$$1"}));
       std::vector<std::string> roles;
       for (const json& file : c["files"]) roles.push_back(file["role"]);
       // The order counts too; the checks of files[0] below rely on msdos-sys coming first.
       EXPECT_EQ(roles,
                 (std::vector<std::string>{"msdos-sys", "marker", "config-sys", "autoexec-bat",
                                           "kept-config-sys", "kept-autoexec-bat"}));
       EXPECT_EQ(c["files"][0]["name"], "MSDOS.SYS");
       // The bits of a FAT attribute byte: read-only 1, hidden 2 and system 4 add up to 7.
       EXPECT_EQ(c["files"][0]["attributeBits"], 7);
       // Both entries describe MSDOS.SYS, so their sizes have to agree.
       EXPECT_EQ(c["files"][0]["size"], c["msdosSys"]["size"]);
     }},
    {"NotInstalled",
     {},
     [](const fs::path& base) { return DemoDrive(base, "C", Used); },
     0,
     [](const json& c, const fs::path& path) {
       EXPECT_EQ(c["state"], "not-installed");
       EXPECT_EQ(c["installed"], false);
       EXPECT_EQ(c["bootGui"], 1);
       EXPECT_EQ(c["sound"], true);
       EXPECT_EQ(c["installVerdict"], "works");
       EXPECT_EQ(c["uninstallVerdict"], "refuses");
       EXPECT_EQ(c["readOnly"], false);
       // Taken from the host file itself, so the case holds whatever length the demo machine gives
       // CONFIG.SYS.
       EXPECT_EQ(c["configSys"]["size"], fs::file_size(path / "CONFIG.SYS"));
       // The marker file is present on a drive that is not installed as well, so its presence
       // alone does not mean installed.
       EXPECT_EQ(c["marker"]["attributes"], json::array({"read-only", "hidden", "system"}));
     }},
    {"NeedsAttention",
     {},
     [](const fs::path& base) {
       return DemoDrive(base, "C", [](const fs::path& demo) {
         Used(demo);
         // Removed while the drive still lies under demo/C; DemoDrive moves it to its final name
         // afterwards.
         fs::remove(demo / "C/WINDOWS/COMMAND/MOVE.EXE");
       });
     },
     1,
     [](const json& c, const fs::path&) {
       EXPECT_EQ(c["state"], "needs-attention");
       // Still a plain false: a missing program does not hide whether the menu is installed,
       // whereas a damaged drive gives null.
       EXPECT_EQ(c["installed"], false);
       EXPECT_EQ(c["sound"], false);
       EXPECT_EQ(c["installVerdict"], "blocked");
       ASSERT_EQ(c["problems"].size(), 1u) << c;
       EXPECT_EQ(c["problems"][0]["kind"], "program-missing");
       EXPECT_NE(c["problems"][0]["text"].get<std::string>().find("MOVE.EXE is missing"),
                 std::string::npos);
     }},
    {"DamagedImage",
     {"mkfs.fat", "mcopy", "fsck.fat"},
     [](const fs::path& base) {
       FatImages images;
       // Built in the FatImages helper and copied to `base`, so the path returned lies in the
       // folder that the test holds open for the run.
       const fs::path image = images.Floppy("damaged.img");
       images.Put(FatImages::At(image), "MSDOS.SYS", "[Options]\r\nBootGUI=1\r\n");
       images.Put(FatImages::At(image), "WIN.COM", std::string(1500, 'w'));
       // Two files that share their clusters.
       SetFirstCluster(image, 0, "WIN.COM", FirstCluster(image, 0, "MSDOS.SYS"));
       fs::copy_file(image, base / "damaged.img");
       return base / "damaged.img";
     },
     1,
     [](const json& c, const fs::path&) {
       EXPECT_EQ(c["state"], "damaged");
       EXPECT_EQ(c["damaged"], true);
       EXPECT_EQ(c["sound"], false);
       // Null and not false: with a damaged file system the report does not say whether the menu
       // is installed.
       EXPECT_EQ(c["installed"], nullptr);
       EXPECT_EQ(c["msdosSys"], nullptr);
       EXPECT_EQ(c["installVerdict"], "blocked");
       ASSERT_EQ(c["problems"].size(), 1u) << c;
       EXPECT_EQ(c["problems"][0]["kind"], "damaged-file-system");
       EXPECT_NE(c["problems"][0]["mend"].get<std::string>().find("fsck.fat"), std::string::npos);
     }},
    {"ReadOnlyImageAtAUtf8Path",
     {"mkfs.fat", "mcopy", "mmd"},
     [](const fs::path& base) {
       FatImages images;
       const fs::path image = images.Floppy("boot.img");
       const std::string at = FatImages::At(image);
       images.Put(at, "MSDOS.SYS", "[Options]\r\nBootGUI=1\r\n", {"+r", "+h", "+s"});
       images.Folder(at, "WINDOWS");
       images.Folder(at, "WINDOWS/COMMAND");
       // With ATTRIB.EXE and MOVE.EXE in place, the read-only medium is the one problem expected;
       // NeedsAttention shows that a missing MOVE.EXE is a problem of its own.
       images.Put(at, "WINDOWS/COMMAND/ATTRIB.EXE", "MZ");
       images.Put(at, "WINDOWS/COMMAND/MOVE.EXE", "MZ");
       const fs::path copy = base / "d\xC3\xA9j\xC3\xA0.img";  // UTF-8 "déjà"
       fs::copy_file(image, copy);
       // Not to be written, even by root.
       fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read);
       return copy;
     },
     1,
     [](const json& c, const fs::path& path) {
       EXPECT_EQ(c["state"], "needs-attention");
       EXPECT_EQ(c["readOnly"], true);
       // The name is valid UTF-8, so the path comes back byte for byte, though the report itself
       // is ASCII and has to escape it.
       EXPECT_EQ(c["path"], path.string());
       ASSERT_EQ(c["problems"].size(), 1u) << c;
       EXPECT_EQ(c["problems"][0]["kind"], "read-only-medium");
       // The step names the PATH as the host does, not as code page 437.
       EXPECT_NE(c["problems"][0]["mend"].get<std::string>().find("make " + path.string() + " "),
                 std::string::npos)
           << c["problems"][0];
     }},
    {"WithoutMsdosSys",
     {},
     [](const fs::path& base) {
       // A folder that holds neither MSDOS.SYS nor NEW.SYS. It is unsound and gives exit code 1,
       // yet lists no problem; with NEW.SYS alone the state is needs-attention, as the test of
       // several drives shows.
       fs::create_directory(base / "floppy");
       Write(base / "floppy/README.TXT", "a floppy\r\n");
       return base / "floppy";
     },
     1,
     [](const json& c, const fs::path&) {
       EXPECT_EQ(c["state"], "no-msdos-sys");
       EXPECT_EQ(c["damaged"], false);
       EXPECT_EQ(c["sound"], false);
       EXPECT_EQ(c["installed"], nullptr);
       // Empty arrays, not null, and README.TXT is not listed among the files.
       EXPECT_EQ(c["files"], json::array());
       EXPECT_EQ(c["problems"], json::array());
     }},
    {"PathThatIsNoUtf8",
     {},
     [](const fs::path& base) {
       // Latin-1 "café", and a C1 control in UTF-8 (U+009B).
       return DemoDrive(base, "caf\xE9-\xC2\x9B", Used);
     },
     0,
     [](const json& c, const fs::path& path) {
       // Each byte that is no UTF-8 is the character of its value.
       EXPECT_EQ(c["path"], path.parent_path().string() + "/caf\xC3\xA9-\xC2\x9B");
       // Only the hex keeps the real bytes: in `path` the lone E9 has become C3 A9, just as a true
       // UTF-8 é would be. The name is e9 2d c2 9b after "caf".
       EXPECT_EQ(c["pathHex"], Hex(path.string()));
       EXPECT_EQ(c["state"], "not-installed");
     }},
};

/// The bytes of `text` past ASCII or that a terminal takes as control
/// characters, but the line ends; empty when there are none.
std::string NonAsciiIn(const std::string& text) {
  // Collects offsets rather than the bytes, so that the failure message prints no control
  // character: an escape as the second byte gives " 1".
  std::string found;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x7F || (byte < 0x20 && byte != '\n')) found += " " + std::to_string(at);
  }
  return found;
}

// Makes the case's drive and runs the program on it; the two tests differ in what they do with the
// parsed report.
class StatusJson : public ::testing::TestWithParam<JsonCase> {
 protected:
  /// The report of the case's drive as C:, checked against the man page.
  json Report(const fs::path& base, fs::path& drive, std::string& output) {
    // `drive` and `output` are set for the caller, who needs the host path to compare with and the
    // raw text, which the parsed value no longer holds.
    const JsonCase& c = GetParam();
    drive = c.make(base);
    ProgramResult run = Kestrobel({"--status", "--json", "--drive", "C=" + drive.string()});
    EXPECT_EQ(run.status, c.exitCode) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    output = run.output;
    // ASCII, so valid UTF-8 whatever the drive holds, and safe on a terminal.
    EXPECT_EQ(NonAsciiIn(run.output), "") << run.output;
    return json::parse(run.output);  // throws, so fails, on what is no JSON
  }
};

TEST_P(StatusJson, ParsesAndHoldsToTheManPage) {
  const JsonCase& c = GetParam();
  // Checked before the drive is made, since making it needs these programs; the test is skipped,
  // not failed, where one is missing.
  for (const char* program : c.programs) {
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  }
  TempDrives base("");
  fs::path drive;
  std::string output;
  const json report = Report(base.Base(), drive, output);
  ExpectSchema(report);
  EXPECT_EQ(report["drives"], json::array({"C"}));
  // The expected hex comes from the path given on the command line, so this holds for each case,
  // whatever bytes its name has.
  EXPECT_EQ(report["C"]["pathHex"], Hex(drive.string()));
  c.check(report["C"], drive);
}

// The man page's own example reads it with Python's json module: it reads
// the same values as nlohmann's parser.
TEST_P(StatusJson, PythonReadsTheSame) {
  KESTROBEL_NEED_PROGRAMS("python3");
  const JsonCase& c = GetParam();
  for (const char* program : c.programs) {
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  }
  TempDrives base("");
  fs::path drive;
  std::string output;
  const json report = Report(base.Base(), drive, output);
  const fs::path file = base.Base() / "status.json";
  // The program's own text, not a dump of `report`, so that Python reads the same bytes as the C++
  // parser did.
  Write(file, output);
  // Prints two lines: the report again as ASCII JSON, then whether the path rule holds.
  // surrogateescape turns a stray byte E9 into U+DCE9, and taking off 0xDC00 gives U+00E9, the
  // character that `path` has to show.
  const char* script = R"(
import json, sys
with open(sys.argv[1], encoding="utf-8", errors="strict") as f:
    report = json.load(f)
print(json.dumps(report, ensure_ascii=True))
# The PATH's bytes made text by the man page's rule, in Python's own way.
raw = bytes.fromhex(report["C"]["pathHex"]).decode("utf-8", "surrogateescape")
print("".join(chr(ord(ch) - 0xDC00) if 0xDC80 <= ord(ch) <= 0xDCFF else ch
              for ch in raw) == report["C"]["path"])
)";
  ProgramResult parsed =
      RunProgram({"python3", "-c", script, file.string()}, {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(parsed.status, 0) << parsed.errors << output;
  // json.dumps without an indent puts out a single line, so the first newline parts the JSON from
  // the verdict of the path check.
  const std::size_t lineEnd = parsed.output.find('\n');
  EXPECT_EQ(json::parse(parsed.output.substr(0, lineEnd)), report);
  EXPECT_EQ(parsed.output.substr(lineEnd + 1), "True\n");
}

// The case's name becomes part of the test's name, so it must be unique and made of letters and
// digits, as googletest demands.
INSTANTIATE_TEST_SUITE_P(Drives, StatusJson, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A report of several drives: each letter given is there, in order, in one shape.
TEST(StatusJsonDrives, EveryDriveGivenIsReported) {
  TempDrives base("AD");
  const fs::path c = DemoDrive(base.Base(), "C", Used);
  // D has a NEW.SYS but no MSDOS.SYS, which is a problem to mend, while the empty A just counts as
  // no-msdos-sys.
  Write(base.Root('D') / "NEW.SYS", "[Options]\r\nBootGUI=0\r\n");
  // The drives are given as D, C, A and expected back as A, C, D: the report sorts by letter and
  // does not follow the command line.
  ProgramResult run =
      Kestrobel({"--status", "--json", "--drive", "D=" + base.Root('D').string(), "--drive",
                 "C=" + c.string(), "--drive", "A=" + base.Root('A').string()});
  // C alone would give 0, as NotInstalled shows; the other two drives make it 1 for the whole run.
  EXPECT_EQ(run.status, 1) << run.output << run.errors;
  const json report = json::parse(run.output);
  ExpectSchema(report);
  EXPECT_EQ(report["drives"], json::array({"A", "C", "D"}));
  EXPECT_EQ(report["A"]["state"], "no-msdos-sys");
  EXPECT_EQ(report["C"]["state"], "not-installed");
  EXPECT_EQ(report["D"]["state"], "needs-attention");
  EXPECT_EQ(report["D"]["problems"][0]["kind"], "msdos-sys-missing");
  EXPECT_EQ(report["D"]["files"][0]["role"], "new-sys");
}

}  // namespace
}  // namespace kestrobel::test
