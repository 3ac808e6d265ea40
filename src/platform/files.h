#pragma once
// File-system routines the vault and the project archive share: sizes,
// renames that never replace, flushing, and the path helpers; with them the
// routines that act through held handles (hold.h), copy (copy.h), remove and
// put back (removal.h) and compare trees (tree_compare.h).
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/copy.h"
#include "platform/fd.h"
#include "platform/hold.h"
#include "platform/removal.h"
#include "platform/result.h"
#include "platform/tree_compare.h"

namespace quorvane::platform {

// Sum of the lengths of every file below `folder` (links below it are not
// followed and add nothing; unreadable entries add nothing). A file gives its
// own length, a missing path 0.
std::uint64_t dir_size(const std::filesystem::path& folder);

// The bytes of one item, as moving it takes them: `dir_size` of a folder,
// the link's own length for a link (never what it points to), otherwise the
// file's length, or 0 when unreadable.
std::uint64_t path_size(const std::filesystem::path& p);

// Renames without ever replacing what exists at `to`. Returns 0 or the errno
// (EEXIST when `to` is taken, EXDEV across file systems).
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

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
