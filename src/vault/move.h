#pragma once
// Moving an item into the vault: the path guard, the time-stamped entry name,
// the rename (or, across file systems, the copy) and the record.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.h"
#include "vault/guard.h"
#include "vault/store.h"

namespace quorvane::vault {

// Moves the file or folder at `path` into the vault and records it, holding
// the vault's lock throughout. Nothing is moved before the record can be
// written, no entry is ever replaced, and across file systems the original
// goes only after its complete copy is recorded. After the guard's check the
// item is held (see hold_guarded): the rename, the copy and the removal of
// the original act through those handles, so a folder on the way swapped for
// a link meanwhile changes nothing outside. A removal of the original that
// stops half-way puts back what went from the copy and drops the copy: the
// item stays whole where it was.
Result<VaultItem> vault_move(const std::string& path, std::uint32_t retention_days, const std::string& category,
                             const MoveGuard& guard);

}  // namespace quorvane::vault
