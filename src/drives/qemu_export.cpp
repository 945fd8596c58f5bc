// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#include "drives/qemu_export.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "base/fd.h"
#include "base/helper_limits.h"
#include "base/run_program.h"

extern char** environ;

namespace kestrobel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderPrefix = "kestrobel-qemu-";
constexpr const char* kDaemon = "qemu-storage-daemon";
// In an export's folder: the links that stand for a VMDK's files.
constexpr const char* kLinks = "layers";
constexpr auto kStartLimit = helper_limits::kDaemonStart;
constexpr auto kStopLimit = helper_limits::kDaemonStop;
constexpr auto kPollStep = std::chrono::milliseconds(2);
// The longest wait for an event that should wake the program, so that a
// deadline is still kept.
constexpr auto kWakeStep = std::chrono::milliseconds(100);
// Written to the keeper's pipe: the daemon never exported the disk.
constexpr char kAbandon = 'a';

/// Set once a daemon could not use io_uring, though this process could.
std::atomic<bool> ioUringRefused{false};

/// Whether the daemon is to read and write the image through io_uring: much
/// quicker than its threads, when the kernel lets this process (and so the
/// daemon it starts) set one up. Some kernels and containers forbid it.
bool UseIoUring() {
  static const bool allowed = [] {
    io_uring_params params{};
    const long ring = syscall(__NR_io_uring_setup, 1, &params);
    if (ring < 0) return false;
    ::close(static_cast<int>(ring));
    return true;
  }();
  return allowed && !ioUringRefused;
}

/// `text` as a JSON string, for QEMU's JSON options.
std::string Json(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

/// Whether QEMU's driver for `format` can have a backing file, which it
/// must then be told.
bool HasBacking(ImageFormat format) {
  return format == ImageFormat::kQcow || format == ImageFormat::kQcow2 ||
         format == ImageFormat::kVmdk;
}

/// Whether something is mounted on `file`, as /proc/self/mountinfo says: a
/// stat() would ask the FUSE daemon, which may be ending or hung, and fails
/// while its connection goes away.
bool Mounted(const fs::path& file) {
  // mountinfo writes a blank, tab, newline and backslash as octal escapes.
  std::string wanted;
  for (char c : file.string()) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(c));
      wanted += escaped;
    } else {
      wanted += c;
    }
  }
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, number, root, point;
    fields >> id >> parent >> number >> root >> point;
    if (point == wanted) return true;
  }
  return false;
}

void Unmount(const fs::path& file) {
  if (geteuid() == 0 && umount2(file.c_str(), MNT_DETACH) == 0) return;
  RunProgram({"fusermount3", "-u", "-z", file.string()}, {"PATH=" + CallersPath()}, -1, -1, {},
             {helper_limits::kUnmount});
}

/// Waits up to `step` for `fd` to have one of `events`, or just waits when
/// there is no `fd`.
void WaitForEvent(int fd, short events, std::chrono::milliseconds step) {
  if (fd < 0) {
    std::this_thread::sleep_for(step);
    return;
  }
  pollfd watched = {fd, events, 0};
  poll(&watched, 1, static_cast<int>(step.count()));
}

/// Waits for the child `pid` to end, up to `limit`; true when it has ended.
/// Woken by its end where the kernel tells it (a pidfd), else looking again
/// every few milliseconds.
bool WaitForEnd(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const Fd ending(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    WaitForEvent(ending.get(), POLLIN, ending.get() < 0 ? kPollStep : kWakeStep);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd, buffer, sizeof buffer, at)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

/// Whether the file open on `fd` holds whole sectors of 512 bytes. QEMU's
/// io_uring reads of a file that ends inside a sector (a VMDK descriptor
/// that was edited by hand, say) never finish: the daemon hangs in its
/// start, deaf to SIGTERM.
bool WholeSectors(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_size % 512 == 0;
}

bool IsBlockDevice(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
}

// The daemon's descriptors: 0 to 2 its standard streams, then those of the
// files it is given, in the order of HandedFiles.
constexpr int kFirstHanded = 3;

/// Each file of `layers`, in the order the daemon gets them: each layer,
/// then its extents.
std::vector<const VmDiskFile*> HandedFiles(const std::vector<VmDiskLayer>& layers) {
  std::vector<const VmDiskFile*> files;
  for (const VmDiskLayer& layer : layers) {
    files.push_back(&layer.file);
    for (const VmDiskFile& extent : layer.extents) files.push_back(&extent);
  }
  return files;
}

/// The name in the daemon of the `n`th file it is given.
std::string HandedName(std::size_t n) {
  return "/proc/self/fd/" + std::to_string(kFirstHanded + n);
}

}  // namespace

ImageFormat DetectImageFormat(int fd) {
  unsigned char head[512] = {};
  if (pread(fd, head, sizeof head, 0) < 72) return ImageFormat::kRaw;
  auto starts = [&head](const char* magic) {
    return std::memcmp(head, magic, std::strlen(magic)) == 0;
  };
  if (starts("QFI\xfb")) return Be32(head + 4) == 1 ? ImageFormat::kQcow : ImageFormat::kQcow2;
  // A dynamic or differencing VHD starts with a copy of its footer; a fixed
  // one has the footer only at its end, after the raw disk.
  if (starts("conectix")) {
    return Be32(head + 60) == 4 ? ImageFormat::kVhdDifferencing : ImageFormat::kVhd;
  }
  if (starts("vhdxfile")) return ImageFormat::kVhdx;
  if (starts("KDMV") || starts("COWD") || starts("# Disk DescriptorFile")) {
    return ImageFormat::kVmdk;
  }
  if (Le32(head + 0x40) == 0xBEDA107F) return ImageFormat::kVdi;
  return ImageFormat::kRaw;
}

const char* QemuDriver(ImageFormat format) {
  switch (format) {
    case ImageFormat::kRaw:
      return "raw";
    case ImageFormat::kVhd:
    case ImageFormat::kVhdDifferencing:
      return "vpc";
    case ImageFormat::kVhdx:
      return "vhdx";
    case ImageFormat::kVdi:
      return "vdi";
    case ImageFormat::kVmdk:
      return "vmdk";
    case ImageFormat::kQcow:
      return "qcow";
    case ImageFormat::kQcow2:
      return "qcow2";
  }
  return "raw";
}

const char* FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kRaw:
      return "raw";
    case ImageFormat::kVhd:
      return "dynamic VHD";
    case ImageFormat::kVhdDifferencing:
      return "differencing VHD";
    case ImageFormat::kVhdx:
      return "VHDX";
    case ImageFormat::kVdi:
      return "VDI";
    case ImageFormat::kVmdk:
      return "VMDK";
    case ImageFormat::kQcow:
      return "qcow";
    case ImageFormat::kQcow2:
      return "qcow2";
  }
  return "raw";
}

std::string FuseProblem(const char* device) {
  const std::string install = "install the Debian package fuse3";
  struct stat st {};
  if (stat(device, &st) != 0 || !S_ISCHR(st.st_mode)) {
    return std::string("FUSE is not available (no ") + device + "); " + install +
           " and load the fuse module";
  }
  int fd = ::open(device, O_RDWR | O_CLOEXEC);
  int openError = errno;
  if (fd >= 0) ::close(fd);
  if (geteuid() == 0) {
    if (fd >= 0) return "";
    return std::string("FUSE is there but not usable (") + device + ": " +
           std::strerror(openError) + "); load the fuse module, or give this machine " + device;
  }
  // Other users mount through fusermount3, which opens the device itself.
  std::string helper = FindInPath("fusermount3", CallersPath());
  if (helper.empty()) return "FUSE's fusermount3 is not installed; " + install;
  struct stat helperStat {};
  bool privileged = stat(helper.c_str(), &helperStat) == 0 && (helperStat.st_mode & S_ISUID) &&
                    helperStat.st_uid == 0;
  if (fd < 0 && !privileged) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("FUSE is installed, but not open to this user: ") + device + " (mode " +
           mode + ") says \"" + std::strerror(openError) + "\", and " + helper +
           " is not setuid root; make " + device +
           " readable and writable for this user "
           "(Debian gives it mode 0666) or " +
           helper + " setuid root (chmod u+s), or run as root";
  }
  return "";
}

namespace {

/// Makes a private folder for an export in the temp folder, once what killed
/// runs left there is gone; "" with a message in `error` when it cannot.
fs::path MakeExportFolder(std::string& error) {
  std::error_code noTemp;
  fs::path base = fs::temp_directory_path(noTemp);
  if (noTemp) base = "/tmp";
  RemoveStaleExports(base);
  std::string pattern = (base / (kFolderPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    error =
        "cannot make a folder for QEMU's export in " + base.string() + ": " + std::strerror(errno);
    return {};
  }
  // Mounts are listed by their real path.
  std::error_code ignored;
  fs::path folder = fs::canonical(pattern, ignored);
  if (ignored) folder = pattern;
  return folder;
}

/// The names the daemon opens the files of `layers` by: each the file it
/// got, by its descriptor. A VMDK descriptor finds its extents by their
/// names beside its own, so it is named in a folder of its own in `links`,
/// beside a link for each extent. "" with `error` set when that folder
/// cannot be made.
std::vector<std::string> LayerNames(const std::vector<VmDiskLayer>& layers, const fs::path& links,
                                    std::string& error) {
  std::vector<std::string> names;
  std::size_t handed = 0;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const VmDiskLayer& layer = layers[i];
    const std::size_t own = handed++;
    if (layer.extents.empty()) {
      names.push_back(HandedName(own));
      continue;
    }
    const fs::path folder = links / std::to_string(i);
    const fs::path descriptor = folder / layer.file.path.filename();
    std::error_code failed;
    fs::create_directories(folder, failed);
    if (!failed) fs::create_symlink(HandedName(own), descriptor, failed);
    for (const VmDiskFile& extent : layer.extents) {
      const fs::path link = folder / extent.named;
      if (!failed) fs::create_directories(link.parent_path(), failed);
      if (!failed) fs::create_symlink(HandedName(handed++), link, failed);
    }
    if (failed) {
      error = "cannot make the links to the VMDK's files in " + links.string() + ": " +
              failed.message();
      return {};
    }
    names.push_back(descriptor.string());
  }
  return names;
}

/// The daemon's command line: a file node and a format node for each layer,
/// each file named by `names`, and the export of the top one on `raw`.
/// `noFlush`: the image's flushes are left to the end. `ioUring`: the files
/// are read and written through it. Read-only, no node is written: nor is a
/// qcow2's dirty image mended.
std::vector<std::string> DaemonArguments(const std::vector<VmDiskLayer>& layers,
                                         const std::vector<std::string>& names, bool readOnly,
                                         bool noFlush, bool ioUring, const fs::path& raw) {
  std::vector<std::string> arguments = {kDaemon};
  // From the bottom up, so that each layer names the one under it; every
  // backing file is only read.
  for (std::size_t i = layers.size(); i-- > 0;) {
    const std::string suffix = i == 0 ? "" : "-" + std::to_string(i);
    const std::string only = i == 0 && !readOnly ? "false" : "true";
    const VmDiskLayer& layer = layers[i];
    const int fd = layer.file.fd.get();
    arguments.push_back("--blockdev");
    arguments.push_back(
        std::string("{\"driver\":") + (IsBlockDevice(fd) ? "\"host_device\"" : "\"file\"") +
        ",\"node-name\":\"kestrobel-file" + suffix + "\",\"filename\":" + Json(names[i]) +
        (ioUring && WholeSectors(fd) ? ",\"aio\":\"io_uring\"" : "") + ",\"read-only\":" + only +
        (i == 0 && noFlush ? ",\"cache\":{\"no-flush\":true}" : "") + "}");
    std::string backing;
    if (HasBacking(layer.format)) {
      backing = ",\"backing\":" + (i + 1 < layers.size()
                                       ? "\"kestrobel-layer-" + std::to_string(i + 1) + "\""
                                       : std::string("null"));
    }
    arguments.push_back("--blockdev");
    arguments.push_back(
        std::string("{\"driver\":\"") + QemuDriver(layer.format) + "\",\"node-name\":\"" +
        (i == 0 ? "kestrobel-disk" : "kestrobel-layer" + suffix) + "\",\"file\":\"kestrobel-file" +
        suffix + "\",\"read-only\":" + only + backing + "}");
  }
  arguments.push_back("--export");
  arguments.push_back(
      "{\"type\":\"fuse\",\"id\":\"kestrobel-export\",\"node-name\":\"kestrobel-disk\","
      "\"mountpoint\":" +
      Json(raw.string()) + ",\"writable\":" + (readOnly ? "false" : "true") +
      ",\"allow-other\":\"off\"}");
  return arguments;
}

/// Waits until the daemon of `made` has exported the disk `image`; false,
/// with a message in `error`, when the daemon ended first (what it said is
/// in `log`) or took too long.
bool WaitForExport(QemuExport& made, const fs::path& image, ImageFormat format, int log,
                   std::string& error, QemuExport::Failure* failure) {
  using Failure = QemuExport::Failure;
  const fs::path& raw = made.RawFile();
  const auto deadline = std::chrono::steady_clock::now() + helper_limits::Scaled(kStartLimit);
  // Opened before the first look: any mount from then on wakes the wait.
  const Fd mounts(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  for (;;) {
    if (int status = 0; made.DaemonEnded(status)) {
      std::string said = ReadAll(log);
      if (WIFSIGNALED(status)) {
        if (failure) *failure = Failure::kDaemonEnded;
        error = "QEMU's storage daemon for '" + image.string() + "' ended, killed by signal " +
                std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                "), before it opened the disk";
        return false;
      }
      error = "QEMU cannot open '" + image.string() + "' as a " + FormatName(format) + " disk" +
              (said.empty() ? "" : ": " + said);
      // What QEMU says follows the option it refused, which may name FUSE.
      const std::size_t option = said.rfind("}: ");
      const std::string why = option == std::string::npos ? said : said.substr(option + 3);
      if (why.find("fuse") != std::string::npos || why.find("FUSE") != std::string::npos) {
        if (failure) *failure = Failure::kUnavailable;
        // FUSE was found usable before: the mount itself failed.
        error += " (FUSE could not mount QEMU's export)";
      }
      return false;
    }
    if (Mounted(raw)) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      error = std::string(kDaemon) + " did not export '" + image.string() + "' in time";
      return false;
    }
    // The daemon's end is looked for as often.
    WaitForEvent(mounts.get(), POLLPRI, kPollStep);
  }
}

}  // namespace

std::unique_ptr<QemuExport> QemuExport::Start(const fs::path& image,
                                              const std::vector<VmDiskLayer>& layers, bool readOnly,
                                              std::string& error, Failure* failure) {
  if (layers.empty()) {
    error = "no image to open";
    return nullptr;
  }
  // QEMU and FUSE, both usable.
  const ImageFormat format = layers.front().format;
  const std::string what = std::string("a ") + FormatName(format) + " disk needs ";
  std::string daemon = FindInPath(kDaemon, CallersPath());
  if (daemon.empty()) {
    if (failure) *failure = Failure::kUnavailable;
    error = what + "QEMU's storage daemon (" + kDaemon +
            "), which is not installed; install the Debian packages qemu-system-common and "
            "fuse3";
    return nullptr;
  }
  if (std::string problem = FuseProblem(); !problem.empty()) {
    if (failure) *failure = Failure::kUnavailable;
    error = what + "FUSE for QEMU's storage daemon: " + problem;
    return nullptr;
  }

  // The export's folder, with the file to mount on and the daemon's log.
  fs::path folder = MakeExportFolder(error);
  if (folder.empty()) return nullptr;
  std::unique_ptr<QemuExport> made(new QemuExport(folder, -1));
  made->image_ = image;
  int raw = ::open(made->raw_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (raw >= 0) ::close(raw);
  fs::path logName = made->folder_ / "daemon.log";
  const Fd log(::open(logName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (log.get() >= 0) ::unlink(logName.c_str());
  if (raw < 0 || log.get() < 0) {
    error =
        "cannot prepare QEMU's export in " + made->folder_.string() + ": " + std::strerror(errno);
    return nullptr;  // the destructor removes the folder
  }

  // mtools closes the image after every command, and the export flushes it
  // to the disk at each close: that would cost more than the command. The
  // image is a file of its own (not a VMDK descriptor naming extent files),
  // so it is made durable once, when the daemon has ended, which is more
  // than a raw image gets from mtools.
  const bool oneFile = !readOnly && layers.front().extents.empty();
  if (oneFile) made->syncAtEnd_.reset(fcntl(layers.front().file.fd.get(), F_DUPFD_CLOEXEC, 0));
  const bool ioUring = UseIoUring();
  const std::vector<std::string> names = LayerNames(layers, made->folder_ / kLinks, error);
  if (names.empty()) return nullptr;
  std::vector<std::string> arguments =
      DaemonArguments(layers, names, readOnly, oneFile, ioUring, made->raw_);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<int> handed;
  for (const VmDiskFile* file : HandedFiles(layers)) handed.push_back(file->fd.get());
  // The keeper starts the daemon: the daemon then lives as long as the
  // keeper lets it, past the program's own end, until every program the
  // program started (an mtools command still writing) has ended too.
  if (!made->StartKeeper(daemon, argv, log.get(), handed)) {
    error = std::string("cannot start ") + kDaemon +
            " and a process to watch over it: " + std::strerror(errno);
    return nullptr;
  }
  if (!WaitForExport(*made, image, format, log.get(), error, failure)) {
    // A QEMU built without io_uring, or kept from it, opens nothing: it
    // is asked again without.
    if (!ioUring || error.find("io_uring") == std::string::npos) return nullptr;
    ioUringRefused = true;
    made.reset();
    error.clear();
    return Start(image, layers, readOnly, error, failure);
  }
  made->running_ = true;
  made->exported_ = true;
  return made;
}

bool QemuExport::StartKeeper(const std::string& daemon, std::vector<char*>& argv, int log,
                             const std::vector<int>& handed) {
  int life[2], report[2];
  if (pipe2(life, O_CLOEXEC) != 0) return false;
  if (pipe2(report, O_CLOEXEC) != 0) {
    ::close(life[0]);
    ::close(life[1]);
    return false;
  }
  const std::string folder = folder_.string(), raw = raw_.string(),
                    links = (folder_ / kLinks).string();
  const bool sync = syncAtEnd_.get() >= 0;
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {life[0], life[1], report[0], report[1]}) ::close(fd);
    return false;
  }
  if (pid == 0) {
    // Nothing of the program stays open here (its drive locks least of
    // all), and no signal meant for the program or its terminal ends this.
    setsid();
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_IGN);
    ReleaseFromEveryChild(-1);
    // 3: the program's life, 4: the report to it, 5: the daemon's log, and
    // from 6 the files for the daemon (the image first).
    const int count = static_cast<int>(handed.size());
    std::vector<int> sources = {life[0], report[1], log};
    sources.insert(sources.end(), handed.begin(), handed.end());
    std::vector<int> moved;
    for (int source : sources) moved.push_back(fcntl(source, F_DUPFD, 6 + count));
    for (std::size_t i = 0; i < moved.size(); ++i) {
      if (moved[i] < 0 || dup2(moved[i], 3 + static_cast<int>(i)) < 0) _exit(1);
    }
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    close_range(6 + count, ~0U, 0);
    // Held while this runs, so that the next run leaves the export alone.
    int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held >= 0) flock(held, LOCK_EX);

    const pid_t keeper = getpid();
    pid_t started = fork();
    if (started == 0) {
      // Ended by the kernel when the keeper ends, even by SIGKILL.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != keeper) _exit(127);
      if (dup2(5, 1) < 0 || dup2(5, 2) < 0) _exit(127);
      for (int i = 0; i < count; ++i) {
        if (dup2(6 + i, kFirstHanded + i) < 0) _exit(127);
      }
      close_range(kFirstHanded + count, ~0U, 0);
      for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT})
        ::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(daemon.c_str(), argv.data(), environ);
      _exit(127);
    }
    (void)!::write(4, &started, sizeof started);
    // Until the program and everything it started have gone, telling the
    // program when the daemon ends before.
    bool ended = started < 0;
    bool abandoned = false;
    for (;;) {
      pollfd program = {3, POLLIN, 0};
      int ready = poll(&program, 1, ended ? -1 : 20);
      if (ready > 0) {
        char buffer[64];
        ssize_t n = ::read(3, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        if (n > 0 && std::memchr(buffer, kAbandon, static_cast<std::size_t>(n))) abandoned = true;
      }
      int status = 0;
      if (!ended && waitpid(started, &status, WNOHANG) == started) {
        ended = true;
        (void)!::write(4, &status, sizeof status);
      }
    }
    // The daemon takes its export away and writes out what it holds.
    if (!ended) {
      kill(started, SIGTERM);
      if (!WaitForEnd(started, abandoned ? helper_limits::Scaled(helper_limits::kDaemonAbandon)
                                         : kStopLimit)) {
        kill(started, SIGKILL);
        WaitForEnd(started, kStopLimit);
      }
    }
    if (sync) fdatasync(6);
    if (Mounted(raw)) Unmount(raw);
    if (!Mounted(raw)) {
      std::error_code ignored;
      fs::remove_all(links, ignored);
      ::unlink(raw.c_str());
      ::rmdir(folder.c_str());
    }
    _exit(0);
  }
  ::close(life[0]);
  ::close(report[1]);
  keeper_ = pid;
  keeperPipe_ = life[1];
  reportPipe_ = report[0];
  HoldInEveryChild(keeperPipe_);
  pid_t started = -1;
  ssize_t n;
  while ((n = ::read(reportPipe_, &started, sizeof started)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof started) || started <= 0) {
    errno = n < 0 ? errno : ECHILD;
    return false;
  }
  pid_ = started;
  fcntl(reportPipe_, F_SETFL, O_NONBLOCK);
  return true;
}

bool QemuExport::DaemonEnded(int& status) {
  if (daemonEnded_) {
    status = daemonStatus_;
    return true;
  }
  if (reportPipe_ < 0) return false;
  int got = 0;
  ssize_t n = ::read(reportPipe_, &got, sizeof got);
  // The keeper gone, the daemon went with it, told by SIGTERM.
  if (n == 0) got = SIGTERM;
  if (n == 0 || n == static_cast<ssize_t>(sizeof got)) {
    daemonEnded_ = true;
    daemonStatus_ = status = got;
    return true;
  }
  return false;
}

int QemuExport::SyncImage() const {
  if (syncAtEnd_.get() < 0) return 0;
  int result = fdatasync(syncAtEnd_.get()) == 0 ? 0 : errno;
  return result == EINVAL || result == EROFS ? 0 : result;
}

std::vector<std::string>& EndedDaemons() {
  static std::vector<std::string> ended;
  return ended;
}

std::string EndedDaemonsReport() {
  std::string report;
  for (const std::string& line : EndedDaemons()) report += "kestrobel: " + line + "\n";
  return report;
}

void QemuExport::Stop() {
  // A daemon that ended on its own took the disk away in the middle of the run.
  if (int status = 0; running_ && DaemonEnded(status)) {
    std::string how = WIFSIGNALED(status)
                          ? "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                                strsignal(WTERMSIG(status)) + ")"
                          : "with exit status " + std::to_string(WEXITSTATUS(status));
    EndedDaemons().push_back(
        "QEMU's storage daemon for '" + image_.string() + "' ended during the run, " + how +
        "; what could not be written stays for the next run, which puts the drive back");
  }
  running_ = false;
  // The keeper stops the daemon, makes the image durable and removes the
  // export once the program's end of its pipe is closed. A daemon that never
  // exported the disk has written nothing through it: one that is stuck in
  // its start is not waited for long.
  if (keeper_ > 0) {
    if (!exported_) (void)!::write(keeperPipe_, &kAbandon, 1);
    ReleaseFromEveryChild(keeperPipe_);
    ::close(keeperPipe_);
    if (!WaitForEnd(keeper_, 2 * kStopLimit + kStartLimit)) {
      if (pid_ > 0) kill(pid_, SIGKILL);
      kill(keeper_, SIGKILL);
      WaitForEnd(keeper_, kStopLimit);
    }
    keeper_ = -1;
  }
  if (reportPipe_ >= 0) ::close(reportPipe_);
  reportPipe_ = -1;
  pid_ = -1;
  if (Mounted(raw_)) Unmount(raw_);
  std::error_code ignored;
  fs::remove_all(folder_ / kLinks, ignored);
  ::unlink(raw_.c_str());
  ::rmdir(folder_.c_str());
}

QemuExport::~QemuExport() {
  Stop();
}

void RemoveStaleExports(const fs::path& given) {
  std::error_code failure;
  const fs::path base = fs::canonical(given, failure);
  if (failure) return;
  for (const auto& entry : fs::directory_iterator(base, failure)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    std::string rest = name.substr(std::strlen(kFolderPrefix));
    std::size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || dash > 9 ||
        rest.substr(0, dash).find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      continue;
    }
    pid_t owner = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
    if (owner == getpid() || kill(owner, 0) == 0 || errno == EPERM) continue;  // still running
    // Its keeper may still wait for a program of that run to end.
    int held = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held < 0) continue;
    const bool kept = flock(held, LOCK_EX | LOCK_NB) != 0;
    ::close(held);
    if (kept) continue;
    fs::path raw = entry.path() / "disk";
    if (Mounted(raw)) Unmount(raw);
    if (Mounted(raw)) continue;
    std::error_code ignored;
    fs::remove_all(entry.path() / kLinks, ignored);
    ::unlink(raw.c_str());
    ::rmdir(entry.path().c_str());
  }
}

}  // namespace kestrobel
