#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dos/disk_image.h"

namespace kestrobel {

/// How a program run by RunProgram ended.
struct ProgramResult {
  int status = -1;     // the exit status; -1 when it could not start or was killed
  std::string output;  // its standard output, unless that went to a file
  std::string errors;  // its standard error
};

/// Runs argv[0] (looked up in the PATH of `environment`) with the arguments of `argv` and the
/// environment `environment` ("NAME=value" each), and waits for its end.
/// No shell takes part. Standard input is read from the descriptor `input`
/// at its current offset, or is /dev/null for -1; standard output goes to the
/// descriptor `output`, or for -1 is collected in the result.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, int input = -1,
                         int output = -1);

/// The mtools commands on one FAT file system in an image file. mtools runs
/// with settings of its own (code page 437, no long names made, short names
/// shown as stored), whatever the user's configuration says.
class Mtools {
 public:
  /// Makes the private folder that holds the settings; nothing, with a
  /// message in `error`, when it cannot be made.
  static std::unique_ptr<Mtools> Open(const DiskImage& image, std::string& error);
  ~Mtools();
  Mtools(const Mtools&) = delete;
  Mtools& operator=(const Mtools&) = delete;

  /// Runs an mtools command ("mcopy", "mdir", ...) on the image: `arguments`
  /// follow the option that names the image; "::/" paths are on it.
  ProgramResult Run(const std::string& command, const std::vector<std::string>& arguments,
                    int input = -1, int output = -1);

  /// A new empty file for copies in and out of the image, already unlinked;
  /// -1 (errno set) when none can be made.
  int TempFile() const;

  /// How many commands have been run.
  int Calls() const { return calls_; }

 private:
  Mtools(std::filesystem::path folder, std::string imageArgument);

  std::filesystem::path folder_;
  std::string imageArgument_;
  std::vector<std::string> environment_;
  int calls_ = 0;
};

}  // namespace kestrobel
