#include <cstdint>
#include "vault/maintenance.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "vault/lock.h"
#include "vault/recovery.h"
#include "vault/volume_modes.h"

namespace quorvane::vault {

namespace fs = std::filesystem;

namespace {

constexpr const char* kList =
    "SELECT id, original_path, vault_path, name, size_bytes, moved_at, expires_at, category\n"
    "FROM vault_items ORDER BY moved_at DESC";
constexpr const char* kRestoreSelect = "SELECT original_path, vault_path FROM vault_items WHERE id = ?1";
constexpr const char* kDeleteSelect = "SELECT vault_path, size_bytes FROM vault_items WHERE id = ?1";
constexpr const char* kDeleteOne = "DELETE FROM vault_items WHERE id = ?1";
constexpr const char* kExpired = "SELECT id, vault_path, size_bytes FROM vault_items WHERE expires_at < ?1";
constexpr const char* kAll = "SELECT id, vault_path, size_bytes FROM vault_items";
constexpr const char* kNoRow = "Query returned no rows";

// The database step of a command without a file: nothing to read, nothing made.
bool db_missing(const VaultPaths& paths) {
  struct stat st{};
  return ::stat(paths.db.c_str(), &st) != 0;
}

// Runs `del` (kDeleteOne, prepared) again for the record `id`.
Status delete_with(sqlite::Statement& del, std::int64_t id) {
  del.reset();
  if (auto b = del.bind_i64(1, id); !b) return b;
  return del.run();
}

Status delete_record(sqlite::Database& db, std::int64_t id) {
  auto del = db.prepare(kDeleteOne);
  if (!del) return Err{del.error()};
  return delete_with(del.value(), id);
}

// Deletes the records `ids` in the transaction the caller began, and ends it.
Status delete_records(sqlite::Database& db, const std::vector<std::int64_t>& ids) {
  auto del = db.prepare(kDeleteOne);
  Status result = del ? ok_status() : Status(Err{del.error()});
  for (std::int64_t id : ids) {
    if (!result) break;
    result = delete_with(del.value(), id);
  }
  if (result) result = db.exec("COMMIT");
  if (!result) (void)db.exec("ROLLBACK");
  return result;
}

// Prepares `sql`, binds `id` to ?1 and steps to the record's row. Every
// failure, and no row, is "Vault item not found: …".
Result<sqlite::Statement> find_record(sqlite::Database& db, const char* sql, std::int64_t id) {
  const std::string not_found = "Vault item not found: ";
  auto st = db.prepare(sql);
  if (!st) return Err{not_found + st.error()};
  sqlite::Statement q = std::move(st).value();
  if (auto b = q.bind_i64(1, id); !b) return Err{not_found + b.error()};
  sqlite::Step s = q.step();
  if (s == sqlite::Step::Error) return Err{not_found + q.message()};
  if (s == sqlite::Step::Done) return Err{not_found + kNoRow};
  return q;
}

struct Record {
  std::int64_t id = 0;
  std::string vault_path;
  std::optional<std::uint64_t> size;  // none when the stored size is not one
};

// The records `sql` selects as (id, vault_path, size_bytes), with `param`
// bound to ?1 when given; a record whose id or path has the wrong type is
// left out.
Result<std::vector<Record>> select_records(sqlite::Database& db, const char* sql,
                                           std::optional<std::string_view> param) {
  auto st = db.prepare(sql);
  if (!st) return Err{"Failed to prepare: " + st.error()};
  sqlite::Statement& q = st.value();
  if (param) {
    if (auto b = q.bind_text(1, *param); !b) return Err{"Failed to query: " + b.error()};
  }
  std::vector<Record> rows;
  sqlite::Step s = q.step();
  if (s == sqlite::Step::Error) return Err{"Failed to query: " + q.message()};
  for (; s == sqlite::Step::Row; s = q.step()) {
    auto id = q.column_i64(0);
    auto v = q.column_raw_text(1);
    if (id && v) rows.push_back(Record{*id, std::move(*v), q.column_u64(2)});
  }
  return rows;
}

// Removes the entries of the records `sql` selects (`param` bound to ?1 when
// given) and then, in one transaction, the records of those that are gone.
// `clear` removes one entry lying directly in the vault folder (its marker
// named, for its notes) and answers
// the bytes that removal freed (0 for an entry already gone), or the reason
// the entry stays, and so does its record. Answers the bytes freed; nothing
// when vault.db does not exist. When an entry stays, the answer is failure
// naming every entry that stays (the others are gone with their records):
// a purge that left something is never answered as done.
// Each entry is marked as being removed before it goes, so that when the
// records cannot be deleted after all, the next command deletes the records
// of what is gone instead of leaving records of nothing.
template <class Clear>
Result<std::uint64_t> clear_entries(const char* sql, std::optional<std::string_view> param, const char* failure,
                                    const MoveGuard& guard, Clear clear) {
  auto paths = vault_paths();
  if (!paths) return Err{paths.error()};
  if (db_missing(paths.value())) return std::uint64_t{0};
  auto vault = open_locked_vault(paths.value(), guard);
  if (!vault) return Err{vault.error()};
  sqlite::Database& db = vault.value().db;
  auto rows = select_records(db, sql, param);
  if (!rows) return Err{rows.error()};

  // The write lock first: when the records cannot change, no entry goes.
  if (auto b = db.exec("BEGIN IMMEDIATE"); !b) return Err{failure + b.error()};
  std::uint64_t total = 0;
  std::vector<std::int64_t> gone;
  std::vector<std::string> markers;
  std::vector<std::string> staying;  // "{vault_path} ({reason})"
  for (const Record& row : rows.value()) {
    const auto in_vault = recorded_entry(row.vault_path, paths.value().dir);
    if (!in_vault) {
      staying.push_back(row.vault_path + " (it does not lie in the vault folder)");
      continue;
    }
    const fs::path& entry = *in_vault;
    std::optional<std::string> marker;
    // A missing entry's record goes too: under the lock no move is between
    // its record and its rename, and one that ended there was settled on opening.
    if (platform::entry_exists(entry)) {
      // A missing entry needs no mark: its record is one of nothing already.
      if (auto m = make_marker(paths.value(), removing_name(row.id)); !m) {
        staying.push_back(row.vault_path + " (" + m.error() + ")");
        continue;
      }
      marker = removing_name(row.id);
    }
    auto counted = clear(entry, paths.value(), removing_name(row.id));
    if (!counted) {
      if (marker) drop_marker(paths.value(), *marker);
      staying.push_back(row.vault_path + " (" + counted.error() + ")");
      continue;
    }
    total = counted.value() > UINT64_MAX - total ? UINT64_MAX : total + counted.value();
    gone.push_back(row.id);
    if (marker) markers.push_back(*marker);
  }
  if (auto d = delete_records(db, gone); !d) return Err{failure + d.error()};
  for (const auto& m : markers) drop_marker(paths.value(), m);
  if (!staying.empty()) {
    std::string text = failure + platform::format_uint(staying.size()) + " of " +
                       platform::format_uint(rows.value().size()) +
                       " entries could not be removed and stay in the vault with their records; " +
                       platform::format_uint(gone.size()) + " removed, " + platform::format_uint(total) +
                       " bytes freed. Staying: ";
    for (size_t i = 0; i < staying.size(); ++i) text += (i == 0 ? "" : "; ") + staying[i];
    return Err{text};
  }
  return total;
}

// Removes one entry lying directly in the vault folder; answers the bytes on
// disk that frees (a file also named outside the entry frees nothing), 0
// when it is already gone. An entry holding a mount point is left whole:
// what is mounted there is another file system's, never the vault's to delete.
Result<std::uint64_t> remove_measured(const VaultPaths& paths, const fs::path& entry, const std::string& marker) {
  if (!platform::entry_exists(entry)) return std::uint64_t{0};
  platform::UniqueFd dir(platform::open_dir_at(AT_FDCWD, paths.dir.c_str(), false));
  if (dir.get() < 0) return Err{platform::os_error_text(errno)};
  const std::string name = entry.filename().native();
  if (auto mount = platform::mount_point_in(dir.get(), name, entry.native())) {
    return Err{platform::path_text(entry) + " holds the mounted file system " + platform::path_text(*mount) +
               "; unmount it first (nothing of the entry was deleted)"};
  }
  std::uint64_t freed = 0;
  if (auto removed = platform::remove_at(dir.get(), name, &freed, mode_note(paths, marker)); !removed) {
    return Err{removed.error()};
  }
  return freed;
}

}  // namespace

Result<std::vector<VaultItem>> vault_list(const MoveGuard& guard) {
  auto paths = vault_paths();
  if (!paths) return Err{paths.error()};
  std::vector<VaultItem> items;
  if (db_missing(paths.value())) return items;
  auto vault = open_locked_vault(paths.value(), guard);
  if (!vault) return Err{vault.error()};
  sqlite::Database& db = vault.value().db;
  auto st = db.prepare(kList);
  if (!st) return Err{"Failed to prepare query: " + st.error()};
  sqlite::Statement& q = st.value();
  sqlite::Step s = q.step();
  if (s == sqlite::Step::Error) return Err{"Failed to query vault: " + q.message()};
  for (; s == sqlite::Step::Row; s = q.step()) {
    auto id = q.column_i64(0);
    auto original = q.column_raw_text(1);
    auto vault_path = q.column_raw_text(2);
    auto name = q.column_raw_text(3);
    auto size = q.column_u64(4);
    auto moved = q.column_raw_text(5);
    auto expires = q.column_raw_text(6);
    auto category = q.column_raw_text(7);
    if (!id || !original || !vault_path || !name || !size || !moved || !expires || !category) continue;
    items.push_back(VaultItem{*id, *original, *vault_path, *name, *size, *moved, *expires, *category});
  }
  return items;
}

namespace {

// Across file systems: the entry is copied to a hidden name beside its place,
// flushed, and only then renamed into place, so that the place holds either
// nothing or the whole item. Markers in the vault folder say how far it got
// (see recover_vault). Everything at the place goes through `place`, its
// folder held since it was reached.
Status restore_by_copy(const VaultPaths& paths, sqlite::Database& db, std::int64_t id, int vault_fd,
                       const fs::path& entry, const platform::HeldEntry& place, const fs::path& original,
                       const std::string& occupied) {
  const int parent = place.parent.get();
  if (platform::entry_exists_at(parent, place.name)) return Err{occupied};
  const fs::path temp = restore_temp_path(original, id);
  const std::string temp_name = temp.filename().native();
  // What a try that ended half-way left under this name went when the vault
  // was opened; whatever lies there now is not this restore's to remove.
  if (platform::entry_exists_at(parent, temp_name)) {
    return Err{"Failed to restore: " + platform::path_text(temp) + " is in the way; nothing was changed"};
  }
  const std::string copying = restore_copying_name(id);
  const std::string placing = restore_placing_name(id);
  if (auto m = make_marker(paths, copying); !m) return Err{"Failed to restore: " + m.error()};
  // Every failure below leaves the entry and its record as they were.
  bool made_temp = false;
  bool marked_placing = false;
  auto give_up = [&](const std::string& text) -> Status {
    // "Placing" with no copy beside the place reads as "in place" to the next
    // command, which then removes the entry: the mark goes back to "copying"
    // before the copy goes.
    if (marked_placing && !rename_marker(paths, placing, copying)) {
      if (!make_marker(paths, copying)) return Err{text};  // the copy stays; the entry is whole
      drop_marker(paths, placing);
    }
    // A copy that cannot be removed now (a folder too deep for the handles
    // left, say) keeps its mark: the next command removes it.
    if (made_temp && platform::entry_exists_at(parent, temp_name) && !remove_restore_staging(parent, temp_name)) {
      return Err{text};
    }
    drop_marker(paths, copying);
    return Err{text};
  };
  auto source = platform::hold_at(vault_fd, entry.filename().native());
  if (!source) return give_up("Failed to restore: " + source.error());
  if (!source.value().exists()) return give_up("Failed to restore: " + platform::os_error_text(ENOENT));
  source.value().path = entry.native();
  // The staging folder is marked as the restore's before the copy goes in.
  auto staging = make_restore_staging(parent, temp_name);
  if (!staging) {
    made_temp = platform::entry_exists_at(parent, temp_name);
    return give_up("Failed to restore: " + platform::path_text(temp) + ": " + staging.error());
  }
  made_temp = true;
  const int staging_fd = staging.value().get();
  // A place that would not keep the item's permission bits (a volume that
  // shows bits of its own, or more of them on folders) would give the item
  // other access than it has: refused before anything is copied there.
  auto lost = modes_lost_at(staging_fd, kRestoreCopyName);
  if (!lost) return give_up("Failed to restore: " + platform::path_text(temp) + ": " + lost.error());
  if (!lost.value().empty()) {
    return give_up("Failed to restore: the volume of " + platform::path_text(original) +
                   " does not keep permissions (" + lost.value() +
                   "), so the item could not get back its own access; nothing was changed");
  }
  // Nor can a vault whose volume shows its entries' folders with other bits
  // than it keeps give the item back its own: the copy would take the bits
  // shown. Tried under the name of a move's incoming copy, which the next
  // command removes should this one end here.
  lost = modes_lost_at(vault_fd, incoming_name(id));
  if (!lost) return give_up("Failed to restore: " + lost.error());
  if (!lost.value().empty()) {
    return give_up("Failed to restore: the vault's volume does not keep permissions (" + lost.value() +
                   "), so the item could not get back its own access; nothing was changed");
  }
  Status copied = platform::copy_held(source.value(), staging_fd, kRestoreCopyName, platform::Links::Keep);
  // A copy that failed removed what it made.
  if (!copied) return give_up("Failed to restore: " + copied.error());
  if (auto flushed = platform::flush_file_system_at(parent); !flushed) {
    // The copy back may not be whole on disk: the vault keeps the item.
    return give_up("Failed to restore: the copy could not be written to disk (" + flushed.error() + ")");
  }
  if (auto m = rename_marker(paths, copying, placing); !m) return give_up("Failed to restore: " + m.error());
  marked_placing = true;
  int rc = platform::move_noreplace_at(staging_fd, kRestoreCopyName, parent, place.name, mode_note(paths, placing));
  if (rc == EEXIST) return give_up(occupied);
  if (rc != 0) return give_up("Failed to restore: " + platform::os_error_text(rc));
  // The place and the vault lie on different file systems, each writing to
  // disk in its own time: the item's new name must be stored before the
  // vault's copy goes, or a power cut could leave it only under the hidden
  // name.
  if (auto flushed = platform::flush_file_system_at(parent); !flushed) {
    drop_marker(paths, placing);
    return Err{"Restored by copying, but the restored item could not be written to disk (" + flushed.error() +
               "); the vault keeps its copy"};
  }
  // The item is in its place; the vault's copy and the record go. Removing
  // a copy may fail half-way, so the answer follows the record: it goes
  // before the copy does, and when it stays, the copy stays whole.
  // Only the mark is left in the staging folder.
  (void)remove_restore_staging(parent, temp_name);
  if (auto retired = retire_restored_entry(paths, db, id, entry); !retired) {
    // The vault keeps its copy and record: nothing is left to finish.
    drop_marker(paths, placing);
    return Err{retired.error()};
  }
  drop_marker(paths, placing);
  return ok_status();
}

}  // namespace

Status vault_restore(std::int64_t id, const MoveGuard& guard) {
  auto paths = vault_paths();
  if (!paths) return Err{paths.error()};
  auto vault = open_locked_vault(paths.value(), guard);
  if (!vault) return Err{vault.error()};
  sqlite::Database& db = vault.value().db;

  std::string original_text, vault_text;
  {
    auto row = find_record(db, kRestoreSelect, id);
    if (!row) return Err{row.error()};
    auto o = row.value().column_raw_text(0);
    auto v = row.value().column_raw_text(1);
    if (!o || !v) return Err{"Vault item not found: the record's paths are not text"};
    original_text = *o;
    vault_text = *v;
  }
  // "/a/folder/" names the folder, not an empty name inside it.
  const fs::path original = platform::without_trailing_separators(fs::path(original_text));
  const auto in_vault = recorded_entry(vault_text, paths.value().dir);
  if (!in_vault) return Err{"Refusing to restore " + vault_text + ": it does not lie in the vault folder"};
  const fs::path& entry = *in_vault;
  // The record may have been written by anyone: an item goes back only to a
  // place a move could have taken it from.
  const GuardFolders folders = guard_folders(paths.value(), guard);
  if (auto refusal = guard_refusal(original_text, folders)) {
    return Err{"Refusing to restore to " + original_text + ": " + refusal->reason + "; nothing was changed"};
  }
  if (!platform::entry_exists(entry)) return Err{"Vault file no longer exists"};

  // The place's folder is reached (and made where missing) folder by folder
  // from the place the guard accepted, without links, and held: the item
  // goes into that folder and nowhere else.
  auto place = hold_guarded(original_text, folders, platform::MissingFolders::Make);
  if (!place) return Err{"Failed to create parent dir: " + place.error()};
  platform::UniqueFd vault_fd(platform::open_dir_at(AT_FDCWD, paths.value().dir.c_str(), false));
  if (vault_fd.get() < 0) return Err{"Failed to restore: " + platform::os_error_text(errno)};
  const std::string occupied = "Failed to restore: something already exists at " + original_text;
  if (place.value().exists()) return Err{occupied};
  // Marked, so that a program ending between the rename and the record's
  // deletion does not leave a record of an entry that is back in its place.
  const std::string renaming = restore_renaming_name(id);
  if (auto m = make_marker(paths.value(), renaming); !m) return Err{"Failed to restore: " + m.error()};
  int rc = platform::move_noreplace_at(vault_fd.get(), entry.filename().native(), place.value().parent.get(),
                                       place.value().name, mode_note(paths.value(), renaming));
  if (rc == 0) {
    // When the record stays, the marker does too: the next command removes it.
    if (auto d = delete_record(db, id); !d) return Err{"Failed to remove vault record: " + d.error()};
    drop_marker(paths.value(), renaming);
    return ok_status();
  }
  drop_marker(paths.value(), renaming);
  if (rc == EEXIST) return Err{occupied};
  if (rc != EXDEV) return Err{"Failed to restore: " + platform::os_error_text(rc)};
  return restore_by_copy(paths.value(), db, id, vault_fd.get(), entry, place.value(), original, occupied);
}

Result<std::uint64_t> vault_delete_permanently(std::int64_t id, const MoveGuard& guard) {
  auto paths = vault_paths();
  if (!paths) return Err{paths.error()};
  auto vault = open_locked_vault(paths.value(), guard);
  if (!vault) return Err{vault.error()};
  sqlite::Database& db = vault.value().db;

  std::string vault_text;
  {
    auto row = find_record(db, kDeleteSelect, id);
    if (!row) return Err{row.error()};
    auto v = row.value().column_raw_text(0);
    auto n = row.value().column_u64(1);
    if (!v || !n) return Err{"Vault item not found: the record's values have the wrong types"};
    vault_text = *v;
  }
  const auto in_vault = recorded_entry(vault_text, paths.value().dir);
  if (!in_vault) return Err{"Refusing to delete " + vault_text + ": it does not lie in the vault folder"};
  const fs::path& entry = *in_vault;
  // The write lock first: when the record cannot go, neither does the entry.
  if (auto b = db.exec("BEGIN IMMEDIATE"); !b) return Err{"Failed to remove record: " + b.error()};
  // Marked before it goes: when the record then cannot be deleted after all,
  // the next command deletes it, rather than keep a record of nothing.
  const std::string marker = removing_name(id);
  // The answer is what this removal freed: nothing for an entry already gone.
  std::uint64_t freed = 0;
  if (platform::entry_exists(entry)) {
    Result<std::uint64_t> removed = std::uint64_t{0};
    if (auto m = make_marker(paths.value(), marker); !m) removed = Err{m.error()};
    if (removed) removed = remove_measured(paths.value(), entry, marker);
    if (!removed) {
      drop_marker(paths.value(), marker);
      (void)db.exec("ROLLBACK");
      return Err{"Failed to delete: " + removed.error()};
    }
    freed = removed.value();
  }
  if (auto d = delete_records(db, {id}); !d) return Err{"Failed to remove record: " + d.error()};
  drop_marker(paths.value(), marker);
  return freed;
}

Result<std::uint64_t> vault_purge(const MoveGuard& guard) {
  const std::string now_text = time_stamp(platform::now());
  return clear_entries(kExpired, now_text, "Failed to delete expired: ", guard,
                       [](const fs::path& entry, const VaultPaths& paths, const std::string& marker) {
                         return remove_measured(paths, entry, marker);
                       });
}

Result<std::uint64_t> vault_purge_all(const MoveGuard& guard) {
  return clear_entries(kAll, std::nullopt, "Failed to clear vault: ", guard,
                       [](const fs::path& entry, const VaultPaths& paths, const std::string& marker) {
                         return remove_measured(paths, entry, marker);
                       });
}

}  // namespace quorvane::vault
