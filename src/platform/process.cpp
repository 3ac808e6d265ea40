#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  auto exe = find_program(program);
  if (!exe) return result;

  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Whatever other descriptors this process holds stay out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a time-out ends its children too.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_store;
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    return result;
  }
  result.started = true;

  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  std::string raw;
  char buf[65536];
  bool child_done = false;
  int status = 0;
  while (true) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      result.timed_out = true;
      break;
    }
    struct pollfd pfd{out_pipe[0], POLLIN, 0};
    int wait_ms = static_cast<int>(std::min<long long>(remaining.count(), 200));
    int pr = ::poll(&pfd, 1, wait_ms);
    if (pr < 0 && errno == EINTR) continue;
    if (pr > 0) {
      ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
      if (n > 0) {
        raw.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) break;  // every writer closed the pipe
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    // Quiet pipe: the child may have ended while something it started still
    // holds the pipe open; its own output is complete then.
    if (!child_done) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        child_done = true;
        ::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = ::read(out_pipe[0], buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
        break;
      }
    }
  }
  ::close(out_pipe[0]);
  // A child that closed its output but goes on running still has the rest of
  // the time limit.
  useconds_t nap = 200;
  while (!child_done && !result.timed_out) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) {
      child_done = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    ::usleep(nap);
    nap = std::min<useconds_t>(nap * 2, 20000);
  }
  if (result.timed_out) ::kill(-pid, SIGKILL);
  if (!child_done) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.out = sanitize_utf8(raw);
  return result;
}

}  // namespace quorvane::platform
