#pragma once
// The path guard: which places outside the vault the vault may ever act on.
// A move takes an item only from such a place, a restore puts one back only
// there, and settling interrupted work removes nothing anywhere else, since
// the records and markers that name those places may have been written by
// anyone who can write to the data folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"

namespace quorvane::vault {

struct VaultPaths;

// What the caller knows must never be moved as a whole: the folders a storage
// scan looks at. Their small-file group items carry the folder's own path, and
// a move of one must not take the whole Downloads folder. What lies below them
// (or below the home folder) is all a move may take, and all a restore may
// put back.
struct MoveGuard {
  std::vector<std::filesystem::path> protected_folders;
};

// Everything the path guard compares against.
struct GuardFolders {
  std::optional<std::filesystem::path> home;
  std::filesystem::path data;   // the data folder
  std::filesystem::path vault;  // the vault folder
  std::vector<std::filesystem::path> protected_folders;
  // Those of the folders above that did not answer when they were gathered
  // (a share that stopped): compared as written only, never resolved or
  // looked at, since every look would wait on it. What answers is not on
  // their file system, so it cannot be one of them by another name.
  std::vector<std::filesystem::path> silent;
};

// The home folder of now, the vault's folders and the caller's protected
// ones, each looked at once (side by side, within one bound) to know which
// answer.
GuardFolders guard_folders(const VaultPaths& paths, const MoveGuard& guard);

// Why the guard refuses `path`, or none when the vault may act there.
struct Refusal {
  std::string reason;
  std::string advice;  // for a move; may be empty
};

// Refuses a path that holds a NUL character, is not absolute or has no real
// last component, a file-system root, the home folder or a folder holding
// it, the data folder or the vault (the path itself, anything inside it or
// any folder holding it), a protected folder itself, and anything that lies
// neither below the home folder nor below a protected folder (the program
// may run with the rights to move /etc). Paths are compared as written and
// with links resolved. A path that does not answer within the bound is
// refused with the text that names its silent place, before anything waits
// on it.
std::optional<Refusal> guard_refusal(const std::string& path, const GuardFolders& folders);

// The guard's refusal of a mount point, from the mount table alone: nothing
// at the path is looked at, so a mount that stopped answering cannot hang
// the command. A whole file system mounted there is "the root of a file
// system"; a folder of one (a bind mount) "a mounted file system".
std::optional<Refusal> mount_refusal(const std::string& path);

// Reaches the entry at `path` (which the guard accepted) folder by folder
// from the folder the guard accepted it below (the deepest of the protected
// folders holding it, else the home folder) without following any link, and
// checks what it then holds against the guard: not a mount point, not the
// home, data, vault or a protected folder itself. The vault acts only through
// what this answers, so that a folder swapped for a link on the way after
// the check cannot send it anywhere else. With `missing` Make, missing
// folders on the way are made (for a restore).
Result<platform::HeldEntry> hold_guarded(const std::string& path, const GuardFolders& folders,
                                         platform::MissingFolders missing = platform::MissingFolders::Refuse);

// The refusal as a move answers it: "Refusing to move {path}: {reason}",
// and "; {advice}" when it has advice.
std::string move_refusal_text(const std::string& path, const Refusal& refusal);
Status check_movable(const std::string& path, const GuardFolders& folders);

}  // namespace quorvane::vault
