#include "scanner/git_status.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Sections whose every setting names a program, a transport git may start,
// or configuration read from elsewhere (a pipe or a device among it).
constexpr std::string_view kProgramSections[] = {"filter", "include", "includeif", "pager",
                                                 "credential", "protocol", "fsmonitor"};

// Setting names that name a program or a folder of them: core.sshCommand,
// gpg.program, credential.<url>.helper, core.editor, difftool.<tool>.cmd,
// diff.<driver>.textconv, merge.<driver>.driver, diff.external,
// core.gitProxy, remote.<name>.uploadpack, ...
constexpr std::string_view kProgramNameEndings[] = {"command",  "cmd",    "program",  "helper", "hook",
                                                    "hookspath", "editor", "pager",    "askpass", "textconv",
                                                    "driver",   "external", "proxy",  "filter", "receivepack",
                                                    "uploadpack", "vcs"};

// What every run overrides on its command line (run_git): whatever a
// repository sets here is never used, so it is no reason to refuse it. Every
// husky project sets core.hooksPath.
constexpr std::string_view kOverriddenSettings[] = {"core.hookspath", "core.fsmonitor", "core.pager"};

// git itself treats these scopes as the user's or the administrator's; the
// command scope holds only what run_git passes with -c, since the caller's
// own GIT_CONFIG_PARAMETERS and GIT_CONFIG_COUNT are removed.
bool trusted_scope(std::string_view scope) { return scope == "system" || scope == "global" || scope == "command"; }

// Whatever this process has set that would point git at another repository,
// index, object store or configuration; the user's own global and system
// configuration stay as they are.
const std::vector<std::string> kRedirectingVariables = {
    "GIT_DIR",           "GIT_WORK_TREE",        "GIT_INDEX_FILE",   "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",          "GIT_COMMON_DIR",   "GIT_NAMESPACE",
    "GIT_CONFIG",        "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_EXTERNAL_DIFF",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM"};

// Every git run here sees the same folder, environment and settings, so that
// the repository and configuration that were checked are the ones `status`
// uses. Command-line settings outrank every configuration file.
platform::RunResult run_git(const fs::path& folder, std::initializer_list<std::string> command) {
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
  options.unset_env = kRedirectingVariables;
  std::vector<std::string> args = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                   "-c", "core.pager=cat",       "-c", "gc.auto=0",
                                   // A folder that is itself laid out as a git folder is
                                   // no repository of a work tree, whatever its config says.
                                   "-c", "safe.bareRepository=explicit"};
  args.insert(args.end(), command.begin(), command.end());
  return platform::run_program("git", args, options);
}

// Ended by the runner (at its time limit, the command's budget or its output
// bounds) before git finished: what it printed is not a whole answer.
bool cut_off(const platform::RunResult& r) { return r.timed_out || r.truncated; }

bool ran_cleanly(const platform::RunResult& r) { return r.started && !cut_off(r) && r.exit_code == 0; }

// git is not on this system at all. A start refused for want of time or
// resources, or in a folder that cannot be entered, says nothing of the sort.
bool git_missing(const platform::RunResult& r) {
  return r.not_started == platform::NotStarted::NotFound || r.not_started == platform::NotStarted::CannotStart;
}

// Submodules inside submodules are followed this deep; a deeper one has not
// been asked and counts as changed.
constexpr int kMaxSubmoduleDepth = 8;

// git reads the working folder, which moves its access time; the folder's
// age is what the classification judges, so it is put back on every way out.
class AccessTimeKept {
 public:
  explicit AccessTimeKept(const fs::path& folder) : folder_(folder), before_(platform::read_metadata(folder, true)) {}
  ~AccessTimeKept() {
    if (!before_) return;
    auto after = platform::read_metadata(folder_, true);
    if (after && after->accessed != before_->accessed) platform::set_access_time(folder_, before_->accessed);
  }
  AccessTimeKept(const AccessTimeKept&) = delete;
  AccessTimeKept& operator=(const AccessTimeKept&) = delete;

 private:
  fs::path folder_;
  std::optional<platform::Metadata> before_;
};

// `where` is what `rev-parse --absolute-git-dir --show-toplevel` printed.
// The repository found must be the folder's own: its work tree the folder
// itself, and its git folder the folder's ".git" folder, or, when ".git" is
// a file (a linked worktree, a submodule), one outside the folder. Anything
// else means git took configuration that sits somewhere unexpected.
bool repository_is_the_folders_own(const fs::path& folder, std::string_view where) {
  std::error_code ec;
  const fs::path top = fs::canonical(folder, ec);
  if (ec) return false;
  // Paths may hold line breaks, so the known work tree is matched whole at the end.
  const std::string top_line = "\n" + top.native() + "\n";
  if (where.size() <= top_line.size() || !platform::ends_with(where, top_line)) return false;
  const std::string git_dir(where.substr(0, where.size() - top_line.size()));
  if (!fs::path(git_dir).is_absolute()) return false;
  auto dot_git = platform::read_metadata(folder / ".git", true);
  if (!dot_git) return false;
  if (dot_git->type == platform::EntryType::Dir) {
    fs::path own = fs::canonical(folder / ".git", ec);
    return !ec && own.native() == git_dir;
  }
  if (dot_git->type != platform::EntryType::File) return false;
  std::string inside = top.native();
  if (inside.back() != '/') inside += '/';
  return git_dir != top.native() && !platform::starts_with(git_dir, inside);
}

}  // namespace

bool git_setting_starts_programs(std::string_view key, std::string_view value) {
  const std::string lower = ascii_lower(key);
  const size_t first_dot = lower.find('.');
  const size_t last_dot = lower.rfind('.');
  if (first_dot == std::string::npos || first_dot == 0 || last_dot + 1 == lower.size()) return true;
  const std::string_view section = std::string_view(lower).substr(0, first_dot);
  const std::string_view name = std::string_view(lower).substr(last_dot + 1);
  // A value that starts with '!' is git's form for a shell command (aliases,
  // submodule updates).
  if (!value.empty() && value.front() == '!') return true;
  for (std::string_view o : kOverriddenSettings)
    if (lower == o) return false;
  if (lower.find("fsmonitor") != std::string::npos) return true;
  for (std::string_view s : kProgramSections)
    if (section == s) return true;
  for (std::string_view e : kProgramNameEndings)
    if (platform::ends_with(name, e)) return true;
  // A partial clone fetches missing objects on demand, which starts a fetch
  // and its transport.
  if (lower == "extensions.partialclone") return true;
  if (section == "remote" && (name == "promisor" || name == "partialclonefilter")) return true;
  return false;
}

bool git_config_listing_unsafe(std::string_view listing) {
  // Each setting is "<scope>\0<key>\n<value>\0", or "<scope>\0<key>\0" when
  // it has no value.
  while (!listing.empty()) {
    const size_t scope_end = listing.find('\0');
    if (scope_end == std::string_view::npos) return true;
    const std::string_view scope = listing.substr(0, scope_end);
    listing.remove_prefix(scope_end + 1);
    const size_t entry_end = listing.find('\0');
    if (entry_end == std::string_view::npos) return true;
    const std::string_view entry = listing.substr(0, entry_end);
    listing.remove_prefix(entry_end + 1);
    const size_t line_break = entry.find('\n');
    const std::string_view key = entry.substr(0, line_break);
    const std::string_view value =
        line_break == std::string_view::npos ? std::string_view() : entry.substr(line_break + 1);
    if (scope.empty() || key.empty()) return true;
    // Included files carry the scope of the file that includes them.
    if (trusted_scope(scope)) continue;
    if (git_setting_starts_programs(key, value)) return true;
  }
  return false;
}

namespace {

enum class Answer { Committed, Changed, NoGit };

Answer repository_answer(const fs::path& folder, int depth);

// The folder of a submodule that `ls-tree` names at `path`: inside `folder`,
// reached through real folders only (no link), never a git folder. None
// when git would not check a submodule out there, or it is not there.
std::optional<fs::path> submodule_folder(const fs::path& folder, std::string_view path) {
  if (path.empty()) return std::nullopt;
  fs::path at = folder;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == ".." || ascii_lower(part) == ".git") return std::nullopt;
    at /= std::string(part);
    auto m = platform::read_metadata(at, false);
    if (!m || m->type != platform::EntryType::Dir) return std::nullopt;
    if (slash == std::string_view::npos) return at;
    start = slash + 1;
  }
}

bool empty_folder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it == fs::directory_iterator();
}

// `tree` is what `ls-tree -r -d -z --full-tree HEAD` printed: every folder
// and every submodule (a gitlink) of the commit checked out. With the status
// clean, these are the submodules of the work tree too.
bool submodules_committed(const fs::path& folder, std::string_view tree, int depth) {
  // Each record is "<mode> <type> <object>\t<path>\0".
  while (!tree.empty()) {
    const size_t end = tree.find('\0');
    if (end == std::string_view::npos) return false;
    const std::string_view record = tree.substr(0, end);
    tree.remove_prefix(end + 1);
    const size_t tab = record.find('\t');
    const size_t space = record.find(' ');
    if (tab == std::string_view::npos || space == std::string_view::npos || space > tab) return false;
    const std::string_view mode = record.substr(0, space);
    if (mode == "040000") continue;
    if (mode != "160000" || depth >= kMaxSubmoduleDepth) return false;
    auto sub = submodule_folder(folder, record.substr(tab + 1));
    if (!sub) return false;
    // Not checked out: git leaves its folder empty and asks nothing of it.
    // Files in such a folder are no one's: git says nothing about them.
    if (!platform::read_metadata(*sub / ".git", false)) {
      if (!empty_folder(*sub)) return false;
      continue;
    }
    // Nothing runs in the submodule before it has passed the same checks
    // as the folder itself.
    if (repository_answer(*sub, depth + 1) != Answer::Committed) return false;
  }
  return true;
}

// Only a whole answer from git reads as committed: every run ended on its
// own with status 0 and was not cut off, the repository was the folder's own,
// its configuration passed, the status printed white space only, and so did
// every checked-out submodule, asked the same way. `NoGit` only when git is
// not on the system at all.
Answer repository_answer(const fs::path& folder, int depth) {
  // Neither of the first two starts a program, whatever the repository holds.
  const auto where = run_git(folder, {"rev-parse", "--absolute-git-dir", "--show-toplevel"});
  if (!where.started) return depth == 0 && git_missing(where) ? Answer::NoGit : Answer::Changed;
  // git refused or failed (another owner, a newer format, a broken config,
  // a worktree whose repository is gone, ...): nothing is known.
  if (!ran_cleanly(where) || !repository_is_the_folders_own(folder, where.out)) return Answer::Changed;
  const auto config = run_git(folder, {"config", "--list", "--show-scope", "--includes", "-z"});
  if (!ran_cleanly(config) || git_config_listing_unsafe(config.out)) return Answer::Changed;
  // git starts nothing inside a submodule for this status; a submodule
  // whose checked-out commit is not the recorded one is still listed. Each
  // submodule's own changes are asked in it below, once it passed the checks.
  // Untracked files count whatever the configuration says: a setting that
  // hides them would otherwise make new work read as committed.
  const auto status =
      run_git(folder, {"status", "--porcelain", "--untracked-files=normal", "--ignore-submodules=dirty"});
  // A listing too long to keep has changes in it, even when no whole line
  // was kept; one ended before git finished may have had them still to come.
  if (!ran_cleanly(status) || !platform::trim(status.out).empty()) return Answer::Changed;
  const auto tree = run_git(folder, {"ls-tree", "-r", "-d", "-z", "--full-tree", "HEAD"});
  if (!ran_cleanly(tree)) return Answer::Changed;
  return submodules_committed(folder, tree.out, depth) ? Answer::Committed : Answer::Changed;
}

}  // namespace

bool git_has_uncommitted_changes(const fs::path& folder) {
  AccessTimeKept keep(folder);
  return repository_answer(folder, 0) == Answer::Changed;
}

}  // namespace quorvane::scanner
