#include "scanner/git_status.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxConfigBytes = 1 << 20;

enum class ReadOutcome { Missing, Read, Unreadable };

// Reads a small regular file. Anything else under the name (a pipe, a
// device, a folder) is not opened at all: reading it could block the scan.
ReadOutcome read_small_file(const fs::path& p, size_t limit, std::string& out) {
  auto meta = platform::read_metadata(p, true);
  if (!meta) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::not_found ? ReadOutcome::Missing
                                                                         : ReadOutcome::Unreadable;
  }
  if (meta->type != platform::EntryType::File || meta->size > limit) return ReadOutcome::Unreadable;
  std::ifstream in(p, std::ios::binary);
  if (!in) return ReadOutcome::Unreadable;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || out.size() > limit) return ReadOutcome::Unreadable;
  return ReadOutcome::Read;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view strip_left(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// The section name of a header body such as `filter "lfs"` or `filter.lfs`.
std::string_view section_name(std::string_view body) {
  body = strip_left(body);
  size_t end = 0;
  while (end < body.size() && !is_blank(body[end]) && body[end] != '"' && body[end] != '.') ++end;
  return body.substr(0, end);
}

// The git folder named by a ".git" file ("gitdir: <path>"), relative to the
// folder that holds it.
std::optional<fs::path> read_gitfile(const fs::path& dot_git) {
  std::string text;
  if (read_small_file(dot_git, 64 * 1024, text) != ReadOutcome::Read) return std::nullopt;
  auto lines = platform::split_lines(text);
  std::string line = lines.empty() ? std::string() : platform::trim(lines.front());
  constexpr std::string_view prefix = "gitdir:";
  if (!platform::starts_with(line, prefix)) return std::nullopt;
  std::string target = platform::trim(std::string_view(line).substr(prefix.size()));
  if (target.empty()) return std::nullopt;
  fs::path p(target);
  if (p.is_relative()) p = dot_git.parent_path() / p;
  return p;
}

// A config file counts as unsafe when it starts programs, or when it exists
// but cannot be read as a plain file (git might read it where we cannot).
bool config_file_unsafe(const fs::path& p) {
  std::string text;
  switch (read_small_file(p, kMaxConfigBytes, text)) {
    case ReadOutcome::Missing: return false;
    case ReadOutcome::Unreadable: return true;
    case ReadOutcome::Read: break;
  }
  return git_config_starts_programs(text);
}

}  // namespace

bool git_config_starts_programs(std::string_view config_text) {
  std::string lower = ascii_lower(config_text);
  // Wherever it stands (a key, a continued value, a subsection), an fsmonitor
  // mention is treated as one: being strict here costs one advice at most.
  if (lower.find("fsmonitor") != std::string::npos) return true;
  for (const std::string& raw : platform::split_lines(lower)) {
    std::string_view line = strip_left(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      std::string_view body = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      std::string_view section = section_name(body);
      if (section == "filter" || section == "include" || section == "includeif") return true;
    }
  }
  return false;
}

bool git_repository_config_unsafe(const fs::path& folder) {
  fs::path dot_git = folder / ".git";
  std::optional<fs::path> git_dir;
  auto meta = platform::read_metadata(dot_git, true);
  if (!meta) return false;
  if (meta->type == platform::EntryType::Dir) {
    git_dir = dot_git;
  } else {
    git_dir = read_gitfile(dot_git);
    // git refuses an unusable ".git" file itself, so nothing would run.
    if (!git_dir) return false;
  }
  fs::path common = *git_dir;
  std::string common_text;
  if (read_small_file(*git_dir / "commondir", 64 * 1024, common_text) == ReadOutcome::Read) {
    std::string t = platform::trim(common_text);
    if (!t.empty()) {
      fs::path c(t);
      common = c.is_relative() ? *git_dir / c : c;
    }
  }
  for (const fs::path& p : {*git_dir / "config", *git_dir / "config.worktree", common / "config",
                            common / "config.worktree"}) {
    if (config_file_unsafe(p)) return true;
  }
  // A status also runs in every checked-out submodule, with its own config.
  bool unsafe = false;
  platform::WalkOptions options;
  options.max_depth = 16;
  platform::walk(common / "modules", options, [&](const platform::WalkEntry& e) {
    std::string name = e.path.filename().string();
    if (e.is_dir()) {
      if (e.depth > 0 && (name == "objects" || name == "refs" || name == "logs" || name == "hooks" ||
                          name == "info" || name == "lfs"))
        return platform::Visit::SkipChildren;
      return platform::Visit::Continue;
    }
    if ((name == "config" || name == "config.worktree") && config_file_unsafe(e.path)) {
      unsafe = true;
      return platform::Visit::Stop;
    }
    return platform::Visit::Continue;
  });
  return unsafe;
}

bool git_has_uncommitted_changes(const fs::path& folder) {
  if (git_repository_config_unsafe(folder)) return true;
  platform::RunOptions options;
  options.working_dir = folder;
  options.time_limit = std::chrono::seconds(30);
  // Only this folder's repository is asked: git would otherwise climb to a
  // parent repository when the ".git" here turns out unusable.
  fs::path parent = fs::absolute(folder).parent_path();
  if (parent.native().find(':') == std::string::npos) {
    options.extra_env.emplace_back("GIT_CEILING_DIRECTORIES", parent.native());
  }
  options.extra_env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  options.extra_env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  options.extra_env.emplace_back("GIT_PAGER", "cat");
  // Variables that would point git at another repository, index or config.
  options.unset_env = {"GIT_DIR",          "GIT_WORK_TREE",       "GIT_INDEX_FILE",
                       "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR",
                       "GIT_NAMESPACE",    "GIT_CONFIG",          "GIT_CONFIG_PARAMETERS",
                       "GIT_CONFIG_COUNT", "GIT_EXTERNAL_DIFF",   "GIT_DISCOVERY_ACROSS_FILESYSTEM"};
  // git reads the working folder, which moves its access time; the folder's
  // age is what the classification judges, so it is put back afterwards.
  const auto before = platform::read_metadata(folder, true);
  auto r = platform::run_program("git",
                                 {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c",
                                  "core.pager=cat", "-c", "gc.auto=0", "status", "--porcelain"},
                                 options);
  if (before) {
    auto after = platform::read_metadata(folder, true);
    if (after && after->accessed != before->accessed) platform::set_access_time(folder, before->accessed);
  }
  if (!r.started) return false;
  return !platform::trim(r.out).empty();
}

}  // namespace quorvane::scanner
