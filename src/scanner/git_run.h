#pragma once
// Running git safely.
//
// Scanned folders (Downloads above all) may hold repositories the user never
// made, and a repository's own configuration can name programs that git
// starts during a status: filter drivers, an fsmonitor hook, and more. What
// configuration git will use is never worked out by hand: git itself says
// where the repository is and lists its configuration with the scope of each
// setting, by commands that start no program. A repository whose own scopes
// (local, worktree, and what they include) name a program that the command
// line does not override is never handed to `status`; it has given no
// answer. The user's own global and system configuration is trusted as it
// stands.
//
// Every run sees the same folder, environment and settings, so that the
// repository and configuration that were checked are the ones later runs
// use; a run counts as an answer only when it ended on its own, with status
// 0, and was not cut off.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace quorvane::scanner {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Runs git in `folder` as every check does: only that folder's repository,
// the caller's redirecting variables removed, programs a repository could
// name overridden on the command line, a time limit.
platform::RunResult run_git(const std::filesystem::path& folder, std::vector<std::string> command,
                            bool watch_errors = false);

// Ended by the runner (at its time limit, the command's budget or its output
// bounds) before git finished: what it printed is not a whole answer.
bool cut_off(const platform::RunResult& r);
bool ran_cleanly(const platform::RunResult& r);

// The git runs started on this thread so far that may have read a file: the
// checks of one repository run on one thread, and only such a run can have
// moved an access time (one that found no repository read none).
std::uint64_t git_runs_that_may_read_here();

// Whether a git to ask can be found: without one nothing is read for its
// access times, since nothing will move them.
bool git_can_run();

// Whether one setting, as `git config --list` names it (section and key in
// lower case, a subsection as written), could make git start a program or
// read configuration from elsewhere. Applied to the repository's own scopes.
bool git_setting_starts_programs(std::string_view key, std::string_view value);

// Whether the output of `git config --list --show-scope --includes -z` holds
// a setting of the repository's own scopes that starts programs, or cannot
// be read as such a listing.
bool git_config_listing_unsafe(std::string_view listing);

}  // namespace quorvane::scanner
