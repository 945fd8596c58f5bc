#include "drives/mtools.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kestrobel {
namespace {

// Code page 437 for short names, never a long name made for a name that is
// valid 8.3, names shown in the case they are stored in, and fixed formats
// for the listings that are parsed.
constexpr const char* kSettings =
    "default_codepage=437\n"
    "MTOOLS_NO_VFAT=1\n"
    "MTOOLS_LOWER_CASE=0\n"
    "MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1\n"
    "MTOOLS_DATE_STRING=\"yyyy-mm-dd\"\n";

}  // namespace

std::unique_ptr<Mtools> Mtools::Open(const DiskImage& image, std::string& error) {
  std::error_code failure;
  std::filesystem::path file = std::filesystem::canonical(image.file, failure);
  if (failure) {
    error = "'" + image.file.string() + "': " + failure.message();
    return nullptr;
  }
  std::filesystem::path base = std::filesystem::temp_directory_path(failure);
  if (failure) base = "/tmp";
  std::string pattern = (base / "kestrobel-mtools-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    error = "cannot make a folder for mtools in " + base.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  std::filesystem::path folder = pattern;
  // mtools reads "FILE@@OFFSET" from its image option, so the image is named
  // through a link whose name cannot hold an "@@" of its own.
  std::filesystem::create_symlink(file, folder / "image", failure);
  std::ofstream settings(folder / "mtoolsrc");
  settings << kSettings;
  settings.close();
  if (failure || !settings) {
    error = "cannot prepare mtools in " + folder.string();
    std::filesystem::remove_all(folder, failure);
    return nullptr;
  }
  std::string argument = (folder / "image").string() + "@@" + std::to_string(image.offset);
  return std::unique_ptr<Mtools>(new Mtools(folder, argument));
}

Mtools::Mtools(std::filesystem::path folder, std::string imageArgument)
    : folder_(std::move(folder)), imageArgument_(std::move(imageArgument)) {
  const char* path = std::getenv("PATH");
  environment_ = {
      std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"),
      // No user settings: HOME is the private folder, whose mtoolsrc is ours.
      "HOME=" + folder_.string(),
      "MTOOLSRC=" + (folder_ / "mtoolsrc").string(),
      "LC_ALL=C.UTF-8",
  };
  if (const char* tz = std::getenv("TZ")) environment_.push_back(std::string("TZ=") + tz);
}

Mtools::~Mtools() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

ProgramResult Mtools::Run(const std::string& command, const std::vector<std::string>& arguments,
                          int input, int output) {
  ++calls_;
  std::vector<std::string> argv = {command, "-i", imageArgument_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, environment_, input, output);
}

int Mtools::TempFile() const {
  std::string pattern = (folder_ / "copy-XXXXXX").string();
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace kestrobel
