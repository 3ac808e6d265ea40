#pragma once
// File-system routines the vault and the project archive share: sizes,
// copies that never overwrite, renames that never replace, and removal.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace quorvane::platform {

// Sum of the lengths of every file below `folder` (links below it are not
// followed and add nothing; unreadable entries add nothing). A file gives its
// own length, a missing path 0.
std::uint64_t dir_size(const std::filesystem::path& folder);

// The bytes of one item: `dir_size` of a folder (a link to one included),
// otherwise the length of the path's target, or 0 when unreadable.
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
// outside `name` can be reached. The error is the operating system's reason.
Status remove_at(int dir_fd, const std::string& name);

// Removes the entry `name` lying directly in the folder `dir` (see remove_at).
// Refuses a name that is not one entry's ("", ".", "..", or holding '/').
Status remove_in(const std::filesystem::path& dir, const std::string& name);

// Removes `original` after it was copied to `copy`, taking only what the copy
// holds unchanged: a file or link that appeared or changed since it was
// copied stays, with every folder above it, and the first reason is answered.
Status remove_copied_original(const std::filesystem::path& original, const std::filesystem::path& copy);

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
