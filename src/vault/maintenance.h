#pragma once
// The vault's entries after the move: listing, restoring, deleting for good
// and purging. A record goes only when its entry is really gone, and only
// entries lying directly in the vault folder are ever removed.
#include <cstdint>
#include <vector>

#include "platform/result.h"
#include "vault/store.h"

namespace quorvane::vault {

// Every recorded entry, newest move first; empty when vault.db does not exist.
Result<std::vector<VaultItem>> vault_list();

// Puts the entry back where it came from, by a rename or, across file
// systems, by a complete copy before the vault's entry goes. Never replaces
// what now lies at the former place.
Status vault_restore(std::int64_t id);

// Removes one entry and its record; answers the recorded size.
Result<std::uint64_t> vault_delete_permanently(std::int64_t id);

// Removes the entries whose expiry has passed; answers the bytes they held,
// measured now. An entry that cannot be removed keeps its record and counts
// nothing.
Result<std::uint64_t> vault_purge();

// Empties the vault; answers the recorded sizes of the entries that are gone.
Result<std::uint64_t> vault_purge_all();

}  // namespace quorvane::vault
