/*
 * Test helpers that make and remove temporary folders, write files and fake shell programs,
 * snapshot folder trees, age timestamps, swap environment variables and the locale for a scope,
 * run the invoke program, and run code under a lowered open-file limit. TempDir creates a randomly
 * named folder and deletes it, permissions reopened, when destroyed. ScopedEnv stores each
 * variable's prior state in saved_ before changing it and replays that state on destruction.
 * set_comma_locale and ScopedCommaLocale build the same per-process folder name, so the destructor
 * removes whatever the function compiled there.
 */
#include "support/test_support.h"

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/walk.h"

#include <algorithm>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

namespace fs = std::filesystem;

namespace quorvane::testing {

TempDir::TempDir() {
  std::random_device rd;
  // Up to 100 random names are tried; create_directory returns false on an existing name, so a
  // collision just draws again, and after 100 misses the constructor throws.
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("quorvane-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      // canonical resolves any symbolic links in the temporary folder's path, so path_ holds the
      // real location.
      path_ = fs::canonical(p);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up before removing.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped so chmod never follows one to a folder outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  // Errors land in ec, so the destructor does not throw.
  fs::remove_all(path_, ec);
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> tree_snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    // The nanoseconds are not zero-padded: 12 s and 5 ns gives "12.5 ", while 12 s and 500000000
    // ns gives "12.500000000 ".
    std::string what = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ";
    if (S_ISLNK(st.st_mode)) {
      what += "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      what += "dir";
    } else {
      what += "file " + read_all(it->path());
    }
    // Keys are paths relative to root, and std::map keeps them sorted, so two snapshots of equal
    // trees compare equal.
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

void make_sparse_file(const fs::path& p, unsigned long long size) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + p.string());
  // ftruncate extends the empty file with a hole, so no data blocks are written whatever the size.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot size " + p.string());
  }
  ::close(fd);
}

void set_age_days(const fs::path& p, double modified_days, double accessed_days) {
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  auto back = [&](double days) {
    struct timespec t = now;
    // Fractional days count, truncated to whole seconds: 1.5 days moves back 129600 s, and the
    // nanoseconds of now are kept.
    t.tv_sec -= static_cast<time_t>(days * 86400.0);
    return t;
  };
  // utimensat expects the access time first, then the modification time; AT_SYMLINK_NOFOLLOW sets
  // a link's own times.
  struct timespec times[2] = {back(accessed_days), back(modified_days)};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void write_marking_program(const fs::path& path, const fs::path& marker) {
  write_file(path, "#!/bin/sh\ntouch '" + marker.string() + "'\ncat\n");
  ::chmod(path.c_str(), 0755);
}

void write_fake_program(const fs::path& dir, const std::string& name, const std::string& output, int exit_code) {
  fs::create_directories(dir);
  fs::path data = dir / (name + ".out");
  write_file(data, output);
  fs::path script = dir / name;
  // The output sits in a side file and is printed with cat, so its bytes need no shell quoting and
  // pass through unchanged.
  write_file(script, "#!/bin/sh\ncat '" + data.string() + "'\nexit " + std::to_string(exit_code) + "\n");
  ::chmod(script.c_str(), 0755);
}

void write_stopped_docker(const fs::path& dir) {
  fs::create_directories(dir);
  write_file(dir / "docker",
             "#!/bin/sh\necho 'Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
             "running?' >&2\nexit 1\n");
  ::chmod((dir / "docker").c_str(), 0755);
}

ScopedEnv::ScopedEnv(const std::map<std::string, std::string>& vars, const std::vector<std::string>& unset) {
  for (const auto& [k, v] : vars) {
    const char* old = std::getenv(k.c_str());
    saved_[k] = {old != nullptr, old ? old : ""};
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  for (const auto& k : unset) {
    const char* old = std::getenv(k.c_str());
    saved_[k] = {old != nullptr, old ? old : ""};
    ::unsetenv(k.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [k, v] : saved_) {
    if (v.first) ::setenv(k.c_str(), v.second.c_str(), 1);
    else ::unsetenv(k.c_str());
  }
}

bool set_comma_locale() {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return true;
  // Test programs run side by side: each compiles its own copy.
  static const fs::path dir = fs::temp_directory_path() / ("quorvane-test-locale-" + std::to_string(::getpid()));
  if (!fs::exists(dir / "de_DE.UTF-8")) {
    fs::create_directories(dir);
    platform::RunOptions opts;
    opts.time_limit = std::chrono::seconds(60);
    // localedef's result is not checked; the setlocale call below decides success.
    platform::run_program("localedef", {"-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()}, opts);
  }
  ::setenv("LOCPATH", dir.c_str(), 1);
  // LOCPATH only has to be set while setlocale loads the locale, so it is removed right after.
  bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  return ok;
}

ScopedCommaLocale::~ScopedCommaLocale() {
  std::setlocale(LC_ALL, "C");
  std::error_code ec;
  // Same name as in set_comma_locale; when the system locale was used nothing is there and the
  // error is ignored.
  fs::remove_all(fs::temp_directory_path() / ("quorvane-test-locale-" + std::to_string(::getpid())), ec);
}

InvokeResult invoke(const std::string& command, const std::string& json_args,
                    const std::map<std::string, std::string>& env) {
  platform::RunOptions opts;
  for (const auto& [k, v] : env) opts.extra_env.emplace_back(k, v);
  opts.time_limit = std::chrono::minutes(5);
  std::vector<std::string> args{command};
  // An empty json_args adds no argument at all.
  if (!json_args.empty()) args.push_back(json_args);
  auto r = platform::run_program(QUORVANE_INVOKE, args, opts);
  return InvokeResult{r.exit_code, r.lines()};
}

bool with_few_file_handles(unsigned limit, const std::function<void()>& body) {
  struct rlimit before {};
  if (::getrlimit(RLIMIT_NOFILE, &before) != 0) return false;
  struct rlimit low = before;
  // The soft limit only goes down: limit 64 with a current 1024 gives 64, limit 4096 gives 1024.
  low.rlim_cur = std::min<rlim_t>(limit, before.rlim_cur);
  // Both objects live until return, capping body at eight workers.
  tbb::global_control workers(tbb::global_control::max_allowed_parallelism, 8);
  tbb::task_arena arena(8);
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return false;
  // Run after lowering the limit and again after restoring it.
  platform::fit_handle_share();
  arena.execute(body);
  ::setrlimit(RLIMIT_NOFILE, &before);
  platform::fit_handle_share();
  return true;
}

}  // namespace quorvane::testing
