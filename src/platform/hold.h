#pragma once
// Acting on what was checked. A path looked up again by name between a check
// and the step it guards can lead somewhere else: a folder on the way swapped
// for a link sends the step outside the place that was checked. The routines
// here take an entry once, by handles, and every later step acts relative to
// those handles.
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/fd.h"
#include "platform/result.h"

namespace quorvane::platform {

// Which file an entry is: its device and inode.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// An entry held for acting on it: the folder holding it, open, and what the
// entry was when it was reached (`mode` 0: nothing lay there).
struct HeldEntry {
  UniqueFd parent;
  FileIdentity parent_id;
  std::string name;
  std::string path;  // for messages only: the path it was reached by
  FileIdentity id;
  mode_t mode = 0;
  bool exists() const { return mode != 0; }
  bool is_dir() const { return S_ISDIR(mode); }
  bool is_link() const { return S_ISLNK(mode); }
};

enum class MissingFolders { Refuse, Make };

// Reaches `path` from the folder `root` (opened by its path: the caller
// trusts it), folder by folder, each opened relative to the one above it and
// none through a link. `path` must lie strictly below `root`, by whole names
// of the paths as given; a "." or ".." on the way is refused. With Make, the
// missing folders on the way are made (mode 0777 less the umask). The last
// name is never followed; it may be missing. Errors name what stopped the
// way: "{folder} is a link or not a folder", "{folder}: {reason}",
// "{path} does not lie below {root}".
Result<HeldEntry> hold_entry(const std::filesystem::path& root, const std::filesystem::path& path,
                             MissingFolders missing = MissingFolders::Refuse);

// Holds the entry `name` of the open folder `dir_fd` (which is duplicated).
Result<HeldEntry> hold_at(int dir_fd, const std::string& name);

// Whether `name` of `dir_fd` is still the entry `id` (no link followed).
bool still_is(int dir_fd, const std::string& name, const FileIdentity& id);

// When the folder `name` of `dir_fd`, still the entry `id`, is the user's
// own but locked against them (no owner write, say mode 0555): gives the
// owner full access and answers the mode it had. A folder is moved to
// another parent, and its entries removed, only with write permission on it.
std::optional<mode_t> let_owner_in(int dir_fd, const std::string& name, const FileIdentity& id);

// Gives the folder `name` of `dir_fd`, when it is still `id`, the mode `mode`.
void give_mode_back(int dir_fd, const std::string& name, const FileIdentity& id, mode_t mode);

// Opens the held folder itself, and only when it is still the one held.
Result<UniqueFd> open_held_dir(const HeldEntry& held);

// Renames `from` of `from_dir` to `to` of `to_dir` without ever replacing
// what lies there. Returns 0 or the errno (EEXIST, EXDEV, ...).
int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to);

// Renames as rename_noreplace_at does. A folder the user locked against
// themself (mode 0555) moves to another parent only with write permission on
// it: it gets that for the rename, and its mode back wherever it then is.
int move_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Whether anything lies at `name` of the open folder `dir_fd` (see entry_exists).
bool entry_exists_at(int dir_fd, const std::string& name);

}  // namespace quorvane::platform
