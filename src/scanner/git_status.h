#pragma once
// Whether a scanned folder's git working tree holds uncommitted changes.
//
// Only a whole answer from git reads as "all committed": a git that is not
// installed or cannot be started, that refused the repository, failed, was
// ended or cut off, warned that it could not read part of the work tree, or
// was not started for want of time, has given no answer, and the folder is
// not called committed. Edits that git is told to hide (entries flagged
// "assume unchanged" or "skip worktree", settings that skip a stat or fold
// case) count as the changes they are.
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
// stands. Submodules are repositories of their own: each checked-out one
// passes the same checks, and gives its own status, before git runs in it.
// Linked worktrees of the folder's repository keep their index in its git
// folder: each is asked the same way, and one that cannot be asked (its
// folder gone, or no longer this repository's) leaves no answer.
#include <filesystem>
#include <string_view>

namespace quorvane::scanner {

enum class GitState {
  Committed,  // git answered in full: nothing uncommitted
  Unknown,    // git gave no whole answer
  Changed,    // git showed uncommitted changes
};

struct GitCheck {
  GitState state = GitState::Unknown;
  // Committed, and a copy of every commit exists outside the scanned entry:
  // git shows every local branch following a branch of a remote whose URL
  // names a place outside the entry and outside the home, with nothing ahead of it, no commit
  // that any ref reaches (tags, stashes and other refs, the HEAD of every
  // worktree) missing from the remote-tracking branches of such remotes,
  // and no stash; in each checked-out submodule too.
  bool on_remote = false;
};

// Asks git about the repository whose work tree is `folder` (and about each
// checked-out submodule and each linked worktree of it). `within` is the
// scanned entry that holds the folder: a remote inside it is no copy, since
// removing the entry removes it too; nor is one inside the home.
GitCheck check_git_repository(const std::filesystem::path& folder, const std::filesystem::path& within);
GitCheck check_git_repository(const std::filesystem::path& folder);  // within the folder itself

// False only when check_git_repository says Committed.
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
