#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "bootcfg/files.h"
#include "dos/disk.h"

namespace kestrobel {

/// A file of the user's that bears a name a procedure needs for a while
/// (README.TXT, UP.DAT, NEW.SYS). It is kept under its base name with the
/// extension $$1 to $$9, the first one free, for that while, and gets its
/// name back at every end, an early one included. A kept file that a run
/// stopped halfway left behind gets its name back first.
class UsersFile {
 public:
  /// Tells whether the file under the name, found beside a kept file that a
  /// stopped run left, is the program's own (a copy it made), to be dropped
  /// so that the kept file can have its name back.
  using Leftover = std::function<bool(FilesStoppingOnError& files, const std::string& name)>;

  /// A kept name that is not free, a failing rename or a disk that cannot
  /// tell whether a file exists ends the run before anything is changed.
  UsersFile(Disk& disk, FilesStoppingOnError& files, std::string name,
            const Leftover& leftover = {});
  /// An early end: the program's own file goes, the user's gets its name back.
  ~UsersFile();
  UsersFile(const UsersFile&) = delete;
  UsersFile& operator=(const UsersFile&) = delete;

  const std::string& name() const { return name_; }
  /// The program's file while it is open, for an end before it is closed.
  void Opened(FileHandle file) { open_ = file; }
  void Closed() { open_ = -1; }

  /// Gives the user's file its name back; the caller has freed the name.
  void PutBack(FilesStoppingOnError& files);

 private:
  std::string KeptName(char n) const;

  Disk& disk_;
  const std::string name_;
  std::string kept_;
  FileHandle open_ = -1;
};

/// The name ("C:\NEW.$$1") under which a user's file `name` ("C:\NEW.SYS")
/// is kept when it is the `n`-th ('1' to '9') free one.
std::string UsersFileKeptName(std::string_view name, char n);

}  // namespace kestrobel
