#pragma once
// Moving an item into the vault: the path guard, the time-stamped entry name,
// the rename (or, across file systems, the copy) and the record.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "vault/store.h"

namespace quorvane::vault {

// What the caller knows must never be moved as a whole: the folders a storage
// scan looks at. Their small-file group items carry the folder's own path, and
// a move of one must not take the whole Downloads folder. What lies below them
// (or below the home folder) is all a move may take.
struct MoveGuard {
  std::vector<std::filesystem::path> protected_folders;
};

// Everything the path guard compares against.
struct GuardFolders {
  std::optional<std::filesystem::path> home;
  std::filesystem::path data;   // the data folder
  std::filesystem::path vault;  // the vault folder
  std::vector<std::filesystem::path> protected_folders;
};

// Refuses, before anything is touched, a path that is not absolute or has no
// real last component, a file-system root, the home folder or a folder
// holding it, the data folder or the vault (the path itself, anything inside
// it or any folder holding it), a protected folder itself, and anything that
// lies neither below the home folder nor below a protected folder (the
// program may run with the rights to move /etc). Paths are compared as
// written and with links resolved.
Status check_movable(const std::string& path, const GuardFolders& folders);

// Moves the file or folder at `path` into the vault and records it, holding
// the vault's lock throughout. Nothing is
// moved before the record can be written, no entry is ever replaced, and
// across file systems the original goes only after its complete copy is
// recorded.
Result<VaultItem> vault_move(const std::string& path, std::uint32_t retention_days, const std::string& category,
                             const MoveGuard& guard);

}  // namespace quorvane::vault
