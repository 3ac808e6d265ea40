#include "vault/move.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "platform/files.h"
#include "vault/lock.h"
#include "vault/recovery.h"

namespace quorvane::vault {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInsert =
    "INSERT INTO vault_items (original_path, vault_path, name, size_bytes, moved_at, expires_at, category)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kRecorded = "SELECT 1 FROM vault_items WHERE vault_path = ?1";
constexpr const char* kUnrecord = "DELETE FROM vault_items WHERE id = ?1";

struct Placed {
  fs::path target;
  bool copied = false;
  std::int64_t id = 0;  // the record, written before the item moved
};

// Writes and takes back the record of one entry name.
struct Recorder {
  sqlite::Database& db;
  sqlite::Statement& insert;
  sqlite::Statement& remove;  // DELETE by id
  const VaultItem& item;      // everything but the id and the vault path

  Result<std::int64_t> record(const std::string& vault_path) {
    insert.reset();
    const auto size_value = static_cast<std::int64_t>(std::min<std::uint64_t>(item.size_bytes, INT64_MAX));
    Status bound = insert.bind_text(1, item.original_path);
    if (bound) bound = insert.bind_text(2, vault_path);
    if (bound) bound = insert.bind_text(3, item.name);
    if (bound) bound = insert.bind_i64(4, size_value);
    if (bound) bound = insert.bind_text(5, item.moved_at);
    if (bound) bound = insert.bind_text(6, item.expires_at);
    if (bound) bound = insert.bind_text(7, item.category);
    if (bound) bound = insert.run();
    if (!bound) return Err{bound.error()};
    return db.last_insert_id();
  }
  Status unrecord(std::int64_t id) {
    remove.reset();
    if (auto b = remove.bind_i64(1, id); !b) return b;
    return remove.run();
  }
};

// Copies the item to `target`, a fresh hidden name in the vault, across file
// systems. A link is made again as the same link; a folder keeps its links as
// links. A copy that fails is removed again.
Status copy_in(const fs::path& item, const fs::path& target) {
  struct stat st{};
  if (::lstat(item.c_str(), &st) != 0) return Err{"Failed to copy to vault: " + platform::os_error_text(errno)};
  if (S_ISLNK(st.st_mode)) {
    if (auto s = platform::copy_link(item, target); !s) return Err{"Failed to copy to vault: " + s.error()};
    return ok_status();
  }
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(target.c_str(), 0700) != 0) return Err{"mkdir failed: " + platform::os_error_text(errno)};
    if (auto s = platform::copy_dir_contents(item, target, platform::Links::Keep); !s) {
      (void)platform::remove_entry(target);
      return s;
    }
    platform::copy_mode_and_times(item, target);
    return ok_status();
  }
  bool created = false;
  if (auto s = platform::copy_file_exclusive(item, target, &created); !s) {
    if (created) (void)platform::remove_entry(target);
    return Err{"Failed to copy to vault: " + s.error()};
  }
  return ok_status();
}

// Puts the item at the first free entry name: "{time}_{name}", then
// "{time}-2_{name}", "{time}-3_{name}", ... A name is free when nothing lies
// there and no record (even one whose entry was removed by hand) holds it.
// The record is written before the item moves, and a hidden marker beside it
// says the move is under way until the entry is in place or the record is
// taken back: a program ending anywhere in between leaves the item in its
// place and a record that the next vault command removes, never an entry
// that no record knows of.
Result<Placed> place(const fs::path& item, const VaultPaths& paths, const std::string& time_text,
                     const std::string& name, sqlite::Statement& recorded, Recorder& recorder) {
  for (int k = 1; k <= 10000; ++k) {
    std::string entry = k == 1 ? time_text + "_" + name : time_text + "-" + platform::format_int(k) + "_" + name;
    fs::path target = paths.dir / entry;
    recorded.reset();
    if (auto b = recorded.bind_text(1, platform::path_text(target)); !b) {
      return Err{"Failed to insert vault record: " + b.error()};
    }
    sqlite::Step s = recorded.step();
    if (s == sqlite::Step::Error) return Err{"Failed to insert vault record: " + recorded.message()};
    if (s == sqlite::Step::Row || platform::entry_exists(target)) continue;

    // The record and its marker come into being together: the marker is made
    // before the record is committed, and a marker without a record means
    // nothing.
    if (auto b = recorder.db.exec("BEGIN IMMEDIATE"); !b) return Err{"Failed to insert vault record: " + b.error()};
    auto id = recorder.record(platform::path_text(target));
    if (!id) {
      (void)recorder.db.exec("ROLLBACK");
      return Err{"Failed to insert vault record: " + id.error()};
    }
    const std::string marker = moving_name(id.value());
    if (auto m = make_marker(paths, marker); !m) {
      (void)recorder.db.exec("ROLLBACK");
      return Err{"Failed to move into the vault: " + m.error()};
    }
    if (auto c = recorder.db.exec("COMMIT"); !c) {
      (void)recorder.db.exec("ROLLBACK");
      drop_marker(paths, marker);
      return Err{"Failed to insert vault record: " + c.error()};
    }
    std::string current_marker = marker;
    // Undoes the record; the marker stays when that fails, so that the next
    // command removes the record instead.
    auto take_back = [&](const std::string& failure) -> Status {
      if (auto d = recorder.unrecord(id.value()); !d) {
        return Err{failure + "; its record could not be removed again: " + d.error()};
      }
      drop_marker(paths, current_marker);
      return ok_status();
    };
    int rc = platform::rename_noreplace(item, target);
    if (rc == 0) {
      drop_marker(paths, marker);
      return Placed{target, false, id.value()};
    }
    if (rc != EXDEV) {
      const std::string failure = rc == EEXIST ? "Failed to move into the vault: " + entry + " is taken"
                                               : "Failed to move into the vault: " + platform::os_error_text(rc);
      if (auto t = take_back(failure); !t) return Err{t.error()};
      if (rc == EEXIST) continue;
      return Err{failure};
    }
    // Across file systems the copy is made under a hidden name and takes the
    // entry's name only when it is complete: the original stays untouched
    // until then.
    const std::string temp_name = incoming_name(id.value());
    const fs::path temp = paths.dir / temp_name;
    if (platform::entry_exists(temp)) (void)platform::remove_in(paths.dir, temp_name);
    if (auto c = copy_in(item, temp); !c) {
      if (platform::entry_exists(temp)) (void)platform::remove_in(paths.dir, temp_name);
      if (auto t = take_back(c.error()); !t) return Err{t.error()};
      return Err{c.error()};
    }
    // From here on the original is to go once the copy is in place: the
    // next command finishes that if this one ends first.
    if (auto m = rename_marker(paths, marker, leaving_name(id.value())); !m) {
      (void)platform::remove_in(paths.dir, temp_name);
      const std::string failure = "Failed to move into the vault: " + m.error();
      if (auto t = take_back(failure); !t) return Err{t.error()};
      return Err{failure};
    }
    current_marker = leaving_name(id.value());
    rc = platform::rename_noreplace(temp, target);
    if (rc != 0) {
      (void)platform::remove_in(paths.dir, temp_name);
      const std::string failure = "Failed to move into the vault: " + platform::os_error_text(rc);
      if (auto t = take_back(failure); !t) return Err{t.error()};
      if (rc == EEXIST) continue;
      return Err{failure};
    }
    return Placed{target, true, id.value()};
  }
  return Err{"Failed to move into the vault: every entry name for " + name + " in this second is taken"};
}

}  // namespace

Result<VaultItem> vault_move(const std::string& path, std::uint32_t retention_days, const std::string& category,
                             const MoveGuard& guard) {
  if (!platform::read_metadata(fs::path(path), true)) return Err{"Source path does not exist: " + path};
  auto paths_r = vault_paths();
  if (!paths_r) return Err{paths_r.error()};
  const VaultPaths& paths = paths_r.value();
  if (auto ok = check_movable(path, guard_folders(paths, guard)); !ok) return Err{ok.error()};

  const fs::path item = platform::without_trailing_separators(fs::path(path));
  const std::string name = platform::file_name_text(item);
  const std::uint64_t size = platform::path_size(item);
  const platform::TimePoint moved = platform::now();
  const std::string moved_at = time_stamp(moved);
  auto expires_at = expiry_stamp(moved, retention_days);
  if (!expires_at) return Err{expires_at.error()};
  const std::string time_text = platform::format_utc(moved, "%Y%m%d_%H%M%S");

  if (auto made = platform::create_private_dirs(paths.dir); !made) return Err{"Failed to create vault subdir: " + made.error()};
  auto vault = open_locked_vault(paths, guard);
  if (!vault) return Err{vault.error()};
  sqlite::Database& db = vault.value().db;
  // Everything the record needs is ready before the item is touched.
  auto insert = db.prepare(kInsert);
  if (!insert) return Err{"Failed to insert vault record: " + insert.error()};
  auto recorded = db.prepare(kRecorded);
  if (!recorded) return Err{"Failed to insert vault record: " + recorded.error()};
  auto unrecord = db.prepare(kUnrecord);
  if (!unrecord) return Err{"Failed to insert vault record: " + unrecord.error()};
  VaultItem answer{0, path, "", name, size, moved_at, expires_at.value(), category};
  Recorder recorder{db, insert.value(), unrecord.value(), answer};
  auto placed = place(item, paths, time_text, name, recorded.value(), recorder);
  if (!placed) return Err{placed.error()};
  const fs::path& target = placed.value().target;
  answer.id = placed.value().id;
  answer.vault_path = platform::path_text(target);

  if (placed.value().copied) {
    const std::string marker = leaving_name(answer.id);
    // The copy is complete and recorded; make it durable before the original goes.
    if (auto flushed = platform::flush_file_system(target); !flushed) {
      // The copy may not be whole on disk: the original is what stays sure,
      // and the copy goes again with its record, so that the vault does not
      // list as moved an item that stayed. Marked as a deletion first: the
      // next command finishes what this one cannot.
      drop_marker(paths, marker);
      const std::string removing = removing_name(answer.id);
      if (make_marker(paths, removing) && platform::remove_in(paths.dir, target.filename().native()) &&
          recorder.unrecord(answer.id)) {
        drop_marker(paths, removing);
      }
      return Err{"Failed to write the vault's copy to disk: " + flushed.error() + "; the original stays in place"};
    }
    struct stat st{};
    bool is_dir = ::lstat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    Status removed = platform::remove_copied_original(item, target);
    drop_marker(paths, marker);
    if (!removed) {
      return Err{std::string(is_dir ? "Failed to remove original dir: " : "Failed to remove original file: ") +
                 removed.error()};
    }
  }
  return answer;
}

}  // namespace quorvane::vault
