#pragma once
// Whether a scanned folder's git working tree holds uncommitted changes.
//
// Only a whole answer from git reads as "all committed": a git that refused
// the repository, failed, was ended or cut off, or was not started for want
// of time, leaves the folder counted as holding changes, so nothing in it is
// advised away on a guess. Only a system without git at all reads as having
// none to report.
//
// Scanned folders (Downloads above all) may hold repositories the user never
// made, and a repository's own configuration can name programs that git
// starts during a status: filter drivers, an fsmonitor hook, and more. What
// configuration git will use is never worked out by hand: git itself says
// where the repository is and lists its configuration with the scope of each
// setting, by commands that start no program. A repository whose own scopes
// (local, worktree, and what they include) name a program that the command
// line does not override is never handed to `status`; it counts as holding
// changes. The user's own global and system configuration is trusted as it
// stands. Submodules are repositories of their own: each checked-out one
// passes the same checks, and gives its own status, before git runs in it.
#include <filesystem>
#include <string_view>

namespace quorvane::scanner {

// False only when git is not installed (cannot be found or started at all),
// or when every run answered in full with status 0, the repository was the
// folder's own with a configuration that passed, and `status` printed
// nothing but white space, in the folder and in each checked-out submodule.
bool git_has_uncommitted_changes(const std::filesystem::path& folder);

// Whether one setting, as `git config --list` names it (section and key in
// lower case, a subsection as written), could make git start a program or
// read configuration from elsewhere. Applied to the repository's own scopes.
bool git_setting_starts_programs(std::string_view key, std::string_view value);

// Whether the output of `git config --list --show-scope --includes -z` holds
// a setting of the repository's own scopes that starts programs, or cannot
// be read as such a listing.
bool git_config_listing_unsafe(std::string_view listing);

}  // namespace quorvane::scanner
