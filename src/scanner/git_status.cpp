#include "scanner/git_status.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>


#include "platform/folders.h"
#include "platform/mounts.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "scanner/git_files.h"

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
constexpr std::string_view kOverriddenSettings[] = {"core.hookspath", "core.fsmonitor", "core.pager",
                                                    "core.ignorestat", "core.ignorecase"};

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

// The git runs started on this thread that may have read a file: the checks
// of one entry run on one thread, and only such a run can have moved an
// access time. A git that answered that it found no repository read nothing
// of a work tree (nor any repository's configuration, which could name a
// file anywhere).
thread_local std::uint64_t t_git_runs_that_may_read = 0;

// Whether git stopped before it could have read anything of a repository:
// it found none, or it could not read the user's or the system's own
// configuration, which it reads before it looks for one.
bool found_no_repository(const std::vector<std::string>& command, const platform::RunResult& r) {
  if (command.empty() || command[0] != "rev-parse" || r.exit_code == 0) return false;
  const std::string& said = r.error_head;
  if (said.find("not a git repository") != std::string::npos) return true;
  const size_t bad = said.find("fatal: bad config line ");
  const size_t in = bad == std::string::npos ? bad : said.find(" in file ", bad);
  if (in == std::string::npos) return false;
  const size_t from = in + std::string_view(" in file ").size();
  const std::string file = said.substr(from, said.find('\n', from) - from);
  const std::string home = platform::scan_home().native();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  return file == home + "/.gitconfig" || file == "/etc/gitconfig" ||
         file == (xdg && *xdg ? std::string(xdg) : home + "/.config") + "/git/config";
}

// Every git run here sees the same folder, environment and settings, so that
// the repository and configuration that were checked are the ones `status`
// uses. Command-line settings outrank every configuration file.
platform::RunResult run_git(const fs::path& folder, std::vector<std::string> command, bool watch_errors = false) {
  platform::RunOptions options;
  // Whether git found a repository at all is told by its complaint.
  options.watch_errors = watch_errors || (!command.empty() && command[0] == "rev-parse");
  options.working_dir = folder;
  // A few seconds: a status of a large repository is done well within them,
  // and one that is not (a work tree on a share that slowed down, a pipe
  // deep in it) is cut off and counts as no answer rather than holding the
  // command.
  options.time_limit = std::chrono::seconds(10);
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
                                   "-c", "safe.bareRepository=explicit",
                                   // Settings that make git skip edits: a stat it does not
                                   // look at, a new name that differs only in case.
                                   "-c", "core.ignoreStat=false", "-c", "core.ignoreCase=false"};
  args.insert(args.end(), command.begin(), command.end());
  platform::RunResult result = platform::run_program("git", args, options);
  if (result.started && !found_no_repository(command, result)) ++t_git_runs_that_may_read;
  return result;
}

// Ended by the runner (at its time limit, the command's budget or its output
// bounds) before git finished: what it printed is not a whole answer.
bool cut_off(const platform::RunResult& r) { return r.timed_out || r.truncated; }

bool ran_cleanly(const platform::RunResult& r) { return r.started && !cut_off(r) && r.exit_code == 0; }

// Submodules inside submodules are followed this deep; a deeper one has not
// been asked and counts as changed.
constexpr int kMaxSubmoduleDepth = 8;

// `where` is what `rev-parse --absolute-git-dir --show-toplevel` printed.
// The repository found must be the folder's own: its work tree the folder
// itself, and its git folder the folder's ".git" folder, or, when ".git" is
// a file (a linked worktree, a submodule), one outside the folder. Anything
// else means git took configuration that sits somewhere unexpected.
bool repository_is_the_folders_own(const fs::path& folder, std::string_view where, std::string* git_dir_out) {
  std::error_code ec;
  const fs::path top = fs::canonical(folder, ec);
  if (ec) return false;
  // Paths may hold line breaks, so the known work tree is matched whole at the end.
  const std::string top_line = "\n" + top.native() + "\n";
  if (where.size() <= top_line.size() || !platform::ends_with(where, top_line)) return false;
  const std::string git_dir(where.substr(0, where.size() - top_line.size()));
  if (!fs::path(git_dir).is_absolute()) return false;
  *git_dir_out = git_dir;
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

// The worse of two answers: changes seen outrank an answer that did not come.
GitCheck worse(GitCheck a, GitCheck b) {
  GitCheck out;
  out.state = std::max(a.state, b.state);
  out.on_remote = a.on_remote && b.on_remote;
  return out;
}

constexpr GitCheck kUnknown{GitState::Unknown, false};
constexpr GitCheck kChanged{GitState::Changed, false};

// What one run of the checks is about. `within` is the scanned entry: a
// copy only counts as one when it lies outside it. `worktrees_of`, for a
// linked worktree of the entry's repository, is that repository's git
// folder, which the worktree's must lie in.
struct Scope {
  fs::path within;
  int depth = 0;
  std::string worktrees_of;
  // The home, canonical: a copy inside it is lost with it.
  fs::path home;
};

GitCheck repository_answer(const fs::path& folder, const Scope& scope);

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
GitCheck submodules_answer(const fs::path& folder, std::string_view tree, const Scope& scope) {
  const int depth = scope.depth;
  GitCheck all{GitState::Committed, true};
  // Each record is "<mode> <type> <object>\t<path>\0".
  while (!tree.empty()) {
    const size_t end = tree.find('\0');
    if (end == std::string_view::npos) return kUnknown;
    const std::string_view record = tree.substr(0, end);
    tree.remove_prefix(end + 1);
    const size_t tab = record.find('\t');
    const size_t space = record.find(' ');
    if (tab == std::string_view::npos || space == std::string_view::npos || space > tab) return kUnknown;
    const std::string_view mode = record.substr(0, space);
    if (mode == "040000") continue;
    if (mode != "160000" || depth >= kMaxSubmoduleDepth) return kUnknown;
    auto sub = submodule_folder(folder, record.substr(tab + 1));
    if (!sub) return kUnknown;
    // Not checked out: git leaves its folder empty and asks nothing of it.
    // Files in such a folder are no one's: git says nothing about them.
    if (!platform::read_metadata(*sub / ".git", false)) {
      if (!empty_folder(*sub)) return kUnknown;
      continue;
    }
    // Nothing runs in the submodule before it has passed the same checks
    // as the folder itself.
    all = worse(all, repository_answer(*sub, {scope.within, depth + 1, {}, scope.home}));
    if (all.state == GitState::Changed) return all;
  }
  return all;
}

// Index entries flagged "assume unchanged" or "skip worktree" are left out
// of every status: an edit to such a file, or its removal, shows nowhere.
// `listing` is what `ls-files -v -z` printed: "<tag> <path>\0" records, the
// tag in lower case for assume-unchanged entries, 'S' (or 's') for
// skip-worktree ones. A flagged file that is present is compared, as its
// bytes stand, with what the index records; an assume-unchanged one that is
// gone is a removal. A skip-worktree file that is absent is what a sparse
// checkout leaves out, and no change.
constexpr size_t kMaxFlaggedFiles = 4096;  // compared at most; more are no answer
constexpr size_t kFilesPerRun = 256;

GitCheck flagged_entries_answer(const fs::path& folder, std::string_view listing) {
  std::vector<std::string> present;
  while (!listing.empty()) {
    const size_t end = listing.find('\0');
    if (end == std::string_view::npos) return kUnknown;
    const std::string_view record = listing.substr(0, end);
    listing.remove_prefix(end + 1);
    if (record.size() < 3 || record[1] != ' ') return kUnknown;
    const char tag = record[0];
    const bool assume_unchanged = tag >= 'a' && tag <= 'z';
    const bool skip_worktree = tag == 'S' || tag == 's';
    if (!assume_unchanged && !skip_worktree) continue;
    const std::string_view path = record.substr(2);
    // A name that was not valid UTF-8 came back altered: it names no file.
    if (path.find("\xEF\xBF\xBD") != std::string_view::npos) return kUnknown;
    const bool here = platform::read_metadata(folder / std::string(path), false).has_value();
    if (!here) {
      if (assume_unchanged && !skip_worktree) return kChanged;
      continue;
    }
    if (present.size() == kMaxFlaggedFiles) return kUnknown;
    present.emplace_back(path);
  }
  for (size_t from = 0; from < present.size(); from += kFilesPerRun) {
    const size_t to = std::min(present.size(), from + kFilesPerRun);
    std::vector<std::string> staged = {"--literal-pathspecs", "ls-files", "-s", "-z", "--"};
    std::vector<std::string> hashed = {"hash-object", "--no-filters", "--"};
    for (size_t k = from; k < to; ++k) {
      staged.push_back(present[k]);
      hashed.push_back(present[k]);
    }
    const auto index = run_git(folder, staged);
    const auto files = run_git(folder, hashed);
    if (!ran_cleanly(index) || !ran_cleanly(files)) return kUnknown;
    // "<mode> <object> <stage>\t<path>\0" per entry, in the index's order;
    // the objects of the files, one a line, in the order they were named.
    std::vector<std::pair<std::string, std::string>> recorded;
    for (std::string_view rest = index.out; !rest.empty();) {
      const size_t end = rest.find('\0');
      if (end == std::string_view::npos) return kUnknown;
      const std::string_view record = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      const size_t tab = record.find('\t');
      const size_t first = record.find(' ');
      if (tab == std::string_view::npos || first == std::string_view::npos || first > tab) return kUnknown;
      const size_t second = record.find(' ', first + 1);
      if (second == std::string_view::npos || second > tab) return kUnknown;
      recorded.emplace_back(std::string(record.substr(tab + 1)),
                            std::string(record.substr(first + 1, second - first - 1)));
    }
    const std::vector<std::string> objects = files.lines();
    if (objects.size() != to - from) return kUnknown;
    for (size_t k = from; k < to; ++k) {
      bool same = false;
      for (const auto& [path, object] : recorded)
        if (path == present[k]) same = object == platform::trim(objects[k - from]);
      if (!same) return kChanged;
    }
  }
  return {GitState::Committed, true};
}

// Whether `inner` is `outer` or lies below it (both canonical).
bool lies_in(const fs::path& inner, const fs::path& outer) {
  const std::string& in = inner.native();
  const std::string& out = outer.native();
  if (in == out) return true;
  return in.size() > out.size() && platform::starts_with(in, out) && (out.back() == '/' || in[out.size()] == '/');
}

// "<scheme>://", as git reads a URL.
bool has_scheme(std::string_view url, size_t& scheme_end) {
  scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  for (size_t k = 0; k < scheme_end; ++k) {
    const char c = url[k];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(k > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'))) return false;
  }
  return true;
}

// Whether a host name, as a URL writes it, is this machine: the loopback
// names and addresses, and the machine's own name.
bool names_this_machine(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string lower = ascii_lower(host);
  if (lower.empty() || lower == "localhost" || lower == "localhost.localdomain" ||
      platform::ends_with(lower, ".localhost") || lower == "::1" || lower == "0:0:0:0:0:0:0:1" || lower == "0.0.0.0" ||
      lower == "::ffff:127.0.0.1") {
    return true;
  }
  if (platform::starts_with(lower, "127.") && lower.find_first_not_of("0123456789.") == std::string::npos) return true;
  char own[256] = {};
  return ::gethostname(own, sizeof own - 1) == 0 && own[0] != '\0' && lower == ascii_lower(own);
}

// The host of an authority "[user@]host[:port]" ("[v6]" kept whole).
std::string_view authority_host(std::string_view authority) {
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

// Whether a path on this machine, reached through ssh, lies outside the
// entry and the home. A path from the login's home ("~", "~user", or a
// relative one in the short form) is in a home: no copy outside it.
bool ssh_path_outside(std::string_view path, const Scope& scope) {
  if (path.empty() || path.front() != '/' || (path.size() > 1 && path[1] == '~')) return false;
  std::error_code ec;
  const fs::path at = fs::weakly_canonical(fs::path(std::string{path}), ec);
  return !ec && !lies_in(at, scope.within) && !lies_in(at, scope.home);
}

// Whether a remote's URL, as git resolved it, names a place outside the
// scanned entry: another machine, or a path that lies neither in the entry
// (removing the entry would remove a copy kept inside it) nor in the home (a
// copy beside the project, in Downloads or a backup folder, goes with the
// home's disk and may be cleaned as one more old folder). A path outside
// that is not there now (a disk not plugged in) still names a place
// outside; a link that leads back into the entry or the home does not.
// This machine reached through ssh ("localhost:", "ssh://127.0.0.1/...") is
// no other machine: its path is judged as a local one is. A server on this
// machine reached any other way keeps its copy on this machine's disks,
// where none can tell: no copy outside either.
bool url_outside(std::string_view url, const fs::path& folder, const Scope& scope, int helpers = 0) {
  if (url.empty()) return false;
  // "<transport>::<address>": a remote helper reaches the address. git
  // takes only a scheme's characters for its name ("[::1]:path" is none).
  const size_t helper = url.find("::");
  size_t helper_end = 0;
  if (helper != std::string_view::npos && helper > 0 &&
      has_scheme(std::string(url.substr(0, helper)) + "://", helper_end)) {
    return helpers < 2 && url_outside(url.substr(helper + 2), folder, scope, helpers + 1);
  }
  std::string_view path = url;
  size_t scheme_end = 0;
  if (has_scheme(url, scheme_end)) {
    const std::string scheme = ascii_lower(url.substr(0, scheme_end));
    if (scheme != "file") {
      const std::string_view rest = url.substr(scheme_end + 3);
      const size_t slash = rest.find('/');
      if (!names_this_machine(authority_host(rest.substr(0, slash)))) return true;
      const bool ssh = scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git";
      return ssh && slash != std::string_view::npos && ssh_path_outside(rest.substr(slash), scope);
    }
    path = url.substr(scheme_end + 3);
  } else {
    // "[user@]host:path", git's short form for another machine; a host in
    // brackets may hold colons of its own.
    const size_t slash = url.find('/');
    const size_t open = url.find('[');
    const size_t close = open != std::string_view::npos && open < slash ? url.find(']', open) : std::string_view::npos;
    const size_t colon = url.find(':', close == std::string_view::npos ? 0 : close);
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      if (!names_this_machine(authority_host(url.substr(0, colon)))) return true;
      return ssh_path_outside(url.substr(colon + 1), scope);
    }
  }
  if (path.empty()) return false;
  fs::path at(std::string{path});
  // git resolves a relative path from the top of the work tree.
  if (at.is_relative()) at = folder / at;
  std::error_code ec;
  at = fs::weakly_canonical(at, ec);
  if (ec) return false;
  return !lies_in(at, scope.within) && !lies_in(at, scope.home);
}

// The remotes whose every URL (to fetch from and to push to) names a place
// outside the entry, from what `remote -v` printed: "<name>\t<url> (fetch)"
// and "<name>\t<url> (push)" lines. A remote without a URL, and a line that
// cannot be read (a URL holding a line break), count for nothing.
std::vector<std::string> remotes_outside(const std::vector<std::string>& lines, const fs::path& folder,
                                         const Scope& scope) {
  std::vector<std::string> outside, not_outside;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    std::string_view url = tab == std::string::npos ? std::string_view() : std::string_view(line).substr(tab + 1);
    const bool fetch = platform::ends_with(url, " (fetch)");
    const bool push = platform::ends_with(url, " (push)");
    url.remove_suffix(fetch ? 8 : push ? 7 : 0);
    const bool counts = (fetch || push) && url_outside(url, folder, scope);
    std::vector<std::string>& into = counts ? outside : not_outside;
    if (std::find(into.begin(), into.end(), name) == into.end()) into.push_back(name);
  }
  std::vector<std::string> out;
  for (const std::string& name : outside) {
    if (std::find(not_outside.begin(), not_outside.end(), name) != not_outside.end()) continue;
    // The name is handed to git as a pattern of remote-tracking refs: only
    // the characters of plain names, and no other remote's refs beneath it.
    if (name.empty() || name.front() == '-' ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-+@/") !=
            std::string::npos) {
      continue;
    }
    bool shadows = false;
    for (const std::string& other : not_outside) shadows = shadows || platform::starts_with(other, name + "/");
    if (!shadows) out.push_back(name);
  }
  return out;
}

// Whether git shows every commit of the repository on a remote whose URL
// names a place outside the entry: each local branch follows a branch of
// such a remote that still exists and is not behind it (nothing ahead),
// nothing is stashed, and no commit that any ref reaches (HEAD of every
// worktree, branches, tags, any other ref) is missing from the
// remote-tracking branches of those remotes.
bool everything_on_a_remote(const fs::path& folder, const Scope& scope) {
  const auto remotes = run_git(folder, {"remote", "-v"});
  if (!ran_cleanly(remotes)) return false;
  const std::vector<std::string> outside = remotes_outside(remotes.lines(), folder, scope);
  if (outside.empty()) return false;
  const auto refs = run_git(folder, {"for-each-ref",
                                     "--format=%(refname)%00%(upstream)%00%(upstream:track)%00%(upstream:remotename)",
                                     "refs/heads", "refs/stash"});
  if (!ran_cleanly(refs)) return false;
  for (const std::string& line : refs.lines()) {
    if (line.empty()) continue;
    const size_t a = line.find('\0');
    const size_t b = a == std::string::npos ? a : line.find('\0', a + 1);
    const size_t c = b == std::string::npos ? b : line.find('\0', b + 1);
    if (c == std::string::npos) return false;
    const std::string_view name = std::string_view(line).substr(0, a);
    const std::string_view upstream = std::string_view(line).substr(a + 1, b - a - 1);
    const std::string_view track = std::string_view(line).substr(b + 1, c - b - 1);
    const std::string remote = line.substr(c + 1);
    if (!platform::starts_with(name, "refs/heads/")) return false;  // a stash
    if (!platform::starts_with(upstream, "refs/remotes/")) return false;
    if (std::find(outside.begin(), outside.end(), remote) == outside.end()) return false;
    // "[ahead 2]", "[ahead 1, behind 3]", "[gone]": commits only here, or no
    // upstream left. "[behind 3]" only lacks what the remote has.
    if (!track.empty() && !platform::starts_with(track, "[behind ")) return false;
  }
  std::vector<std::string> only_here = {"rev-list", "-n", "1", "--all", "--not"};
  for (const std::string& name : outside) only_here.push_back("--remotes=" + name);
  const auto found = run_git(folder, only_here);
  return ran_cleanly(found) && platform::trim(found.out).empty();
}

// Linked worktrees (`git worktree add`) keep their index and commits in the
// repository's git folder, inside the entry, and their files wherever they
// were made. Each is checked as the folder is, and anything about them that
// cannot be checked (a worktree whose folder is gone, or that is not this
// repository's any more) leaves no answer. `listing` is what
// `worktree list --porcelain -z` printed; its first record is the main
// worktree, and only when that is the folder itself do the others hang on it.
constexpr size_t kMaxWorktrees = 64;

GitCheck worktrees_answer(const fs::path& folder, std::string_view listing, const std::string& git_dir,
                          const Scope& scope) {
  std::vector<std::vector<std::string>> records(1);
  while (!listing.empty()) {
    const size_t end = listing.find('\0');
    if (end == std::string_view::npos) return kUnknown;
    const std::string_view field = listing.substr(0, end);
    listing.remove_prefix(end + 1);
    if (field.empty()) {
      records.emplace_back();
    } else {
      records.back().emplace_back(field);
    }
  }
  if (records.back().empty()) records.pop_back();
  if (records.empty() || records.size() > kMaxWorktrees + 1) return kUnknown;
  auto worktree_path = [](const std::vector<std::string>& record) -> std::optional<fs::path> {
    if (record.empty() || !platform::starts_with(record.front(), "worktree /")) return std::nullopt;
    return fs::path(record.front().substr(9));
  };
  std::error_code ec;
  const fs::path top = fs::canonical(folder, ec);
  const auto main = worktree_path(records.front());
  if (ec || !main) return kUnknown;
  const fs::path main_top = fs::canonical(*main, ec);
  // The folder is a linked worktree itself: the others do not live in it.
  if (ec || main_top != top) return {GitState::Committed, true};
  GitCheck all{GitState::Committed, true};
  for (size_t k = 1; k < records.size(); ++k) {
    const auto path = worktree_path(records[k]);
    if (!path) return kUnknown;
    for (const std::string& field : records[k])
      if (platform::starts_with(field, "prunable")) return kUnknown;
    KeptAccessTimes keep(*path);
    all = worse(all, repository_answer(*path, {scope.within, scope.depth + 1, git_dir, scope.home}));
    if (all.state == GitState::Changed) return all;
  }
  return all;
}

// Only a whole answer from git reads as committed: every run ended on its
// own with status 0 and was not cut off, the repository was the folder's own,
// its configuration passed, the status printed white space only and nothing
// on standard error, no flagged entry differs from the index, and so did
// every checked-out submodule and every linked worktree, asked the same way.
// A git that is not installed, or cannot be started, has not answered either.
GitCheck repository_answer(const fs::path& folder, const Scope& scope) {
  // A pipe or a device among what git reads, or a mount in the work tree,
  // would hold git, and the command, until its time limit: such a
  // repository gives no answer.
  if (git_may_wait(folder)) return kUnknown;
  // Neither of the first two starts a program, whatever the repository holds.
  const auto where = run_git(folder, {"rev-parse", "--absolute-git-dir", "--show-toplevel"});
  // git refused or failed (another owner, a newer format, a broken config,
  // a worktree whose repository is gone, ...): nothing is known.
  std::string git_dir;
  if (!ran_cleanly(where) || !repository_is_the_folders_own(folder, where.out, &git_dir)) return kUnknown;
  // A linked worktree keeps its own git folder among its repository's.
  if (!scope.worktrees_of.empty() && !platform::starts_with(git_dir, scope.worktrees_of + "/worktrees/")) {
    return kUnknown;
  }
  const auto config = run_git(folder, {"config", "--list", "--show-scope", "--includes", "-z"});
  if (!ran_cleanly(config) || git_config_listing_unsafe(config.out)) return kUnknown;
  // git starts nothing inside a submodule for this status; a submodule
  // whose checked-out commit is not the recorded one is still listed. Each
  // submodule's own changes are asked in it below, once it passed the checks.
  // Untracked files count whatever the configuration says: a setting that
  // hides them would otherwise make new work read as committed.
  const auto status = run_git(
      folder, {"status", "--porcelain", "--untracked-files=normal", "--ignore-submodules=dirty"}, true);
  // A listing too long to keep has changes in it, even when no whole line
  // was kept; one ended before git finished may have had them still to come.
  // Whole lines kept from a run that was ended are changes all the same.
  if (status.started && (status.truncated || !platform::trim(status.out).empty())) return kChanged;
  if (!ran_cleanly(status)) return kUnknown;
  // git warns and goes on where it cannot read a folder of the work tree:
  // what it could not see may hold changes.
  if (status.printed_errors) return kUnknown;
  const auto flags = run_git(folder, {"ls-files", "-v", "-z"});
  if (!ran_cleanly(flags)) return kUnknown;
  GitCheck answer = flagged_entries_answer(folder, flags.out);
  if (answer.state != GitState::Committed) return answer;
  const auto tree = run_git(folder, {"ls-tree", "-r", "-d", "-z", "--full-tree", "HEAD"});
  if (!ran_cleanly(tree)) return kUnknown;
  answer = submodules_answer(folder, tree.out, scope);
  if (answer.state != GitState::Committed) return answer;
  // A linked worktree's refs are its repository's, asked there.
  if (!scope.worktrees_of.empty()) return answer;
  const auto worktrees = run_git(folder, {"worktree", "list", "--porcelain", "-z"});
  if (!ran_cleanly(worktrees)) return kUnknown;
  answer = worse(answer, worktrees_answer(folder, worktrees.out, git_dir, scope));
  if (answer.state != GitState::Committed) return answer;
  answer.on_remote = answer.on_remote && everything_on_a_remote(folder, scope);
  return answer;
}

}  // namespace

void AccessTimes::keep(const platform::Metadata& entry) {
  if (count_ >= kMaxKept) return;
  if (parts_.empty()) parts_.emplace_back();
  parts_.back().push_back({Identity{entry.dev, entry.ino}, entry.accessed});
  ++count_;
}

void AccessTimes::merge(AccessTimes&& later) {
  for (auto& part : later.parts_) {
    if (count_ >= kMaxKept) break;
    if (part.size() > kMaxKept - count_) part.resize(kMaxKept - count_);
    count_ += part.size();
    parts_.push_back(std::move(part));
  }
  later.parts_.clear();
  later.count_ = 0;
}

void AccessTimes::prepare() {
  index_.reserve(count_);
  // The first time kept for an entry (a file with several names is met more than once) stands.
  for (const auto& part : parts_)
    for (const Kept& k : part) index_.emplace(k.id, k.accessed);
}

std::optional<platform::TimePoint> AccessTimes::kept_for(const platform::Metadata& entry) const {
  auto kept = index_.find(Identity{entry.dev, entry.ino});
  if (kept == index_.end()) return std::nullopt;
  return kept->second;
}

std::uint64_t git_runs_that_may_read_here() { return t_git_runs_that_may_read; }

bool git_can_run() { return platform::find_program("git").has_value(); }

namespace {

bool same_entry(const platform::Metadata& a, const platform::Metadata& b) { return a.dev == b.dev && a.ino == b.ino; }

// Puts one entry's time back through a handle of its own, opened in the
// held folder that lists it and checked to be the entry the walk saw; a link
// is set itself, never what it leads to. Other kinds git does not read.
void put_back(const platform::TreeEntry& e, platform::TimePoint accessed) {
  platform::UniqueFd own;
  if (e.type == platform::EntryType::Dir) {
    own = platform::UniqueFd(platform::open_dir_at(e.dirfd, e.at_name(), false));
  } else if (e.type == platform::EntryType::File) {
    // Opening reads nothing: the access time stays as it is until it is set.
    own = platform::UniqueFd(::openat(e.dirfd, e.at_name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  } else {
    if (e.type == platform::EntryType::Symlink) platform::set_access_time_at(e.dirfd, e.at_name(), accessed);
    return;
  }
  if (own.get() < 0) return;
  const auto now = platform::read_metadata_of(own.get());
  if (now && now->type == e.type && same_entry(*now, *e.meta)) platform::set_access_time_of(own.get(), accessed);
}

}  // namespace

KeptAccessTimes::KeptAccessTimes(const fs::path& folder) : path_(folder.native()) {
  if (!git_can_run()) return;
  const platform::PathAt at(path_);
  if (at.error() != 0) return;
  open(at.dirfd(), at.name(), true);
  walk([&](const platform::TreeEntry& e) { times_.keep(*e.meta); });
}

KeptAccessTimes::KeptAccessTimes(int dirfd, const char* name, bool follow, const std::string& path,
                                 const platform::Metadata& start, AccessTimes times)
    : path_(path) {
  open(dirfd, name, follow);
  // Swapped since the walk read it: those times are another folder's.
  if (!start_ || !same_entry(*start_, start)) {
    folder_.reset();
    start_.reset();
    return;
  }
  start_ = start;
  times_ = std::move(times);
  on_pool_ = true;
}

void KeptAccessTimes::open(int dirfd, const char* name, bool follow) {
  folder_ = platform::UniqueFd(platform::open_dir_at(dirfd, name, follow));
  if (folder_.get() >= 0) start_ = platform::read_metadata_of(folder_.get());
  if (!start_) folder_.reset();
  runs_before_ = t_git_runs_that_may_read;
}

template <typename Visit>
void KeptAccessTimes::walk(Visit&& visit) const {
  if (folder_.get() < 0) return;
  platform::TreeWalkOptions options;
  options.max_open = 4;
  options.one_file_system = true;
  platform::walk_tree_below(folder_.get(), ".", path_, options, [&](const platform::TreeEntry& e) {
    if (e.on_other_mount() || e.name == ".git") return platform::Visit::SkipChildren;
    if (e.meta) visit(e);
    return platform::Visit::Continue;
  });
}

void KeptAccessTimes::put_back_on_pool() const {
  // One walk of the work tree on every core, each entry looked at once.
  platform::TreeWalkOptions options;
  options.one_file_system = true;
  platform::walk_tree_parallel(folder_.get(), path_, options, [&](const platform::TreeEntry& e) {
    if (e.on_other_mount() || e.name == ".git") return platform::Visit::SkipChildren;
    if (!e.meta) return platform::Visit::Continue;
    const auto kept = times_.kept_for(*e.meta);
    if (kept && *kept != e.meta->accessed) put_back(e, *kept);
    return platform::Visit::Continue;
  });
}

KeptAccessTimes::~KeptAccessTimes() {
  // A git that never started, or found no repository, moved nothing.
  if (folder_.get() < 0 || (!read_elsewhere_ && t_git_runs_that_may_read == runs_before_)) return;
  times_.prepare();
  if (on_pool_) {
    put_back_on_pool();
  } else {
    walk([&](const platform::TreeEntry& e) {
      const auto kept = times_.kept_for(*e.meta);
      if (kept && *kept != e.meta->accessed) put_back(e, *kept);
    });
  }
  const auto now = platform::read_metadata_of(folder_.get());
  if (now && now->accessed != start_->accessed) platform::set_access_time_of(folder_.get(), start_->accessed);
}

GitCheck check_git_repository(const fs::path& folder) { return check_git_repository(folder, folder); }

GitCheck check_git_repository(const fs::path& folder, const fs::path& within, bool keep_times) {
  std::optional<KeptAccessTimes> keep;
  if (keep_times) keep.emplace(folder);
  std::error_code ec;
  fs::path bound = fs::canonical(within, ec);
  if (ec) return kUnknown;
  fs::path home = fs::weakly_canonical(platform::scan_home(), ec);
  if (ec) home = platform::scan_home();
  return repository_answer(folder, {std::move(bound), 0, {}, std::move(home)});
}

bool git_has_uncommitted_changes(const fs::path& folder) {
  return check_git_repository(folder).state != GitState::Committed;
}

}  // namespace quorvane::scanner
