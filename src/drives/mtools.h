#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/run_program.h"
#include "drives/disk_image.h"

namespace kestrobel {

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
