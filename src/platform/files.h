#pragma once
// File-system routines the vault and the project archive share: sizes,
// copies that never overwrite, renames that never replace, and removal.
#include <compare>
#include <optional>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/fd.h"
#include "platform/result.h"

namespace quorvane::platform {

// Sum of the lengths of every file below `folder` (links below it are not
// followed and add nothing; unreadable entries add nothing). A file gives its
// own length, a missing path 0.
std::uint64_t dir_size(const std::filesystem::path& folder);

// The bytes of one item, as moving it takes them: `dir_size` of a folder,
// the link's own length for a link (never what it points to), otherwise the
// file's length, or 0 when unreadable.
std::uint64_t path_size(const std::filesystem::path& p);

// How a copy treats a symbolic link it meets below its source.
enum class Links {
  // Copy what the link points to (a folder as a folder); a link that leads
  // back into a folder being copied fails the copy.
  Follow,
  // Make the same link at the target: a moved item comes back as it was.
  Keep,
};

struct CopyOutcome {
  Status status = ok_status();
  // Whether the target folder was made by this copy, so a failed copy knows
  // it may remove it again.
  bool created_target = false;
};

// Copies the folder `source` to `target`. Missing parents of `target` are
// made; `target` itself must not exist ("mkdir failed: File exists"): nothing
// is ever merged into or written over. Failures answer "mkdir failed: {}",
// "readdir failed: {}", "entry error: {}" or "copy failed: {}"; a link cycle
// answers "Link cycle: {} leads back into a folder that is being copied". What
// was copied before a failure stays; the caller decides whether to remove it.
// Files keep their permission bits and times; holes in sparse files stay holes.
CopyOutcome copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target,
                               Links links);

// Copies the contents of `source` into the empty folder `target` that the
// caller has just made.
Status copy_dir_contents(const std::filesystem::path& source, const std::filesystem::path& target, Links links);

// Copies one regular file (following a final link) to `target`, which must not
// exist yet. The error is the bare reason; `target_created` says whether the
// target was made (and should be removed when the copy failed).
Status copy_file_exclusive(const std::filesystem::path& source, const std::filesystem::path& target,
                           bool* target_created);

// Gives `target` the permission bits and times of `source` (best effort).
void copy_mode_and_times(const std::filesystem::path& source, const std::filesystem::path& target);

// Makes at `target` a link with the same text as the link `source`.
Status copy_link(const std::filesystem::path& source, const std::filesystem::path& target);

// Renames without ever replacing what exists at `to`. Returns 0 or the errno
// (EEXIST when `to` is taken, EXDEV across file systems).
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file, a link (never what it points to) or a whole folder tree.
Status remove_entry(const std::filesystem::path& p);

// Removes the entry `name` of the folder open as `dir_fd`, and everything in
// it when it is a folder. Every step goes through the handle of the folder
// holding it and names a single entry: no link is ever followed, so nothing
// outside `name` can be reached, and no other mount is entered (a mount
// point below fails the removal, and what is mounted there stays). The
// user's own folders that they locked against themself (mode 0555) are
// opened up for the owner first, as a careful `rm` does. The error is the
// operating system's reason. `freed`, when given, is increased by the bytes
// on disk that went: folders, and files whose last name went (a file also
// named elsewhere frees nothing; a sparse file frees what it allocated).
Status remove_at(int dir_fd, const std::string& name, std::uint64_t* freed = nullptr);

// The first mount point at or below the folder `name` of `dir_fd` (whose
// path is `path`), by its path; none when the folder keeps to the mount of
// `dir_fd` throughout (or is no folder).
std::optional<std::string> mount_point_in(int dir_fd, const std::string& name, const std::string& path);

// Removes the entry `name` lying directly in the folder `dir` (see remove_at).
// Refuses a name that is not one entry's ("", ".", "..", or holding '/').
Status remove_in(const std::filesystem::path& dir, const std::string& name);

// Removes `original` after it was copied to `copy`, taking only what the copy
// holds unchanged: a file or link that appeared or changed since it was
// copied stays, with every folder above it, and the first reason is answered.
Status remove_copied_original(const std::filesystem::path& original, const std::filesystem::path& copy);

// ---- Acting on what was checked ------------------------------------------
// A path looked up again by name between a check and the step it guards can
// lead somewhere else: a folder on the way swapped for a link sends the step
// outside the place that was checked. The routines below take an entry once,
// by handles, and every later step acts relative to those handles.

// Which file an entry is: its device and inode.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// The identities of the files, links and folders a copy read from its source.
using CopiedIdentities = std::set<FileIdentity>;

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

// Copies the held entry (a file, a link as a link, a pipe or socket as the
// same kind of entry, or a folder with everything in it) to the new name
// `to_name` of `to_dir`. Reads go through handles from the entry's own,
// which must still be the one held. The copy keeps what a restore must give
// back: one file of several names inside the folder stays one file with
// those names, extended attributes, permission bits, times and, when the
// program runs as root, owners. It never enters another mount: a mount point
// below fails it. A device fails it too. A folder's failure answers the
// texts of copy_dir_recursive; a file's or link's the bare reason. What the
// copy made is removed again when it fails. `read`, when given, gets the
// identity of everything the copy read.
Status copy_held(const HeldEntry& from, int to_dir, const std::string& to_name, Links links,
                 CopiedIdentities* read = nullptr);

// Removes the held entry after it was copied to `copy_name` of `copy_dir`,
// taking only what the copy holds unchanged (as remove_copied_original) and,
// when `read` is given, only what the copy read itself. The entry must still
// be the one held; nothing outside it is ever reached. A folder is emptied
// through `original_fd`, its own handle opened when it was held (opened
// here when -1), so that a put-back can fill the very same folder.
Status remove_copied_held(const HeldEntry& original, int copy_dir, const std::string& copy_name,
                          const CopiedIdentities* read = nullptr, int original_fd = -1);

// After a removal of a copied original stopped half-way: copies back from
// the copy `copy_name` of `copy_dir` every entry the held original lacks
// (what stayed, changed or not, is kept as it is). A folder is filled
// through `original_fd`, the folder's own handle held since before the
// removal, wherever the folder is now: never by its name, which may have
// gone to something else. An original that is gone is copied back whole
// under its name while that name is free; when something else holds it the
// put-back fails. Check the result with holds_whole_item.
Status put_back_held(int copy_dir, const std::string& copy_name, const HeldEntry& original, int original_fd = -1);

// Whether the item is whole in place after a put-back: in its own folder
// (`original_fd`, wherever it is now) or at its name, every entry of the
// copy `copy_name` of `copy_dir` is there, of the same kind; links with the
// same text; files as the copy has them (length and modification time), or
// the original's own file (one of `read`) that changed after it was copied.
// The error names the first thing missing.
Status holds_whole_item(const HeldEntry& original, int original_fd, int copy_dir, const std::string& copy_name,
                        const CopiedIdentities* read);

// Compares the folders open as `a` and `b`: the same names throughout, each
// of the same kind, files of the same length and modification time, links
// with the same text. The error names the first difference found, by its
// path below `a_path`.
Status same_tree(int a, const std::string& a_path, int b);

// Whether the entry `name` of `dir_fd` holds nothing but what `copy_name` of
// `copy_dir` holds: the same names, kinds and link texts, and files whose
// bytes are the start of the other's (a copy that broke off part-way). Such
// an entry can go without anything being lost.
bool holds_only_what(int dir_fd, const std::string& name, int copy_dir, const std::string& copy_name);

// Whether anything lies at `name` of the open folder `dir_fd` (see entry_exists).
bool entry_exists_at(int dir_fd, const std::string& name);

// Flushes the file system holding the open `fd` (see flush_file_system).
Status flush_file_system_at(int fd);

// Whether anything, even a dangling link, lies at `p`.
bool entry_exists(const std::filesystem::path& p);

// Creates `dir` and its missing parents; folders made here are private to
// this user (mode 0700). The error is the operating system's reason.
Status create_private_dirs(const std::filesystem::path& dir);

// Flushes the file system holding `p` to disk, so that a copy is durable
// before its original is removed. Fails when the file system reports that
// something written could not be stored: the copy must not be trusted then.
Status flush_file_system(const std::filesystem::path& p);

// The operating system's text for an error number.
std::string os_error_text(int error_number);

// Whether `inner` is `outer` or lies inside it, by whole components of the
// paths as given (normalise them first).
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The path without trailing separators ("/a/b/" -> "/a/b"; "/" stays).
std::filesystem::path without_trailing_separators(const std::filesystem::path& p);

}  // namespace quorvane::platform
