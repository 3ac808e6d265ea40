#pragma once
// The persistent half of the recovery vault: where vault.db and the vault
// folder live, the table of entries, the record the commands answer, and the
// time stamps written into it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/sqlite.h"
#include "platform/time.h"
#include "vault/guard.h"

namespace quorvane::vault {

namespace sqlite = platform::sqlite;

struct VaultItem {
  std::int64_t id = 0;
  std::string original_path;
  std::string vault_path;
  std::string name;
  std::uint64_t size_bytes = 0;
  std::string moved_at;
  std::string expires_at;
  std::string category;
};

void to_json(Json& j, const VaultItem& v);

inline constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS vault_items ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "original_path TEXT NOT NULL,"
    "vault_path TEXT NOT NULL,"
    "name TEXT NOT NULL,"
    "size_bytes INTEGER NOT NULL,"
    "moved_at TEXT NOT NULL,"
    "expires_at TEXT NOT NULL,"
    "category TEXT NOT NULL"
    ")";

struct VaultPaths {
  std::filesystem::path data;  // the data folder ".quorvane"
  std::filesystem::path db;    // vault.db in it
  std::filesystem::path dir;   // the vault folder in it
};

// Computed afresh on every call. Fails only when the data folder cannot be
// used: the refusals of the /tmp fallback, or a home folder whose path is not
// valid text (its entries could not be found again by their recorded paths),
// or the vault folder or the database file is refused (the file's refusal,
// like every failure to open it, begins "Failed to open DB: ").
Result<VaultPaths> vault_paths();

// Opens vault.db for a command ("Failed to open DB: {}").
Result<sqlite::Database> open_vault_db(const VaultPaths& paths);

// Creates the vault folder and the table when missing, and settles what an
// interrupted command left in the vault folder. `guard` names the folders
// besides the home folder that the settling may act in (see recover_vault);
// without it, only the home folder.
Status init_vault(const MoveGuard& guard = MoveGuard{});

// The time text of a vault record.
std::string time_stamp(platform::TimePoint t);

// `moved` plus `days` whole days as time-stamp text: the same time of day and
// fraction. Refused when the date would pass the year 9999, beyond which text
// order would no longer be time order.
Result<std::string> expiry_stamp(platform::TimePoint moved, std::uint32_t days);

// The entry a record's `vault_path` names when it lies directly in the vault
// folder `dir` and is not a hidden name: `dir` joined with its single name,
// the only form in which delete, purge, restore and the settling ever touch
// it. The folder holding it and `dir` are compared with their links
// resolved, so that a home folder spelled another way than when the entry
// was recorded (through a link to it) finds its entries; the record's own
// path, and whatever links it reaches through, is never used.
std::optional<std::filesystem::path> recorded_entry(const std::string& vault_path, const std::filesystem::path& dir);

}  // namespace quorvane::vault
