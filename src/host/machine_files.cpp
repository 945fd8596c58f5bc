// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "host/machine_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "dos/dos_error.h"
#include "dos/host_disk.h"
#include "drives/folder_volume.h"

namespace kestrobel {

namespace {

// Builds the one form of message that WriteMachineFiles gives for a failed DOS call.
std::string Failed(std::string_view what, std::string_view path, DosError e) {
  return "cannot " + std::string(what) + " " + std::string(path) + " (DOS error " +
         std::to_string(ErrorNumber(e)) + ")";
}

}  // namespace

// The last line gets its CR LF too: "A" and "B" become "A\r\nB\r\n", and no lines give an empty
// text.
std::string DosText(std::span<const std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string StandInProgram(std::string_view name) {
  return "MZ demo stand-in: " + std::string(name) + "\r\n";
}

// Works upwards by recursion until it meets a folder that exists, then makes the missing ones on
// the way back down. Folders already made stay when a later one fails.
std::string MakeFolder(const std::filesystem::path& folder) {
  // "x/" is the folder x.
  if (folder.filename().empty() && folder.has_parent_path() && folder != folder.root_path()) {
    // The parent path of "x/" is "x", without the slash. The root is kept out above because it is
    // its own parent and would recurse without end.
    return MakeFolder(folder.parent_path());
  }
  const std::string name = folder.string();
  struct stat st {};
  // lstat looks at the link itself, so a link that leads nowhere is found here and gets its own
  // message instead of counting as a missing folder.
  if (::lstat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "";
    struct stat target {};
    if (S_ISLNK(st.st_mode) && ::stat(name.c_str(), &target) != 0 && errno == ENOENT) {
      std::error_code error;
      return "cannot create " + name + ": it is a symbolic link to " +
             std::filesystem::read_symlink(folder, error).string() + ", which does not exist";
    }
    // A link to a folder serves as the folder. target was filled by the stat in the test above,
    // which runs for links only.
    if (S_ISLNK(st.st_mode) && S_ISDIR(target.st_mode)) return "";
    return "cannot create " + name + ": a file that is not a folder has that name";
  }
  // ENOTDIR goes on as well: for "f/x" where f is a plain file, the call for the parent finds f
  // and names it as the obstacle.
  if (errno != ENOENT && errno != ENOTDIR) {
    return "cannot look at " + name + ": " + std::strerror(errno);
  }
  // A bare relative name has no parent path; "." stands in for it and ends the recursion, since it
  // is found as a folder.
  const std::filesystem::path parent =
      folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(".");
  if (std::string failed = MakeFolder(parent); !failed.empty()) return failed;
  if (::mkdir(name.c_str(), 0777) != 0) {
    // Kept because the stat below may overwrite errno.
    const int why = errno;
    struct stat above {};
    if (why == ENOENT && ::stat(parent.c_str(), &above) == 0) {
      // The folder above is there, yet refuses the name: it is gone from its
      // own parent, or on a file system that takes no new folders (/proc).
      const std::string where =
          parent == "." ? "the current folder" : "the folder " + parent.string();
      return "cannot create " + name + ": " + where +
             (above.st_nlink == 0 ? " has been deleted" : " takes no new folders");
    }
    return "cannot create " + name + ": " + std::strerror(why);
  }
  // mkdir's mode is cut by the umask: with 0300 the folder gets 0477, and the chmod makes it 0777.
  // This must happen before the caller makes a folder inside it. Folders that existed before
  // returned earlier and keep their modes.
  if (::stat(name.c_str(), &st) != 0 ||
      ((st.st_mode & S_IRWXU) != S_IRWXU &&
       ::chmod(name.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)) {
    return "cannot create " + name + ": " + std::strerror(errno);
  }
  return "";
}

// Stops at the first failure; files written before it stay on the drives.
std::string WriteMachineFiles(const std::map<char, std::filesystem::path>& drives,
                              const std::vector<MachineFile>& files) {
  HostDisk disk(FolderVolumes(drives));
  for (const MachineFile& file : files) {
    FileHandle handle = -1;
    if (DosError e = disk.Create(file.path, handle); e != DosError::kNone) {
      return Failed("create", file.path, e);
    }
    DosError e = disk.Write(handle, file.content);
    // The handle is closed even after a failed write, and the write's error is reported ahead of
    // the close's.
    DosError closed = disk.Close(handle);
    if (e == DosError::kNone) e = closed;
    if (e != DosError::kNone) return Failed("write", file.path, e);
    // With 0 no call is made, so the file keeps the attributes that Create left it with.
    if (file.attributes != 0) {
      if (e = disk.SetAttributes(file.path, file.attributes); e != DosError::kNone) {
        return Failed("set the attributes of", file.path, e);
      }
    }
  }
  return "";
}

}  // namespace kestrobel
