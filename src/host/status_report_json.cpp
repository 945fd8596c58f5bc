// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/status_report_json.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "host/json_text.h"

namespace kestrobel::status_report {
namespace {

using Json = nlohmann::ordered_json;

// Code page 437 bytes past ASCII are seldom valid UTF-8, and dump() in StatusJson throws on a
// string that isn't, so text from a drive goes through here before it enters the JSON.
Json Dos(const std::string& text) {
  return JsonDosText(text);
}

Json Host(const std::string& text) {
  return JsonHostText(text);
}

// Two lowercase digits for each byte, so "C:" gives "433a". The loop variable is unsigned because
// a signed 0xE9 would widen to ffffffe9 and be cut to "ff" by the three-byte buffer.
std::string Hex(const std::string& bytes) {
  std::string hex;
  for (unsigned char byte : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

Json FileJson(const FileLook& file) {
  if (!file.exists) return nullptr;
  return {{"size", file.size},
          {"attributes", AttributeWords(file.attributes)},
          {"attributeBits", file.attributes}};
}

// Adds one more member to the object of a file that exists. The null of a missing file must be
// left alone: indexing it with a key would turn it into an object, and the file would seem to be
// there.
Json FileJson(const FileLook& file, const char* key, Json value) {
  Json json = FileJson(file);
  if (!json.is_null()) json[key] = std::move(value);
  return json;
}

/// The BootGUI value as a number, when MSDOS.SYS gives one: each of its
/// BootGUI= lines (the rewriter changes them all) holds the same digits.
Json BootGuiNumber(const std::vector<std::string>& values) {
  std::optional<int> number;
  for (const std::string& value : values) {
    int each = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), each);
    // The whole value must be digits: "1 " stops short of the end, "-1" is turned down by its
    // sign, and a number too large for int sets the error. Values are compared as numbers, so "1"
    // and "01" agree, while "0" and "1" give null.
    if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
        value[0] == '-' || (number && *number != each)) {
      return nullptr;
    }
    number = each;
  }
  return number ? Json(*number) : Json(nullptr);
}

// The order decides: a drive with the menu installed and one mend is "needs-attention", not
// "installed". DriveJson's "installed" member still says true for it.
const char* StateName(const DriveStatus& status) {
  if (status.looked == Looked::kDamaged) return "damaged";
  if (status.looked == Looked::kNoMsdosSys) return "no-msdos-sys";
  if (!status.mends.empty()) return "needs-attention";
  return status.Menu() ? "installed" : "not-installed";
}

Json VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kWorks:
      return "works";
    case Verdict::kWorksAfterFirstUse:
      return "works-after-first-use";
    case Verdict::kRefuses:
      return "refuses";
    case Verdict::kBlocked:
      return "blocked";
    case Verdict::kNone:
      break;
  }
  return nullptr;
}

Json FilesJson(const DriveStatus& status) {
  const ShownNames& n = Shown();
  Json files = Json::array();
  // The tuples hold pointers, so the list copies no names or file records. A missing file is left
  // out here, while its own member in DriveJson is null.
  for (auto [name, role, file] : {
           std::tuple{&n.msdosSys, "msdos-sys", &status.msdos},
           std::tuple{&n.newSys, "new-sys", &status.newSys},
           std::tuple{&n.marker, "marker", &status.marker},
           std::tuple{&n.configSys, "config-sys", &status.config},
           std::tuple{&n.autoexecBat, "autoexec-bat", &status.autoexec},
           std::tuple{&n.keptConfig, "kept-config-sys", &status.keptConfig},
           std::tuple{&n.keptAutoexec, "kept-autoexec-bat", &status.keptAutoexec},
       }) {
    if (!file->exists) continue;
    files.push_back({{"name", Dos(*name)},
                     {"role", role},
                     {"size", file->size},
                     {"attributes", AttributeWords(file->attributes)},
                     {"attributeBits", file->attributes}});
  }
  return files;
}

// Sets the same members whatever the drive's state, with null or an empty array where there is
// nothing to say, so a script can read any drive without testing for keys.
Json DriveJson(const DriveStatus& status) {
  const bool looked = status.looked == Looked::kFully;
  const ShownNames& n = Shown();
  Json json;
  json["path"] = Host(status.path);
  // Keeps the exact bytes of the path, whatever its text form can show.
  json["pathHex"] = Hex(status.path);
  json["state"] = StateName(status);
  json["damaged"] = status.looked == Looked::kDamaged;
  Json menu = nullptr;
  Json installed = nullptr;
  if (looked) {
    // Half means that just one of CONFIG.SYS and AUTOEXEC.BAT is the menu's. "installed" then
    // stays null, being neither true nor false.
    const bool half = !status.Menu() && (status.menuConfig || status.menuAutoexec);
    menu = status.Menu() ? "installed" : half ? "half" : "not installed";
    if (!half) installed = status.Menu();
  }
  json["installed"] = installed;
  json["menu"] = menu;
  json["win31"] = status.Menu() && (status.win31Dir || status.configOffersWin31);
  json["win31Dir"] = status.win31Dir ? Dos(*status.win31Dir) : nullptr;
  json["bootGui"] = looked ? BootGuiNumber(status.msdosText.bootGui) : nullptr;
  Json bootGui = Json::array();
  for (const std::string& value : status.msdosText.bootGui) bootGui.push_back(Dos(value));
  json["msdosSys"] = FileJson(status.msdos, "bootGui", bootGui);
  json["newSys"] = FileJson(status.newSys);
  json["marker"] = FileJson(status.marker, "text", Dos(status.markerLine));
  json["configSys"] = FileJson(status.config, "owner", status.menuConfig ? "menu" : "user");
  json["autoexecBat"] = FileJson(status.autoexec, "owner", status.menuAutoexec ? "menu" : "user");
  json["files"] = FilesJson(status);
  Json kept = Json::array();
  if (status.keptConfig.exists) kept.push_back(Dos(n.keptConfig));
  if (status.keptAutoexec.exists) kept.push_back(Dos(n.keptAutoexec));
  json["keptFiles"] = kept;
  json["windowsFolder"] = looked ? Dos(status.windowsFolder) : nullptr;
  // The bool is wrapped in Json because bool and nullptr have no common type for the conditional.
  json["readOnly"] = looked ? Json(status.readOnlyMedium) : nullptr;
  json["install"] = status.install.empty() ? nullptr : Dos(status.install);
  json["uninstall"] = status.uninstall.empty() ? nullptr : Dos(status.uninstall);
  json["installVerdict"] = VerdictName(status.installVerdict);
  json["uninstallVerdict"] = VerdictName(status.uninstallVerdict);
  // False also for a drive that was not fully looked at, even though its list of mends may be
  // empty.
  json["sound"] = looked && status.mends.empty();
  Json needsAttention = Json::array();
  Json problems = Json::array();
  for (const Mend& mend : status.mends) {
    const Json wrong = mend.hostText ? Host(mend.wrong) : Dos(mend.wrong);
    const Json step = mend.hostText ? Host(mend.step) : Dos(mend.step);
    // Both arrays carry the same words in the same order; only "problems" adds the kind for a
    // script to test.
    needsAttention.push_back({{"wrong", wrong}, {"mend", step}});
    problems.push_back({{"kind", mend.kind}, {"text", wrong}, {"mend", step}});
  }
  json["needsAttention"] = needsAttention;
  json["problems"] = problems;
  return json;
}

}  // namespace

std::string StatusJson(const std::vector<DriveStatus>& drives) {
  Json json;
  json["version"] = kJsonVersion;
  json["program"] = KESTROBEL_VERSION;
  Json letters = Json::array();
  for (const DriveStatus& drive : drives) letters.push_back(std::string(1, drive.letter));
  json["drives"] = letters;
  // One-letter keys cannot clash with the longer names above, and the ordered JSON type keeps the
  // drives in the order given.
  for (const DriveStatus& drive : drives) json[std::string(1, drive.letter)] = DriveJson(drive);
  // Every character past ASCII goes out as \u escapes, DEL and the C1
  // controls among them: no byte of the report can drive a terminal.
  return json.dump(2, ' ', true) + "\n";
}

}  // namespace kestrobel::status_report
