#pragma once
// Whether a scanned folder's git working tree holds uncommitted changes.
//
// Scanned folders (Downloads above all) may hold repositories the user never
// made, and a repository's own configuration can name programs that git
// starts during a status: filter drivers, an fsmonitor hook, or further
// config files pulled in by include. Such a repository is never handed to
// git; it counts as holding changes, so nothing in it is advised away. Every
// other repository is asked with fsmonitor, hooks and optional locks off.
#include <filesystem>
#include <string_view>

namespace quorvane::scanner {

// `git status --porcelain` in `folder` printed something other than white
// space. False when git cannot be started or prints nothing; true without
// running git when the repository's configuration is not safe to run.
bool git_has_uncommitted_changes(const std::filesystem::path& folder);

// Whether one git config file defines a filter driver, an fsmonitor or an
// include (section and key names compared without regard to case).
bool git_config_starts_programs(std::string_view config_text);

// Whether any config file of the repository at `folder` (its own, a linked
// worktree's common one, its submodules') starts programs or cannot be read.
bool git_repository_config_unsafe(const std::filesystem::path& folder);

}  // namespace quorvane::scanner
