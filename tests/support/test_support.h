#pragma once
// Shared test fixtures: temporary home folders, fake programs on PATH, and a
// runner for quorvane-invoke.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvane::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `p`, creating parent folders.
void write_file(const std::filesystem::path& p, const std::string& content);
// A sparse file of `size` bytes (cheap even for gigabytes).
void make_sparse_file(const std::filesystem::path& p, unsigned long long size);
// The whole content of the file `p` ("" when it cannot be read).
std::string read_all(const std::filesystem::path& p);
// Every entry below `root` by relative path: its kind, bytes (or link text)
// and modification time; empty when nothing lies at `root`. Two snapshots
// are equal only when nothing below changed.
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root);
// Sets a path's modification and access times to `days` days before now.
void set_age_days(const std::filesystem::path& p, double modified_days, double accessed_days);

// A fake program `name` in `dir` that prints `output` (bytes as given) to
// standard output and exits with `exit_code`.
void write_fake_program(const std::filesystem::path& dir, const std::string& name, const std::string& output,
                        int exit_code = 0);

// A fake `docker` in `dir` whose daemon is not running: it fails as Docker
// does when nothing listens on the daemon's socket.
void write_stopped_docker(const std::filesystem::path& dir);

// A program `path` that touches `marker` whenever anything starts it and
// passes its input through as a filter would: proof that a setting started
// nothing.
void write_marking_program(const std::filesystem::path& path, const std::filesystem::path& marker);

// Sets environment variables for the life of the object, then restores them.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& vars, const std::vector<std::string>& unset = {});
  ~ScopedEnv();

 private:
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// Switches this process to a locale whose decimal mark is a comma (de_DE),
// compiling it into a private folder when the system has none installed;
// false when neither works. ScopedCommaLocale puts "C" back.
bool set_comma_locale();
class ScopedCommaLocale {
 public:
  ScopedCommaLocale() : active_(set_comma_locale()) {}
  ~ScopedCommaLocale();
  bool active() const { return active_; }

 private:
  bool active_;
};

// Runs `body` on eight pool workers with the soft open-file limit lowered to
// `limit` (never raised), and puts the limit back afterwards; false when the
// limit cannot be changed.
bool with_few_file_handles(unsigned limit, const std::function<void()>& body);

struct InvokeResult {
  int exit_code;
  std::vector<std::string> lines;  // events, then the reply line
  std::string reply() const { return lines.empty() ? std::string() : lines.back(); }
};

// Runs build/quorvane-invoke with `env` added to (or replacing in) this
// process's environment.
InvokeResult invoke(const std::string& command, const std::string& json_args,
                    const std::map<std::string, std::string>& env);

}  // namespace quorvane::testing
