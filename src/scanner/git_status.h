#pragma once
// Whether a scanned folder's git working tree holds uncommitted changes.
//
// Scanned folders (Downloads above all) may hold repositories the user never
// made, and a repository's own configuration can name programs that git
// starts during a status: filter drivers, an fsmonitor hook, and more. What
// configuration git will use is never worked out by hand: git itself says
// where the repository is and lists its configuration with the scope of each
// setting, by commands that start no program. A repository whose own scopes
// (local, worktree, and what they include) name a program is never handed to
// `status`; it counts as holding changes, so nothing in it is advised away.
// The user's own global and system configuration is trusted as it stands.
#include <filesystem>
#include <string_view>

namespace quorvane::scanner {

// `git status --porcelain` in `folder` printed something other than white
// space. False when git cannot be started or finds no repository there; true
// without running `status` when the repository is not safe to run it in, and
// true when git is ended (time limit, budget, output bounds) before it answers.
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
