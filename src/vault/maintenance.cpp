#include "vault/maintenance.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/walk.h"
#include "vault/files.h"

namespace quorvane::vault {

namespace fs = std::filesystem;

namespace {

constexpr const char* kList =
    "SELECT id, original_path, vault_path, name, size_bytes, moved_at, expires_at, category\n"
    "FROM vault_items ORDER BY moved_at DESC";
constexpr const char* kRestoreSelect = "SELECT original_path, vault_path FROM vault_items WHERE id = ?1";
constexpr const char* kDeleteSelect = "SELECT vault_path, size_bytes FROM vault_items WHERE id = ?1";
constexpr const char* kDeleteOne = "DELETE FROM vault_items WHERE id = ?1";
constexpr const char* kExpired = "SELECT id, vault_path FROM vault_items WHERE expires_at < ?1";
constexpr const char* kAll = "SELECT id, vault_path, size_bytes FROM vault_items";
constexpr const char* kNoRow = "Query returned no rows";

// The database step of a command without a file: nothing to read, nothing made.
bool db_missing(const VaultPaths& paths) {
  struct stat st{};
  return ::stat(paths.db.c_str(), &st) != 0;
}

// Deletes the records `ids` in one transaction.
Status delete_ids(const Db& db, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return ok_status();
  if (auto b = db.exec("BEGIN IMMEDIATE"); !b) return b;
  auto del = Stmt::prepare(db, kDeleteOne);
  Status result = del ? ok_status() : Status(Err{del.error()});
  for (std::int64_t id : ids) {
    if (!result) break;
    Stmt& st = del.value();
    st.reset();
    result = st.bind(1, id);
    if (result && st.step() != Step::Done) result = Err{st.message()};
  }
  if (result) result = db.exec("COMMIT");
  if (!result) (void)db.exec("ROLLBACK");
  return result;
}

}  // namespace

Result<std::vector<VaultItem>> vault_list() {
  auto paths = vault_paths();
  if (!paths) return Err{paths.error()};
  std::vector<VaultItem> items;
  if (db_missing(paths.value())) return items;
  auto db = open_vault_db(paths.value());
  if (!db) return Err{db.error()};
  auto st = Stmt::prepare(db.value(), kList);
  if (!st) return Err{"Failed to prepare query: " + st.error()};
  Stmt& q = st.value();
  Step s = q.step();
  if (s == Step::Error) return Err{"Failed to query vault: " + q.message()};
  for (; s == Step::Row; s = q.step()) {
    auto id = q.integer(0);
    auto original = q.text(1);
    auto vault_path = q.text(2);
    auto name = q.text(3);
    auto size = q.unsigned_integer(4);
    auto moved = q.text(5);
    auto expires = q.text(6);
    auto category = q.text(7);
    if (!id || !original || !vault_path || !name || !size || !moved || !expires || !category) continue;
    items.push_back(VaultItem{*id, *original, *vault_path, *name, *size, *moved, *expires, *category});
  }
  return items;
}

Status vault_restore(std::int64_t id) {
  auto paths = vault_paths();
  if (!paths) return Err{paths.error()};
  auto db = open_vault_db(paths.value());
  if (!db) return Err{db.error()};

  std::string original_text, vault_text;
  {
    auto st = Stmt::prepare(db.value(), kRestoreSelect);
    if (!st) return Err{"Vault item not found: " + st.error()};
    Stmt& q = st.value();
    if (auto b = q.bind(1, id); !b) return Err{"Vault item not found: " + b.error()};
    Step s = q.step();
    if (s == Step::Error) return Err{"Vault item not found: " + q.message()};
    if (s == Step::Done) return Err{std::string("Vault item not found: ") + kNoRow};
    auto o = q.text(0);
    auto v = q.text(1);
    if (!o || !v) return Err{"Vault item not found: the record's paths are not text"};
    original_text = *o;
    vault_text = *v;
  }
  // "/a/folder/" names the folder, not an empty name inside it.
  const fs::path original = without_trailing_separators(fs::path(original_text));
  const fs::path entry(vault_text);
  if (!lies_directly_in(entry, paths.value().dir)) {
    return Err{"Refusing to restore " + vault_text + ": it does not lie in the vault folder"};
  }
  if (!entry_exists(entry)) return Err{"Vault file no longer exists"};

  if (fs::path parent = original.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Err{"Failed to create parent dir: " + ec.message()};
  }
  const std::string occupied = "Failed to restore: something already exists at " + original_text;
  int rc = rename_noreplace(entry, original);
  if (rc == EEXIST) return Err{occupied};
  if (rc == EXDEV) {
    // Another file system: copy back in full, then let the vault's entry go.
    struct stat st{};
    if (::lstat(entry.c_str(), &st) != 0) return Err{"Failed to restore: " + os_error_text(errno)};
    Status copied = ok_status();
    if (S_ISLNK(st.st_mode)) {
      copied = copy_link(entry, original);
      if (!copied && entry_exists(original)) return Err{occupied};
    } else if (S_ISDIR(st.st_mode)) {
      if (::mkdir(original.c_str(), 0700) != 0) {
        int err = errno;
        if (err == EEXIST) return Err{occupied};
        return Err{"Failed to restore: " + os_error_text(err)};
      }
      copied = copy_dir_contents(entry, original, Links::Keep);
      if (copied) copy_mode_and_times(entry, original);
      else (void)remove_entry(original);
    } else {
      bool created = false;
      copied = copy_file_exclusive(entry, original, &created);
      if (!copied) {
        if (created) (void)remove_entry(original);
        else if (entry_exists(original)) return Err{occupied};
      }
    }
    if (!copied) return Err{"Failed to restore: " + copied.error()};
    flush_file_system(original);
    if (auto removed = remove_entry(entry); !removed) {
      return Err{"Restored by copying, but failed to remove the vault's copy: " + removed.error()};
    }
  } else if (rc != 0) {
    return Err{"Failed to restore: " + os_error_text(rc)};
  }

  auto del = Stmt::prepare(db.value(), kDeleteOne);
  if (!del) return Err{"Failed to remove vault record: " + del.error()};
  Stmt& d = del.value();
  Status done = d.bind(1, id);
  if (done && d.step() != Step::Done) done = Err{d.message()};
  if (!done) return Err{"Failed to remove vault record: " + done.error()};
  return ok_status();
}

Result<std::uint64_t> vault_delete_permanently(std::int64_t id) {
  auto paths = vault_paths();
  if (!paths) return Err{paths.error()};
  auto db = open_vault_db(paths.value());
  if (!db) return Err{db.error()};

  std::string vault_text;
  std::uint64_t size = 0;
  {
    auto st = Stmt::prepare(db.value(), kDeleteSelect);
    if (!st) return Err{"Vault item not found: " + st.error()};
    Stmt& q = st.value();
    if (auto b = q.bind(1, id); !b) return Err{"Vault item not found: " + b.error()};
    Step s = q.step();
    if (s == Step::Error) return Err{"Vault item not found: " + q.message()};
    if (s == Step::Done) return Err{std::string("Vault item not found: ") + kNoRow};
    auto v = q.text(0);
    auto n = q.unsigned_integer(1);
    if (!v || !n) return Err{"Vault item not found: the record's values have the wrong types"};
    vault_text = *v;
    size = *n;
  }
  const fs::path entry(vault_text);
  if (!lies_directly_in(entry, paths.value().dir)) {
    return Err{"Refusing to delete " + vault_text + ": it does not lie in the vault folder"};
  }
  if (entry_exists(entry)) {
    if (auto removed = remove_entry(entry); !removed) return Err{"Failed to delete: " + removed.error()};
  }
  auto del = Stmt::prepare(db.value(), kDeleteOne);
  if (!del) return Err{"Failed to remove record: " + del.error()};
  Stmt& d = del.value();
  Status done = d.bind(1, id);
  if (done && d.step() != Step::Done) done = Err{d.message()};
  if (!done) return Err{"Failed to remove record: " + done.error()};
  return size;
}

Result<std::uint64_t> vault_purge() {
  auto paths = vault_paths();
  if (!paths) return Err{paths.error()};
  if (db_missing(paths.value())) return std::uint64_t{0};
  auto db = open_vault_db(paths.value());
  if (!db) return Err{db.error()};
  const std::string now_text = time_stamp(platform::now());

  struct Row {
    std::int64_t id;
    std::string vault_path;
  };
  std::vector<Row> rows;
  {
    auto st = Stmt::prepare(db.value(), kExpired);
    if (!st) return Err{"Failed to prepare: " + st.error()};
    Stmt& q = st.value();
    if (auto b = q.bind(1, now_text); !b) return Err{"Failed to query: " + b.error()};
    Step s = q.step();
    if (s == Step::Error) return Err{"Failed to query: " + q.message()};
    for (; s == Step::Row; s = q.step()) {
      auto id = q.integer(0);
      auto v = q.text(1);
      if (id && v) rows.push_back(Row{*id, *v});
    }
  }

  std::uint64_t total = 0;
  std::vector<std::int64_t> gone;
  for (const Row& row : rows) {
    fs::path entry(row.vault_path);
    if (!lies_directly_in(entry, paths.value().dir)) continue;
    if (!entry_exists(entry)) {
      gone.push_back(row.id);
      continue;
    }
    std::uint64_t size = path_size(entry);
    if (remove_entry(entry)) {
      total += size;
      gone.push_back(row.id);
    }
  }
  if (auto d = delete_ids(db.value(), gone); !d) return Err{"Failed to delete expired: " + d.error()};
  return total;
}

Result<std::uint64_t> vault_purge_all() {
  auto paths = vault_paths();
  if (!paths) return Err{paths.error()};
  if (db_missing(paths.value())) return std::uint64_t{0};
  auto db = open_vault_db(paths.value());
  if (!db) return Err{db.error()};

  struct Row {
    std::int64_t id;
    std::string vault_path;
    std::uint64_t size;
  };
  std::vector<Row> rows;
  {
    auto st = Stmt::prepare(db.value(), kAll);
    if (!st) return Err{"Failed to prepare: " + st.error()};
    Stmt& q = st.value();
    Step s = q.step();
    if (s == Step::Error) return Err{"Failed to query: " + q.message()};
    for (; s == Step::Row; s = q.step()) {
      auto id = q.integer(0);
      auto v = q.text(1);
      auto n = q.unsigned_integer(2);
      if (id && v && n) rows.push_back(Row{*id, *v, *n});
    }
  }

  std::uint64_t total = 0;
  std::vector<std::int64_t> gone;
  for (const Row& row : rows) {
    fs::path entry(row.vault_path);
    if (!lies_directly_in(entry, paths.value().dir)) continue;
    if (entry_exists(entry) && !remove_entry(entry)) continue;
    total += row.size;
    gone.push_back(row.id);
  }
  if (auto d = delete_ids(db.value(), gone); !d) return Err{"Failed to clear vault: " + d.error()};
  return total;
}

}  // namespace quorvane::vault
