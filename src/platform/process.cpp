#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/text.h"

extern char** environ;

namespace quorvane::platform {

namespace fs = std::filesystem;

std::vector<std::string> RunResult::lines() const { return split_lines(out); }

namespace {

bool is_executable_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::vector<std::string> child_environment(const RunOptions& o) {
  std::vector<std::string> out;
  auto overridden = [&](std::string_view entry) {
    size_t eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    for (const auto& u : o.unset_env)
      if (name == u) return true;
    for (const auto& kv : o.extra_env)
      if (name == kv.first) return true;
    return false;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!overridden(*e)) out.emplace_back(*e);
  }
  for (const auto& kv : o.extra_env) out.push_back(kv.first + "=" + kv.second);
  return out;
}

}  // namespace

std::optional<fs::path> find_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return fs::path(program);
    return std::nullopt;
  }
  auto path = env("PATH");
  if (!path) return std::nullopt;
  size_t start = 0;
  while (start <= path->size()) {
    size_t pos = path->find(':', start);
    std::string dir = path->substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    // Relative entries ("", ".") would let the current folder supply programs.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return std::nullopt;
}


namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long long> g_budget_length_ms{60'000};

// The budget of the command being served. Its time is spent while at least
// one of the command's programs runs: programs run side by side share it,
// and time the command spends on anything else costs none of it.
struct Budget {
  std::mutex mu;
  bool active = false;
  std::uint64_t generation = 0;  // which command a running program belongs to
  Clock::duration length{};
  Clock::duration spent{};       // up to the moment no program ran any more
  int running = 0;
  Clock::time_point busy_since{};

  Clock::duration left_locked(Clock::time_point now) const {
    Clock::duration used = spent + (running > 0 ? now - busy_since : Clock::duration::zero());
    return std::max(length - used, Clock::duration::zero());
  }
};
Budget g_budget;

// One program's share of the command's budget, from its start to its end.
class BudgetCharge {
 public:
  // False when the command's budget is already spent.
  bool begin() {
    std::lock_guard lock(g_budget.mu);
    if (!g_budget.active) return true;
    const auto now = Clock::now();
    if (g_budget.left_locked(now) <= Clock::duration::zero()) return false;
    if (g_budget.running++ == 0) g_budget.busy_since = now;
    generation_ = g_budget.generation;
    charged_ = true;
    return true;
  }
  ~BudgetCharge() {
    if (!charged_) return;
    std::lock_guard lock(g_budget.mu);
    if (!g_budget.active || g_budget.generation != generation_) return;
    if (--g_budget.running == 0) g_budget.spent += Clock::now() - g_budget.busy_since;
  }
  // What is left for this program; none when it is not held to a budget.
  std::optional<Clock::duration> left() const {
    if (!charged_) return std::nullopt;
    std::lock_guard lock(g_budget.mu);
    if (!g_budget.active || g_budget.generation != generation_) return std::nullopt;
    return g_budget.left_locked(Clock::now());
  }

 private:
  bool charged_ = false;
  std::uint64_t generation_ = 0;
};

// The started child. However the runner is left (an exception included), a
// child that has not been reaped is killed with its whole process group and
// reaped, so no program outlives its run and no zombie stays behind.
class ChildHandle {
 public:
  explicit ChildHandle(pid_t pid) : pid_(pid) {}
  ~ChildHandle() {
    if (reaped_) return;
    kill_group();
    wait();
  }
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;

  bool reaped() const { return reaped_; }
  int status() const { return status_; }
  // The group still exists while the child is unreaped, so its id cannot
  // have been handed to anyone else. The child itself is ended by its own id
  // too: it may have moved to another group of the session (this process's
  // own, say), where the group's end would not reach it and the wait for it
  // would never end.
  void kill_group() {
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  // True once the child has ended (and is reaped).
  bool try_reap() {
    if (reaped_) return true;
    pid_t w = ::waitpid(pid_, &status_, WNOHANG);
    if (w == pid_) reaped_ = true;
    else if (w < 0 && errno == ECHILD) lost();
    return reaped_;
  }
  void wait() {
    while (!reaped_) {
      pid_t w = ::waitpid(pid_, &status_, 0);
      if (w == pid_) reaped_ = true;
      else if (w < 0 && errno != EINTR) lost();
    }
  }

 private:
  // Reaped by someone else (SIGCHLD ignored): how it ended is unknown.
  void lost() {
    reaped_ = true;
    status_ = SIGKILL;  // reads as ended by a signal: no exit status
  }

  pid_t pid_;
  int status_ = 0;
  bool reaped_ = false;
};

// Keeps the decoded output line by line within the bounds. A line ends at a
// line feed or a NUL (git's "-z" records) and is decoded once it is
// complete: either byte ends every UTF-8 sequence, so decoding line by line
// replaces exactly what decoding the whole would.
class OutputKeeper {
 public:
  // False once a bound is reached: the rest is not wanted.
  bool add(const char* data, size_t n) {
    std::string_view in(data, n);
    while (!in.empty()) {
      size_t nl = in.find_first_of(std::string_view("\n\0", 2));
      if (nl == std::string_view::npos) {
        // A line can only be kept if it fits; decoding never shrinks it.
        if (pending_.size() + in.size() > kMaxOutputBytes - out_.size()) return full();
        pending_.append(in);
        return true;
      }
      std::string_view piece = in.substr(0, nl + 1);
      in.remove_prefix(nl + 1);
      if (!keep_line(piece)) return full();
    }
    return true;
  }

  // The kept text; a last line without a line feed is kept unless a bound
  // was reached.
  std::string take(bool& truncated) {
    if (!full_ && !pending_.empty()) {
      std::string last = std::move(pending_);
      pending_.clear();
      if (!keep_line(last)) full();
    }
    truncated = full_;
    pending_.clear();
    pending_.shrink_to_fit();
    out_.shrink_to_fit();
    return std::move(out_);
  }

 private:
  bool full() {
    full_ = true;
    pending_.clear();
    return false;
  }

  bool keep_line(std::string_view tail) {
    if (lines_ >= kMaxOutputLines) return false;
    bool ascii = true;
    for (unsigned char c : pending_) ascii = ascii && c < 0x80;
    for (unsigned char c : tail) ascii = ascii && c < 0x80;
    if (ascii) {
      if (pending_.size() + tail.size() > kMaxOutputBytes - out_.size()) return false;
      out_.append(pending_);
      out_.append(tail);
    } else {
      pending_.append(tail);
      std::string decoded = sanitize_utf8(pending_);
      if (decoded.size() > kMaxOutputBytes - out_.size()) return false;
      out_.append(decoded);
    }
    pending_.clear();
    ++lines_;
    return true;
  }

  std::string out_;
  std::string pending_;  // raw bytes of the line not yet complete
  size_t lines_ = 0;
  bool full_ = false;
};

// posix_spawn's attribute and file-action objects, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The spawn reports the child's failure to enter its working folder and to
// start the program alike; only the folder can tell which it was.
NotStarted spawn_failure(int error, const RunOptions& options) {
  if (error == EAGAIN || error == ENOMEM || error == EMFILE || error == ENFILE) return NotStarted::NoResources;
  if (options.working_dir) {
    struct stat st{};
    if (::stat(options.working_dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::access(options.working_dir->c_str(), X_OK) != 0) {
      return NotStarted::NoWorkingFolder;
    }
  }
  return NotStarted::CannotStart;
}

}  // namespace

CommandBudget::CommandBudget(std::chrono::milliseconds length) {
  std::lock_guard lock(g_budget.mu);
  // Within a command the command's own budget holds.
  if (g_budget.active) return;
  owner_ = true;
  g_budget.active = true;
  ++g_budget.generation;
  g_budget.length = std::max(length, std::chrono::milliseconds(0));
  g_budget.spent = Clock::duration::zero();
  g_budget.running = 0;
}

CommandBudget::~CommandBudget() {
  if (!owner_) return;
  std::lock_guard lock(g_budget.mu);
  g_budget.active = false;
}

std::optional<std::chrono::milliseconds> command_budget_left() {
  std::lock_guard lock(g_budget.mu);
  if (!g_budget.active) return std::nullopt;
  // Rounded up: a budget with a sliver left is not yet spent.
  return std::chrono::ceil<std::chrono::milliseconds>(g_budget.left_locked(Clock::now()));
}

std::chrono::milliseconds command_budget_length() { return std::chrono::milliseconds(g_budget_length_ms.load()); }

void set_command_budget_length(std::chrono::milliseconds length) { g_budget_length_ms.store(length.count()); }

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  result.not_started = NotStarted::NotFound;
  auto exe = find_program(program);
  if (!exe) return result;
  // A relative name was found from this process's folder; the child starts
  // in its working folder, where the same name may be another program.
  std::error_code absolute_error;
  exe = fs::absolute(*exe, absolute_error);
  result.not_started = NotStarted::CannotStart;
  if (absolute_error) return result;
  BudgetCharge charge;
  // The command has used its time: the program counts as one that cannot be
  // started, and the caller goes on with its defaults.
  result.not_started = NotStarted::BudgetSpent;
  if (!options.outside_command && !charge.begin()) return result;

  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  result.not_started = NotStarted::NoResources;
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  UniqueFd error_read;
  UniqueFd error_write;
  if (options.watch_errors) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    error_read = UniqueFd(fds[0]);
    error_write = UniqueFd(fds[1]);
    // Only this end: the child's end stays as a program expects it.
    ::fcntl(error_read.get(), F_SETFL, O_NONBLOCK);
  }

  pid_t pid = -1;
  int rc;
  {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
    if (options.watch_errors) {
      posix_spawn_file_actions_adddup2(&setup.actions, error_write.get(), STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Whatever other descriptors this process holds stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (options.working_dir) posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir->c_str());
    // Its own process group, so that ending it ends its children too.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    rc = posix_spawn(&pid, exe->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  }
  write_end.reset();
  error_write.reset();
  if (rc != 0) {
    result.not_started = spawn_failure(rc, options);
    return result;
  }
  ChildHandle child(pid);
  result.started = true;
  result.not_started.reset();

  const auto deadline = Clock::now() + options.time_limit;
  // Time left before the program's own limit or the command's budget ends,
  // whichever comes first; the budget is asked again each time, since
  // programs running beside this one spend it too.
  auto time_left = [&]() {
    Clock::duration left = deadline - Clock::now();
    if (auto budget = charge.left()) left = std::min(left, *budget);
    return left;
  };
  OutputKeeper keep;
  char buf[65536];
  // Of what comes on standard error only its head is kept: a program that
  // complains without end costs no memory.
  // A bounded number of reads per call, so that something still writing
  // there after the child ended cannot hold the runner.
  std::string error_head;
  auto drain_errors = [&]() {
    for (int reads = 0; reads < 16 && error_read.get() >= 0; ++reads) {
      ssize_t n = ::read(error_read.get(), buf, sizeof buf);
      if (n > 0) {
        result.printed_errors = true;
        const size_t room = kMaxErrorHeadBytes - error_head.size();
        error_head.append(buf, std::min(room, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      error_read.reset();  // every writer closed it
    }
  };
  enum class Read { Data, Nothing, End };
  auto read_some = [&]() {
    while (true) {
      ssize_t n = ::read(read_end.get(), buf, sizeof buf);
      if (n > 0) {
        if (keep.add(buf, static_cast<size_t>(n))) return Read::Data;
        result.truncated = true;
        return Read::End;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return Read::Nothing;
      return Read::End;  // every writer closed the pipe, or it failed
    }
  };
  while (true) {
    // Rounded up, so that the wait never ends before the deadline.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(time_left());
    if (remaining.count() <= 0) {
      result.timed_out = true;
      break;
    }
    struct pollfd pfd[2] = {{read_end.get(), POLLIN, 0}, {error_read.get(), POLLIN, 0}};
    int wait_ms = static_cast<int>(std::min<long long>(remaining.count(), 200));
    int pr = ::poll(pfd, error_read.get() >= 0 ? 2 : 1, wait_ms);
    if (pr < 0 && errno == EINTR) continue;
    if (pr > 0) {
      if (error_read.get() >= 0 && pfd[1].revents != 0) drain_errors();
      if (pfd[0].revents != 0 && read_some() == Read::End) break;
      continue;
    }
    // Quiet pipe: the child may have ended while something it started still
    // holds the pipe open; its own output is complete then, once what is
    // in the pipe is read.
    if (!child.reaped() && child.try_reap()) {
      ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
      while (time_left() > Clock::duration::zero() && read_some() == Read::Data) {
      }
      break;
    }
  }
  read_end.reset();
  if (result.truncated || result.timed_out) {
    child.kill_group();
  } else {
    // A child that closed its output but goes on running still has the rest
    // of the time limit.
    useconds_t nap = 200;
    while (!child.try_reap()) {
      if (time_left() <= Clock::duration::zero()) {
        result.timed_out = true;
        child.kill_group();
        break;
      }
      ::usleep(nap);
      nap = std::min<useconds_t>(nap * 2, 20000);
    }
  }
  child.wait();
  // What the child wrote on standard error before it ended is in the pipe.
  drain_errors();
  if (WIFEXITED(child.status())) result.exit_code = WEXITSTATUS(child.status());
  result.error_head = sanitize_utf8(error_head);
  bool truncated = false;
  result.out = keep.take(truncated);
  result.truncated = result.truncated || truncated;
  return result;
}

}  // namespace quorvane::platform
