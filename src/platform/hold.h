#pragma once
// Acting on what was checked. A path looked up again by name between a check
// and the step it guards can lead somewhere else: a folder on the way swapped
// for a link sends the step outside the place that was checked. The routines
// here take an entry once, by handles, and every later step acts relative to
// those handles.
#include <compare>
#include <filesystem>
#include <functional>
#include <map>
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
// `note`, when given, is told first (see ModeNote).
std::optional<mode_t> let_owner_in(int dir_fd, const std::string& name, const FileIdentity& id,
                                   const std::function<bool(const FileIdentity&, mode_t)>& note = {});

// Gives the folder `name` of `dir_fd`, when it is still `id`, the mode `mode`.
void give_mode_back(int dir_fd, const std::string& name, const FileIdentity& id, mode_t mode);

// Told, before a step opens a locked folder for its owner, which folder and
// the mode it has: a step that is killed before it gives the mode back
// leaves this note, and the next command puts the mode back by it. Answers
// whether the note is kept; without it the folder stays locked.
using ModeNote = std::function<bool(const FileIdentity&, mode_t)>;

// The modes to give back, by folder.
using ModesToGive = std::map<FileIdentity, mode_t>;

// Gives each folder at and below the folder `name` of `dir_fd` that `modes`
// names its mode there, through a handle of the folder itself (deepest
// first, no link followed, no other mount entered), when its mode is still
// what opening it for the owner made of that one.
void give_modes_back(int dir_fd, const std::string& name, const ModesToGive& modes);

// A locked folder opened for its owner for one step (see let_owner_in): its
// mode comes back through its own handle, wherever the folder is by then
// (renamed, moved, its name taken by something else), when this goes.
class OwnerLetIn {
 public:
  // Lets the owner into the folder `name` of `dir_fd`, when it is still `id`
  // and locked; `note`, when given, is told first.
  OwnerLetIn(int dir_fd, const std::string& name, const FileIdentity& id, const ModeNote& note = {});
  ~OwnerLetIn() { give_back(); }
  OwnerLetIn(const OwnerLetIn&) = delete;
  OwnerLetIn& operator=(const OwnerLetIn&) = delete;
  void give_back();

 private:
  UniqueFd fd_;
  mode_t mode_ = 0;
  bool changed_ = false;
};

// Opens the held folder itself, and only when it is still the one held.
Result<UniqueFd> open_held_dir(const HeldEntry& held);

// Renames `from` of `from_dir` to `to` of `to_dir` without ever replacing
// what lies there. Returns 0 or the errno (EEXIST, EXDEV, ...).
int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to);

// Renames as rename_noreplace_at does. A folder the user locked against
// themself (mode 0555) moves to another parent only with write permission on
// it: it gets that for the rename (`note` told first), and its mode back
// wherever it then is.
int move_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to,
                      const ModeNote& note = {});

// Whether anything lies at `name` of the open folder `dir_fd` (see entry_exists).
bool entry_exists_at(int dir_fd, const std::string& name);

}  // namespace quorvane::platform
