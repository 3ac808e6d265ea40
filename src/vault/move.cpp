#include "vault/move.h"

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/reach.h"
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

// Whether the vault's volume keeps the permission bits it is given, tried on
// a file and a folder at `temp_name` (removed again). One that shows bits of
// its own (exFAT, FAT), adds bits to folders or ignores a change would have
// the restore give the item other access than it has: such a volume is
// refused for the copy.
Status keeps_permissions(int vault_fd, const std::string& temp_name) {
  auto lost = modes_lost_at(vault_fd, temp_name);
  if (!lost) return Err{"Failed to move into the vault: " + lost.error()};
  if (lost.value().empty()) return ok_status();
  return Err{"Failed to move into the vault: its volume does not keep permissions (" + lost.value() +
             "), so a restore could not give the item back its own access; nothing was moved"};
}

// Copies the held item to `temp_name`, a fresh hidden name in the vault,
// across file systems. A link is made again as the same link; a folder keeps
// its links as links. A copy that fails is removed again.
Status copy_in(const platform::HeldEntry& item, int vault_fd, const std::string& temp_name,
               platform::CopiedIdentities& read) {
  if (auto kept = keeps_permissions(vault_fd, temp_name); !kept) return kept;
  Status copied = platform::copy_held(item, vault_fd, temp_name, platform::Links::Keep, &read);
  if (copied || item.is_dir()) return copied;
  return Err{"Failed to copy to vault: " + copied.error()};
}

// The vault's entry name "{prefix}{name}", the name cut at a character's
// start so that the whole fits the longest name a folder entry may have. The
// record keeps the original path: a restore brings the full name back.
std::string fitted_entry_name(const std::string& prefix, const std::string& name) {
  constexpr size_t kLongestName = 255;
  if (prefix.size() + name.size() <= kLongestName) return prefix + name;
  size_t keep = kLongestName > prefix.size() ? kLongestName - prefix.size() : 0;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return prefix + name.substr(0, keep);
}

// Puts the item at the first free entry name: "{time}_{name}", then
// "{time}-2_{name}", "{time}-3_{name}", ... A name is free when nothing lies
// there and no record (even one whose entry was removed by hand) holds it.
// The record is written before the item moves, and a hidden marker beside it
// says the move is under way until the entry is in place or the record is
// taken back: a program ending anywhere in between leaves the item in its
// place and a record that the next vault command removes, never an entry
// that no record knows of.
Result<Placed> place(const platform::HeldEntry& item, int vault_fd, const VaultPaths& paths,
                     const std::string& time_text, const std::string& name, sqlite::Statement& recorded,
                     Recorder& recorder, platform::CopiedIdentities& read) {
  // A name something is mounted at is taken, and never looked at: a share
  // there that stopped answering would hold the move.
  const platform::MountsIn mounted(vault_fd);
  for (int k = 1; k <= 10000; ++k) {
    std::string entry = fitted_entry_name(k == 1 ? time_text + "_" : time_text + "-" + platform::format_int(k) + "_", name);
    fs::path target = paths.dir / entry;
    recorded.reset();
    if (auto b = recorded.bind_text(1, platform::path_text(target)); !b) {
      return Err{"Failed to insert vault record: " + b.error()};
    }
    sqlite::Step s = recorded.step();
    if (s == sqlite::Step::Error) return Err{"Failed to insert vault record: " + recorded.message()};
    if (s == sqlite::Step::Row || mounted.holds(entry) || platform::entry_exists(target)) continue;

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
    // A folder the user locked against themself (mode 0555) moves to another
    // parent only with write permission on it: given for the rename, and the
    // mode given back wherever the folder then is.
    int rc = platform::move_noreplace_at(item.parent.get(), item.name, vault_fd, entry, mode_note(paths, marker));
    if (rc == 0) {
      // The name was looked up once more by the rename: what it took must be
      // what was checked, or it goes back.
      if (!platform::still_is(vault_fd, entry, item.id)) {
        const std::string failure = "Refusing to move " + platform::path_text(item.path) +
                                    ": it changed after it was checked; nothing was moved";
        if (platform::rename_noreplace_at(vault_fd, entry.c_str(), item.parent.get(), item.name.c_str()) != 0) {
          // It stays in the vault under its record, where a restore finds it.
          drop_marker(paths, marker);
          return Err{"Refusing to move " + platform::path_text(item.path) +
                     ": it changed after it was checked; what lay there instead is in the vault under " + entry};
        }
        if (auto t = take_back(failure); !t) return Err{t.error()};
        return Err{failure};
      }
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
    if (platform::entry_exists(temp)) (void)platform::remove_at(vault_fd, temp_name);
    read.clear();
    if (auto c = copy_in(item, vault_fd, temp_name, read); !c) {
      if (platform::entry_exists(temp)) (void)platform::remove_at(vault_fd, temp_name);
      if (auto t = take_back(c.error()); !t) return Err{t.error()};
      return Err{c.error()};
    }
    // From here on the original is to go once the copy is in place: the
    // next command finishes that if this one ends first.
    if (auto m = rename_marker(paths, marker, leaving_name(id.value())); !m) {
      (void)platform::remove_at(vault_fd, temp_name);
      const std::string failure = "Failed to move into the vault: " + m.error();
      if (auto t = take_back(failure); !t) return Err{t.error()};
      return Err{failure};
    }
    current_marker = leaving_name(id.value());
    rc = platform::rename_noreplace_at(vault_fd, temp_name.c_str(), vault_fd, entry.c_str());
    if (rc != 0) {
      (void)platform::remove_at(vault_fd, temp_name);
      const std::string failure = "Failed to move into the vault: " + platform::os_error_text(rc);
      if (auto t = take_back(failure); !t) return Err{t.error()};
      if (rc == EEXIST) continue;
      return Err{failure};
    }
    return Placed{target, true, id.value()};
  }
  return Err{"Failed to move into the vault: every entry name for " + name + " in this second is taken"};
}


// What the move needs once the item is held under the vault's lock, owned
// here: on a share it may outlive the command that started it.
struct MoveWork {
  std::optional<LockedVault> vault;
  platform::HeldEntry source;
  platform::UniqueFd own;
  platform::UniqueFd vault_fd;
  VaultPaths paths;
  fs::path item;
  std::string path;
  std::string name;
  std::string time_text;
  VaultItem answer;
};

Result<VaultItem> finish_move(MoveWork& w) {
  const platform::HeldEntry& source = w.source;
  const VaultPaths& paths = w.paths;
  const std::string& name = w.name;
  platform::UniqueFd& own = w.own;
  platform::UniqueFd& vault_fd = w.vault_fd;
  const std::string& time_text = w.time_text;
  VaultItem& answer = w.answer;
  answer.size_bytes = platform::path_size(w.item);
  sqlite::Database& db = w.vault->db;
  // Everything the record needs is ready before the item is touched.
  auto insert = db.prepare(kInsert);
  if (!insert) return Err{"Failed to insert vault record: " + insert.error()};
  auto recorded = db.prepare(kRecorded);
  if (!recorded) return Err{"Failed to insert vault record: " + recorded.error()};
  auto unrecord = db.prepare(kUnrecord);
  if (!unrecord) return Err{"Failed to insert vault record: " + unrecord.error()};
  Recorder recorder{db, insert.value(), unrecord.value(), answer};
  platform::CopiedIdentities read;
  auto placed = place(source, vault_fd.get(), paths, time_text, name, recorded.value(), recorder, read);
  if (!placed) return Err{placed.error()};
  const fs::path& target = placed.value().target;
  const std::string entry = target.filename().native();
  answer.id = placed.value().id;
  answer.vault_path = platform::path_text(target);

  if (placed.value().copied) {
    const std::string marker = leaving_name(answer.id);
    // Drops the vault's copy with its record, marked as a deletion before
    // the move's own mark goes: the next command finishes what this one
    // cannot.
    auto drop_copy = [&] {
      const std::string removing = removing_name(answer.id);
      if (!make_marker(paths, removing)) return false;
      drop_marker(paths, marker);
      if (platform::remove_at(vault_fd.get(), entry) && recorder.unrecord(answer.id)) {
        drop_marker(paths, removing);
        return true;
      }
      return false;
    };
    // The copy is complete and recorded; make it durable before the original goes.
    if (auto flushed = platform::flush_file_system(target); !flushed) {
      // The copy may not be whole on disk: the original is what stays sure,
      // and the copy goes again with its record, so that the vault does not
      // list as moved an item that stayed.
      if (!drop_copy()) drop_marker(paths, marker);
      return Err{"Failed to write the vault's copy to disk: " + flushed.error() + "; the original stays in place"};
    }
    const std::string failed = source.is_dir() ? "Failed to remove original dir: " : "Failed to remove original file: ";
    Status removed = platform::remove_copied_held(source, vault_fd.get(), entry, &read, own.get());
    if (!removed) {
      // Never half here, half there: what went is put back from the copy,
      // and the vault's copy goes only once the item is whole in place and
      // holds everything the copy does. A file in place in another version
      // than the copy's (the user's newer one) keeps both: the user's newest
      // data in place, and in the vault the only copy of what it replaced.
      Status back = platform::put_back_held(vault_fd.get(), entry, source, own.get(), &read, put_back_note(paths, marker));
      platform::PlaceChanges changes;
      if (back) back = platform::holds_whole_item(source, own.get(), vault_fd.get(), entry, &read, &changes);
      const bool elsewhere = source.is_dir() && !platform::still_is(source.parent.get(), source.name, source.id);
      const std::string place = elsewhere ? "in the item's own folder, which was renamed or moved meanwhile" : "in its place";
      if (!back) {
        drop_marker(paths, marker);
        return Err{failed + removed.error() + "; not all that was removed could be put back (" + back.error() +
                   "), so the item is kept in the Recovery Vault, whole, and what is " + place + " stays there too"};
      }
      if (changes.changed) {
        drop_marker(paths, marker);
        return Err{failed + removed.error() + "; what was removed is back " + place + ", where " + *changes.changed +
                   ": the item stays there as it is now, and the Recovery Vault keeps its "
                   "copy of the item as it was before"};
      }
      if (!drop_copy()) {
        drop_marker(paths, marker);
        return Err{failed + removed.error() + "; what was removed is back " + place + ", and the vault's copy is "
                   "left to be removed by the next command"};
      }
      const std::string meanwhile = changes.added ? " (" + *changes.added + ")" : "";
      return Err{failed + removed.error() + "; what was removed is back " + place + ", so the item is whole there" +
                 meanwhile + " and nothing was moved"};
    }
    drop_marker(paths, marker);
  }
  return answer;
}

// A move of an item on a share, on a thread of its own. The command waits
// for it while it makes progress, a step at most kPlaceAnswerBound; then it
// answers that the move waits for the place. The work is not stopped (no
// call in a stalled file system can be cut short): it goes on when the
// share answers, step by marked step, exactly as a slow move would, and
// keeps the vault's lock (the database and the lock are its own) until it
// ends, so that nothing else touches the vault meanwhile. Should the process
// end first, what it leaves is what a kill leaves, and the vault's recovery
// settles it. The lock file says what it waits for, so that the next vault
// command, which waits its bounded time for the lock, can say why it cannot
// go on.
struct GuardedMove {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::optional<Result<VaultItem>> result;
  std::atomic<std::int64_t> progress{platform::progress_stamp()};
  std::shared_ptr<MoveWork> work;
};

Result<VaultItem> finish_guarded(std::shared_ptr<MoveWork> work) {
  auto g = std::make_shared<GuardedMove>();
  g->work = std::move(work);
  auto run = [g] {
    platform::set_thread_progress(&g->progress);
    Result<VaultItem> r = finish_move(*g->work);
    platform::set_thread_progress(nullptr);
    {
      // The database closes and the lock goes before the answer is taken;
      // never while the command writes into the lock file what it waits for.
      std::lock_guard lock(g->mutex);
      g->work->vault.reset();
      g->result.emplace(std::move(r));
      g->done = true;
    }
    g->ended.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();  // no thread to spare: moved here, as before
  }
  std::unique_lock lock(g->mutex);
  while (!g->done) {
    const auto last = std::chrono::steady_clock::time_point(std::chrono::milliseconds(g->progress.load()));
    const auto deadline = last + platform::kPlaceAnswerBound;
    if (std::chrono::steady_clock::now() >= deadline) break;
    g->ended.wait_until(lock, deadline);
  }
  if (g->done) return std::move(*g->result);
  const std::string& path = g->work->path;
  const std::string place = platform::path_text(fs::path(platform::silent_place(path)));
  g->work->vault->lock.note_waiting_for("the move of " + path + " waits for " + place);
  return Err{"The move of " + path + " waits for " + place + ", which " + std::string(platform::kDoesNotAnswer) +
             ": it goes on when that place answers, and the Recovery Vault is kept for it until then; what it "
             "did so far is marked, so nothing is lost if Quorvane ends first"};
}

}  // namespace

Result<VaultItem> vault_move(const std::string& shown_path, std::uint32_t retention_days, const std::string& category,
                             const MoveGuard& guard) {
  // The entry the page's text shows alone, by its real name: the record
  // keeps that name, so the restore brings the entry back as it was.
  auto named = platform::entry_named_by(shown_path);
  if (!named) return Err{named.error()};
  const std::string path = named.value().native();
  // A mount point is refused before anything looks at it: a mount that
  // stopped answering would hang the first look. Its folder is looked at
  // first, bounded, since the refusal reads it; the item itself once it is
  // known to be no mount point (it may be a link leading anywhere).
  const fs::path item_folder = platform::without_trailing_separators(fs::path(path)).parent_path();
  if (!item_folder.empty() && !platform::place_answers(item_folder.native())) {
    return Err{"Refusing to move " + path + ": " + platform::silent_place_text(item_folder.native())};
  }
  if (auto mounted = mount_refusal(path)) return Err{move_refusal_text(path, *mounted)};
  if (!platform::place_answers(path)) return Err{"Refusing to move " + path + ": " + platform::silent_place_text(path)};
  if (!platform::read_metadata(fs::path(path), true)) return Err{"Source path does not exist: " + path};
  auto paths_r = vault_paths();
  if (!paths_r) return Err{paths_r.error()};
  const VaultPaths& paths = paths_r.value();
  const GuardFolders folders = guard_folders(paths, guard);
  if (auto ok = check_movable(path, folders); !ok) return Err{ok.error()};

  const fs::path item = platform::without_trailing_separators(fs::path(path));
  const std::string name = platform::file_name_text(item);
  const platform::TimePoint moved = platform::now();
  const std::string moved_at = time_stamp(moved);
  auto expires_at = expiry_stamp(moved, retention_days);
  if (!expires_at) return Err{expires_at.error()};
  const std::string time_text = platform::format_utc(moved, "%Y%m%d_%H%M%S");

  if (auto made = platform::create_private_dirs(paths.dir); !made) return Err{"Failed to create vault subdir: " + made.error()};
  auto vault = open_locked_vault(paths, guard);
  if (!vault) return Err{vault.error()};
  // From here on the item is what these handles hold: its folder reached
  // without links from the place the guard accepted, and its identity.
  auto held = hold_guarded(path, folders);
  if (!held) return Err{"Refusing to move " + path + ": " + held.error()};
  if (!held.value().exists()) return Err{"Source path does not exist: " + path};
  const platform::HeldEntry& source = held.value();
  // Nothing of another file system goes into the vault: removing the entry
  // later would delete what is mounted there, and a copy would take it.
  if (auto mount = platform::mount_point_in(source.parent.get(), source.name, path)) {
    if (*mount == path) return Err{"Refusing to move " + path + ": it is a mounted file system; unmount it first"};
    return Err{"Refusing to move " + path + ": it holds the mounted file system " + platform::path_text(*mount) +
               "; unmount it first"};
  }
  // The item's own folder, held from here on: should its removal after a
  // copy stop half-way, what went is put back into this very folder,
  // wherever it is by then, never into whatever took its name.
  platform::UniqueFd own;
  if (source.is_dir()) {
    if (auto opened = platform::open_held_dir(source)) own = std::move(opened).value();
  }
  platform::UniqueFd vault_fd(platform::open_dir_at(AT_FDCWD, paths.dir.c_str(), false));
  if (vault_fd.get() < 0) return Err{"Failed to create vault subdir: " + platform::os_error_text(errno)};
  auto work = std::make_shared<MoveWork>(MoveWork{std::move(vault).value(), std::move(held).value(), std::move(own),
                                                  std::move(vault_fd), paths, item, path, name, time_text,
                                                  VaultItem{0, path, "", name, 0, moved_at, expires_at.value(), category}});
  // Sizing, copying and removing on a share may stall at any step: there
  // the work runs on a thread of its own and is waited for only while it
  // makes progress. On any other place it runs here, as it always did.
  if (!platform::on_place_that_may_stop_answering(work->source.parent.get())) return finish_move(*work);
  return finish_guarded(std::move(work));
}

}  // namespace quorvane::vault
