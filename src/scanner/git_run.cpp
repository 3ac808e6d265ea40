// Running git safely: every run asks only the folder's own repository,
// with an environment and settings that no repository can turn into another
// program, and the repository's own configuration is read (by a command
// that starts nothing) and refused when it names one. What a run printed
// counts as an answer only when it ended on its own, whole and with status 0.
#include "scanner/git_run.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;

namespace {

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

// git's transports, each refused on every run's command line: the user's
// own configuration may allow one, and the command line outranks it.
constexpr std::string_view kTransports[] = {"file", "git", "ssh", "http", "https", "ext", "fd"};

// Settings that take effect only through a transport, which no run starts
// (run_git refuses them all): a repository that sets them is asked like any
// other. A local core.sshCommand, a partial clone's promisor remote.
bool only_for_transports(std::string_view lower, std::string_view section, std::string_view name) {
  if (lower == "core.sshcommand" || lower == "core.gitproxy" || lower == "extensions.partialclone" ||
      lower == "ssh.variant") {
    return true;
  }
  return section == "remote" && (name == "promisor" || name == "partialclonefilter" || name == "uploadpack" ||
                                 name == "receivepack" || name == "proxy" || name == "vcs");
}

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
// of one repository run on one thread, and only such a run can have moved an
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

}  // namespace

std::uint64_t git_runs_that_may_read_here() { return t_git_runs_that_may_read; }

// Every git run here sees the same folder, environment and settings, so that
// the repository and configuration that were checked are the ones `status`
// uses. Command-line settings outrank every configuration file.
platform::RunResult run_git(const fs::path& folder, std::vector<std::string> command, bool watch_errors) {
  platform::RunOptions options;
  // Whether git found a repository at all is told by its complaint.
  options.watch_errors = watch_errors || (!command.empty() && command[0] == "rev-parse");
  options.working_dir = folder;
  // Half a minute: a status of a large repository on a slow disk is done
  // within it. Shares, pipes and mounts are kept away from git by the checks
  // before it runs; one that still does not finish in time is cut off (as is
  // any run once the command's budget for programs is spent) and counts as
  // no answer rather than holding the command.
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
                                   "-c", "safe.bareRepository=explicit",
                                   // Settings that make git skip edits: a stat it does not
                                   // look at, a new name that differs only in case.
                                   "-c", "core.ignoreStat=false", "-c", "core.ignoreCase=false",
                                   // No check reaches another repository: every transport
                                   // is refused, so nothing a repository names for one
                                   // (an ssh command, a proxy, a promisor's lazy fetch)
                                   // ever starts.
                                   "-c", "protocol.allow=never"};
  for (std::string_view transport : kTransports) {
    args.push_back("-c");
    args.push_back("protocol." + std::string(transport) + ".allow=never");
  }
  args.insert(args.end(), command.begin(), command.end());
  platform::RunResult result = platform::run_program("git", args, options);
  if (result.started && !found_no_repository(command, result)) ++t_git_runs_that_may_read;
  return result;
}

// Ended by the runner (at its time limit, the command's budget or its output
// bounds) before git finished: what it printed is not a whole answer.
bool cut_off(const platform::RunResult& r) { return r.timed_out || r.truncated; }

bool ran_cleanly(const platform::RunResult& r) { return r.started && !cut_off(r) && r.exit_code == 0; }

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
  if (only_for_transports(lower, section, name)) return false;
  if (lower.find("fsmonitor") != std::string::npos) return true;
  for (std::string_view s : kProgramSections)
    if (section == s) return true;
  for (std::string_view e : kProgramNameEndings)
    if (platform::ends_with(name, e)) return true;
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

bool git_can_run() { return platform::find_program("git").has_value(); }

}  // namespace quorvane::scanner
