#pragma once
// The vault's entries after the move: listing, restoring, deleting for good
// and purging. A record goes only when its entry is really gone, and only
// entries lying directly in the vault folder are ever removed.
//
// Each command first settles what an interrupted one left behind (see
// recover_vault); `guard` names the folders besides the home folder where
// that, and a restore, may act. Without it, only the home folder.
#include <cstdint>
#include <vector>

#include "platform/result.h"
#include "vault/guard.h"
#include "vault/store.h"

namespace quorvane::vault {

// Every recorded entry, newest move first; empty when vault.db does not exist.
Result<std::vector<VaultItem>> vault_list(const MoveGuard& guard = MoveGuard{});

// Puts the entry back where it came from, by a rename or, across file
// systems, by a complete copy before the vault's entry goes. Never replaces
// what now lies at the former place, and refuses a former place the move's
// guard would not take an item from. Answers success exactly when the item
// is back and its record gone; on failure the vault's copy is whole.
Status vault_restore(std::int64_t id, const MoveGuard& guard = MoveGuard{});

// Removes one entry and its record; answers the bytes that freed, measured
// as it went (0 when the entry was already gone).
Result<std::uint64_t> vault_delete_permanently(std::int64_t id, const MoveGuard& guard = MoveGuard{});

// Removes the entries whose expiry has passed; answers the bytes they held,
// measured now. An entry that cannot be removed keeps its record, and the
// answer is then failure naming every entry that stays.
Result<std::uint64_t> vault_purge(const MoveGuard& guard = MoveGuard{});

// Empties the vault; answers the bytes removed now (an entry already gone
// frees nothing). When an entry cannot be removed, it and its record stay
// and the answer is failure naming every entry that stays.
Result<std::uint64_t> vault_purge_all(const MoveGuard& guard = MoveGuard{});

}  // namespace quorvane::vault
