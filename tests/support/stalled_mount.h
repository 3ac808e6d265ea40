#pragma once
// A mount that does not answer: a FUSE file system (bindfs showing a folder)
// whose server process is stopped, as a network share whose server went
// quiet. Every call that reaches it waits for an answer that never comes, a
// metadata read of its mount point included. Whatever happens to the test,
// the destructor lets the server go on, unmounts and reaps it: no stalled
// mount outlives its test. Declare it after the temporary folder it lies in,
// so that it is gone before that folder is removed.
//
// Commands are run through quorvane-invoke in a child process with a time
// limit (`answer_within`): a command that hangs on the mount is killed and
// reported as not answering, never left hanging the test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <sstream>

#include "platform/process.h"

extern char** environ;

namespace quorvane::testing {

class StalledMount {
 public:
  // Shows `source` at `dir` (both made when missing) and stops the server
  // (with `stop_now`; otherwise it answers until stop()).
  StalledMount(const std::filesystem::path& source, const std::filesystem::path& dir, bool stop_now = true)
      : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(source, ec);
    std::filesystem::create_directories(dir, ec);
    const auto bindfs = platform::find_program("bindfs");
    if (!bindfs) {
      reason_ = "bindfs is not installed (scripts/install-deps.sh installs bindfs and fuse3)";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = "no FUSE here (/dev/fuse cannot be opened)";
      return;
    }
    where_ = std::filesystem::canonical(dir, ec).native();
    // In the foreground, so that the server is this child; with no caching,
    // so that every call after the stop waits for it.
    const std::string program = bindfs->native();
    std::vector<std::string> args{program, "-f", "-o", "attr_timeout=0,entry_timeout=0,negative_timeout=0",
                                  source.native(), dir.native()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // In a process group of its own: a stopped process in a group that
    // becomes orphaned (the shell that started the test run going away, say)
    // is sent SIGHUP and SIGCONT by the kernel, which would end the stall.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      reason_ = "bindfs cannot be started";
      return;
    }
    // Mounted once the process's mount table shows it.
    for (int i = 0; i < 500 && !mounted(); ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        reason_ = "bindfs could not mount (FUSE mounts need root or fusermount here)";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!mounted()) {
      reason_ = "bindfs did not mount within 10 s";
      return;
    }
    mounted_ = true;
    if (stop_now) stop();
  }

  // Stops the server: from now on every call that reaches the mount waits.
  void stop() {
    int status = 0;
    if (!mounted_ || ::kill(pid_, SIGSTOP) != 0 || ::waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) {
      reason_ = "bindfs could not be stopped";
      return;
    }
    stopped_ = true;
  }
  // Mounted and answering (before stop()).
  bool mounted_and_answering() const { return mounted_ && !stopped_; }

  ~StalledMount() {
    if (pid_ < 0) return;
    // Answers first, so that whatever waits on the mount goes on; then the
    // mount goes (lazily: a process still in it cannot keep it), and the
    // server with it.
    ::kill(pid_, SIGCONT);
    if (!detached_ && ::umount2(dir_.c_str(), MNT_DETACH) != 0) {
      platform::RunOptions quiet;
      quiet.time_limit = std::chrono::seconds(10);
      (void)platform::run_program("fusermount", {"-u", "-z", dir_.native()}, quiet);
    }
    int status = 0;
    for (int i = 0; i < 250; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      if (i == 50) ::kill(pid_, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  StalledMount(const StalledMount&) = delete;
  StalledMount& operator=(const StalledMount&) = delete;

  // Mounted, and its server stopped.
  bool stalled() const { return stopped_; }
  // The server goes on: the share answers again (a disk that spun up, a
  // server that woke).
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    stopped_ = false;
  }
  // The mount leaves the tree (a lazy unmount, as `umount -l` does) while
  // its server stays stopped: whatever still waits in it goes on waiting
  // until the end of the test. Another mount may then be made at its place.
  bool detach() {
    if (::umount2(dir_.c_str(), MNT_DETACH) != 0) return false;
    detached_ = true;
    return true;
  }
  // Why it is not, for the test's skip.
  const std::string& reason() const { return reason_; }

 private:
  // By the process's mount table (the fifth field of a line is the mount
  // point, a blank in it written \040 and the like).
  bool mounted() const {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 5 && fields >> field; ++i) {
      }
      if (!where_.empty() && unescaped(field) == where_) return true;
    }
    return false;
  }
  static std::string unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size()) {
        out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
        i += 3;
      } else {
        out.push_back(field[i]);
      }
    }
    return out;
  }

  std::filesystem::path dir_;
  std::string where_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::atomic<bool> stopped_{false};
  bool detached_ = false;
  std::string reason_;
};

// A command's answer through quorvane-invoke, or none when it did not answer
// within `limit` (it was killed then).
struct Answer {
  bool answered = false;
  int exit_code = -1;
  std::string reply;  // the last line: {"ok":...}
};

inline Answer answer_within(std::chrono::seconds limit, const std::string& command, const std::string& json_args,
                            const std::map<std::string, std::string>& env) {
  platform::RunOptions opts;
  for (const auto& [k, v] : env) opts.extra_env.emplace_back(k, v);
  opts.time_limit = limit;
  std::vector<std::string> args{command};
  if (!json_args.empty()) args.push_back(json_args);
  const auto r = platform::run_program(QUORVANE_INVOKE, args, opts);
  Answer a;
  a.answered = r.started && !r.timed_out;
  a.exit_code = r.exit_code;
  const auto lines = r.lines();
  if (!lines.empty()) a.reply = lines.back();
  return a;
}

}  // namespace quorvane::testing
