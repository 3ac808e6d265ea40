#pragma once
// A USB stick's file system, for kernels without vfat or exfat: an image
// made by the test and served by FUSE (exfat-fuse on a loop device, as a
// stick is a block device; fusefat on the image file itself), mounted in a
// mount namespace of the test process's own, so that no other process ever
// sees it. The server runs in the foreground under a keeper process that
// unmounts it when the test ends, however it ends, so that neither the mount
// nor the server outlives the test; the loop device clears itself once the server lets go of
// it. A tool that is missing, or a machine that cannot do this, makes the
// stick unavailable with a reason for the test's skip line.
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace quorvane::testing {

class FuseStick {
 public:
  enum class Kind { ExFat, Fat };

  static const char* name_of(Kind kind) { return kind == Kind::ExFat ? "exFAT" : "FAT"; }

  // A stick of `megabytes` whose image is `image`, mounted at `dir` (made
  // when missing).
  FuseStick(Kind kind, const std::filesystem::path& image, const std::filesystem::path& dir, unsigned megabytes = 64)
      : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (::geteuid() != 0) {
      reason_ = "mounting needs root";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = "no FUSE here (/dev/fuse cannot be opened)";
      return;
    }
    const char* mkfs_name = kind == Kind::ExFat ? "mkfs.exfat" : "mkfs.vfat";
    const char* server_name = kind == Kind::ExFat ? "mount.exfat-fuse" : "fusefat";
    const auto mkfs = program_named(mkfs_name);
    const auto server = program_named(server_name);
    if (!mkfs || !server) {
      reason_ = std::string(mkfs ? server_name : mkfs_name) + " is not installed (scripts/install-deps.sh installs " +
                (kind == Kind::ExFat ? "exfat-fuse and exfatprogs" : "fusefat and dosfstools") + ")";
      return;
    }
    // Its own mount namespace, private: what is mounted here stays here.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    {
      std::ofstream(image).close();
    }
    std::filesystem::resize_file(image, static_cast<std::uintmax_t>(megabytes) << 20, ec);
    platform::RunOptions quiet;
    quiet.time_limit = std::chrono::seconds(30);
    if (ec || platform::run_program(mkfs->native(), {image.native()}, quiet).exit_code != 0) {
      reason_ = std::string(mkfs_name) + " could not make an image";
      return;
    }
    std::vector<std::string> args;
    int loop_fd = -1;
    if (kind == Kind::ExFat) {
      loop_fd = attach_loop(image);
      if (loop_fd < 0) return;
      // -d keeps the server in the foreground (its log goes nowhere).
      args = {server->native(), "-d", loop_name_, dir.native()};
    } else {
      args = {server->native(), "-f", "-o", "rw+", image.native(), dir.native()};
    }
    where_ = std::filesystem::canonical(dir, ec).native();
    pid_ = start(args);
    for (int i = 0; pid_ > 0 && i < 500 && !mounted(); ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
      if (pid_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The server holds the device now; it goes once the server lets go.
    if (loop_fd >= 0) ::close(loop_fd);
    if (pid_ < 0 || !mounted()) {
      reason_ = std::string(server_name) + " could not mount the image";
      return;
    }
    mounted_ = true;
  }

  ~FuseStick() {
    if (pid_ <= 0) return;
    // The keeper unmounts, sees the server end, and ends.
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  FuseStick(const FuseStick&) = delete;
  FuseStick& operator=(const FuseStick&) = delete;

  bool mounted() const {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 5 && fields >> field; ++i) {
      }
      if (!where_.empty() && field == where_) return true;
    }
    return false;
  }
  const std::string& reason() const { return reason_; }

 private:
  // On the PATH, or where Debian puts the tools for root alone.
  static std::optional<std::filesystem::path> program_named(const std::string& name) {
    if (auto found = platform::find_program(name)) return found;
    for (const char* dir : {"/usr/local/sbin", "/usr/sbin", "/sbin"}) {
      const std::filesystem::path p = std::filesystem::path(dir) / name;
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
  }

  // A free loop device showing `image`, set to clear itself once no one
  // holds it; answers this process's handle of it.
  int attach_loop(const std::filesystem::path& image) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int number = control < 0 ? -1 : ::ioctl(control, LOOP_CTL_GET_FREE);
    if (control >= 0) ::close(control);
    if (number < 0) {
      reason_ = "no free loop device";
      return -1;
    }
    loop_name_ = "/dev/loop" + std::to_string(number);
    const int loop = ::open(loop_name_.c_str(), O_RDWR | O_CLOEXEC);
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    struct loop_info64 info{};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    const bool attached = loop >= 0 && backing >= 0 && ::ioctl(loop, LOOP_SET_FD, backing) == 0;
    if (attached) (void)::ioctl(loop, LOOP_SET_STATUS64, &info);
    if (backing >= 0) ::close(backing);
    if (!attached) {
      if (loop >= 0) ::close(loop);
      reason_ = "the loop device could not be set up";
      return -1;
    }
    return loop;
  }

  // Starts the server under a keeper: a child of this process that is told
  // when this process ends (however it ends) and then unmounts the stick
  // while the server still answers, waits for the server to end and ends
  // itself. A FUSE block-device server that simply died with its mount still
  // there would hang for good in its own exit, waiting for itself to answer
  // the unmount. Between fork and exec only system calls run.
  pid_t start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* dir = dir_.c_str();
    const pid_t parent = ::getpid();
    const pid_t keeper = ::fork();
    if (keeper != 0) return keeper;
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &wanted, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    ::setpgid(0, 0);
    const pid_t server = ::fork();
    if (server == 0) {
      ::sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (server < 0) ::_exit(127);
    for (;;) {
      siginfo_t info{};
      if (::sigwaitinfo(&wanted, &info) < 0) continue;
      int status = 0;
      if (::waitpid(server, &status, WNOHANG) == server) ::_exit(0);
      if (info.si_signo != SIGTERM) continue;
      ::umount2(dir, MNT_DETACH);
      for (int i = 0; i < 250; ++i) {
        if (::waitpid(server, &status, WNOHANG) == server) ::_exit(0);
        if (i == 100) ::kill(server, SIGTERM);
        const struct timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
      }
      ::kill(server, SIGKILL);
      ::waitpid(server, &status, 0);
      ::_exit(0);
    }
  }

  std::filesystem::path dir_;
  std::string where_;
  std::string loop_name_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace quorvane::testing
