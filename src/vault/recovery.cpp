#include "vault/recovery.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "platform/reach.h"
#include "platform/text.h"
#include "platform/fd.h"
#include "platform/walk.h"
#include "platform/files.h"

namespace quorvane::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMoving = ".moving-";
constexpr std::string_view kIncoming = ".incoming-";
constexpr std::string_view kLeaving = ".leaving-";
constexpr std::string_view kRemoving = ".removing-";
constexpr std::string_view kRenaming = ".restore-renaming-";
constexpr std::string_view kCopying = ".restore-copying-";
constexpr std::string_view kPlacing = ".restore-placing-";
constexpr std::string_view kRestoreTemp = ".quorvane-restore-";

std::string with_id(std::string_view prefix, std::int64_t id) {
  return std::string(prefix) + platform::format_int(id);
}

std::optional<std::int64_t> id_after(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

constexpr std::string_view kRestored = ".restored-";

struct Row {
  std::string original_text;  // as recorded
  fs::path original;          // without trailing separators
  std::optional<fs::path> entry;  // none when the record names no entry of the vault
};

std::optional<Row> record_of(const VaultPaths& paths, sqlite::Database& db, std::int64_t id) {
  auto st = db.prepare("SELECT original_path, vault_path FROM vault_items WHERE id = ?1");
  if (!st) return std::nullopt;
  if (!st.value().bind_i64(1, id)) return std::nullopt;
  if (st.value().step() != sqlite::Step::Row) return std::nullopt;
  auto o = st.value().column_raw_text(0);
  auto v = st.value().column_raw_text(1);
  if (!o || !v) return std::nullopt;
  return Row{*o, platform::without_trailing_separators(fs::path(*o)), recorded_entry(*v, paths.dir)};
}

Status delete_record_of(sqlite::Database& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM vault_items WHERE id = ?1");
  if (!st) return Err{st.error()};
  if (auto b = st.value().bind_i64(1, id); !b) return b;
  return st.value().run();
}

bool delete_record(sqlite::Database& db, std::int64_t id) { return static_cast<bool>(delete_record_of(db, id)); }

// Removes the record's entry; true when nothing of it is left. A record that
// does not name an entry directly in the vault is left alone, as every
// command leaves it.
// The folders it opens for their owner are noted in `marker` (see mode_note).
bool remove_recorded_entry(const VaultPaths& paths, const Row& row, const std::string& marker) {
  if (!row.entry) return false;
  if (!platform::entry_exists(*row.entry)) return true;
  platform::UniqueFd vault_fd(platform::open_dir_at(AT_FDCWD, paths.dir.c_str(), false));
  if (vault_fd.get() < 0) return false;
  return static_cast<bool>(
      platform::remove_at(vault_fd.get(), row.entry->filename().native(), nullptr, mode_note(paths, marker)));
}

// True when nothing of a restore's is left at `p`, the staging folder a
// restore made beside the item's place: reached as the restore reached it,
// through the folders the guard accepts and no link. Whatever lies there
// without the restore's mark is not the vault's, and stays.
bool remove_beside(const GuardFolders& folders, const fs::path& p) {
  auto held = hold_guarded(p.native(), folders);
  // A place that does not answer keeps what lies there until it does.
  if (!held) return platform::place_answers(p.native()) && !platform::entry_exists(p);
  if (!held.value().exists()) return true;
  if (!is_restore_staging(held.value().parent.get(), held.value().name, true)) return true;
  return static_cast<bool>(remove_restore_staging(held.value().parent.get(), held.value().name));
}

// The vault folder, open.
platform::UniqueFd open_vault_dir(const VaultPaths& paths) {
  return platform::UniqueFd(platform::open_dir_at(AT_FDCWD, paths.dir.c_str(), false));
}

// Whether the vault may act at the record's former place: the place the
// move's guard would take an item from. A record naming any other place was
// not written by a move of this program, and nothing there is touched.
bool may_act_at(const GuardFolders& folders, const Row& row) {
  return !guard_refusal(row.original_text, folders);
}

// The text of the marker `marker` (its notes); "" when it cannot be read.
std::string marker_text(const VaultPaths& paths, const std::string& marker) {
  platform::UniqueFd fd(::open((paths.dir / marker).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  std::string text;
  if (fd.get() < 0) return text;
  char buf[4096];
  for (ssize_t n; text.size() < (1u << 20) && (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// The folders and modes the marker `marker` noted (see mode_note).
platform::ModesToGive noted_modes(const VaultPaths& paths, const std::string& marker) {
  platform::ModesToGive modes;
  const std::string text = marker_text(paths, marker);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a note cut short by the kill
    unsigned long long dev = 0, ino = 0;
    unsigned mode = 0;
    const std::string line = text.substr(at, end - at);
    if (std::sscanf(line.c_str(), "mode %llu %llu %o", &dev, &ino, &mode) == 3) {
      modes[platform::FileIdentity{static_cast<dev_t>(dev), static_cast<ino_t>(ino)}] = static_cast<mode_t>(mode & 07777);
    }
    at = end + 1;
  }
  return modes;
}

// Gives the folders that a step killed half-way had opened for their owner
// (as its marker `marker` noted) their modes back, wherever they are now:
// in the record's vault entry, or at its place.
void give_noted_modes_back(const VaultPaths& paths, const GuardFolders& folders, const std::optional<Row>& row,
                           const std::string& marker) {
  const platform::ModesToGive modes = noted_modes(paths, marker);
  if (modes.empty() || !row) return;
  if (row->entry && platform::entry_exists(*row->entry)) {
    platform::UniqueFd vault_fd = open_vault_dir(paths);
    if (vault_fd.get() >= 0) platform::give_modes_back(vault_fd.get(), row->entry->filename().native(), modes);
  }
  if (!may_act_at(folders, *row)) return;
  if (auto held = hold_guarded(row->original_text, folders); held && held.value().exists()) {
    platform::give_modes_back(held.value().parent.get(), held.value().name, modes);
  }
}

// Removes the original of the recorded copy `row` as the move would have
// done; when that stops half-way, puts back what went from the copy and
// drops the copy with its record, so that the item is whole in one place.
// What a put-back killed half-way (noted in `marker`) left beside the item
// goes first: whatever else happens to the item then, none of it stays.
void finish_leaving(const VaultPaths& paths, sqlite::Database& db, const GuardFolders& folders, std::int64_t id,
                    const Row& row, const std::string& marker) {
  auto held = hold_guarded(row.original_text, folders);
  if (!held) return;
  const std::vector<platform::PutBackFolder> put_backs = noted_put_backs(paths, marker);
  if (!held.value().exists()) {
    platform::remove_put_back_leftovers(held.value(), -1, put_backs);
    return;
  }
  platform::UniqueFd vault_fd = open_vault_dir(paths);
  if (vault_fd.get() < 0) return;
  const std::string entry = row.entry->filename().native();
  platform::UniqueFd own;
  if (held.value().is_dir()) {
    auto opened = platform::open_held_dir(held.value());
    if (!opened) return;
    own = std::move(opened).value();
  }
  platform::remove_put_back_leftovers(held.value(), own.get(), put_backs);
  if (platform::remove_copied_held(held.value(), vault_fd.get(), entry, nullptr, own.get())) return;
  // The copy stays recorded unless the item is whole in place again, exactly
  // as copied. When it changed after the move began (a file edited or
  // added), both stay: no command is there to say which copy went, so the
  // vault keeps listing its own.
  if (!platform::put_back_held(vault_fd.get(), entry, held.value(), own.get(), nullptr, put_back_note(paths, marker))) {
    return;
  }
  platform::PlaceChanges changes;
  if (!platform::holds_whole_item(held.value(), own.get(), vault_fd.get(), entry, nullptr, &changes)) return;
  if (changes.changed || changes.added) return;
  const std::string removing = removing_name(id);
  if (!make_marker(paths, removing)) return;
  if (platform::remove_at(vault_fd.get(), entry) && delete_record(db, id)) drop_marker(paths, removing);
}

// Whether the record `id` names an entry of the vault that is not there.
bool entry_missing(const std::optional<Row>& row) {
  return row && row->entry && !platform::entry_exists(*row->entry);
}

void settle(const VaultPaths& paths, sqlite::Database& db, const GuardFolders& folders, const std::string& name) {
  if (auto id = id_after(name, kMoving)) {
    // A locked folder opened for the rename gets its mode back, wherever
    // the rename left it.
    auto row = record_of(paths, db, *id);
    give_noted_modes_back(paths, folders, row, name);
    // The entry never took its place, so the item is still in its own: the
    // record of the move goes, with any copy of it begun across volumes.
    if (entry_missing(row)) {
      const std::string temp = incoming_name(*id);
      if (platform::entry_exists(paths.dir / temp) && !platform::remove_in(paths.dir, temp)) return;
      if (!delete_record(db, *id)) return;
    }
    drop_marker(paths, name);
    return;
  }
  if (auto id = id_after(name, kLeaving)) {
    auto row = record_of(paths, db, *id);
    if (entry_missing(row)) {
      // The complete copy never took its entry name: as for a move under way.
      const std::string temp = incoming_name(*id);
      if (platform::entry_exists(paths.dir / temp) && !platform::remove_in(paths.dir, temp)) return;
      if (!delete_record(db, *id)) return;
    } else if (row && row->entry && !platform::entry_exists(paths.dir / removing_name(*id)) &&
               may_act_at(folders, *row) && platform::flush_file_system(*row->entry)) {
      // The recorded copy is in place: what of the original it holds
      // unchanged goes, as the move would have done. At a place the guard
      // refuses, the item stays, and the vault keeps its copy and record.
      // (A copy already marked for deletion was put back: it only goes.)
      finish_leaving(paths, db, folders, *id, *row, name);
    }
    drop_marker(paths, name);
    return;
  }
  if (auto id = id_after(name, kIncoming)) {
    // The copy never took its entry name, so the original was never touched:
    // the copy goes, and so does a record of the entry it never became.
    if (!platform::remove_in(paths.dir, name)) return;
    if (entry_missing(record_of(paths, db, *id))) (void)delete_record(db, *id);
    return;
  }
  if (auto id = id_after(name, kRemoving)) {
    // A deletion for good was asked for: finish it. An entry that cannot be
    // removed keeps its record, as after a failed deletion.
    if (auto row = record_of(paths, db, *id)) {
      const bool removed = remove_recorded_entry(paths, *row, name);
      if (removed && !delete_record(db, *id)) return;  // tried again next time
      // What stays keeps the modes the deletion found.
      if (!removed) give_noted_modes_back(paths, folders, row, name);
    }
    drop_marker(paths, name);
    return;
  }
  if (auto id = id_after(name, kRenaming)) {
    auto row = record_of(paths, db, *id);
    give_noted_modes_back(paths, folders, row, name);
    if (entry_missing(row) && platform::place_answers(row->original.native()) && platform::entry_exists(row->original)) {
      // The rename happened; only the record was left.
      if (!delete_record(db, *id)) return;
    }
    drop_marker(paths, name);
    return;
  }
  if (auto id = id_after(name, kCopying)) {
    // The copy beside the place may be partial; the entry is whole. Until the
    // copy is gone the mark stays: the restore itself never removes what lies
    // under that name.
    if (auto row = record_of(paths, db, *id);
        row && may_act_at(folders, *row) && !remove_beside(folders, restore_temp_path(row->original, *id))) {
      return;
    }
    drop_marker(paths, name);
    return;
  }
  if (auto id = id_after(name, kPlacing)) {
    give_noted_modes_back(paths, folders, record_of(paths, db, *id), name);
    if (auto row = record_of(paths, db, *id); row && may_act_at(folders, *row)) {
      const fs::path temp = restore_temp_path(row->original, *id);
      auto temp_held = hold_guarded(temp.native(), folders);
      auto placed = hold_guarded(row->original_text, folders);
      // Judged only through the folders the restore itself reached.
      if (!temp_held || !placed) return;
      const platform::HeldEntry& staging = temp_held.value();
      const bool ours = staging.exists() && is_restore_staging(staging.parent.get(), staging.name, true);
      bool copy_staged = false;
      if (ours) {
        auto staged = platform::open_held_dir(staging);
        copy_staged = !staged || platform::entry_exists_at(staged.value().get(), kRestoreCopyName);
      }
      if (copy_staged) {
        // Not yet in place: the entry is still the item. Marked as a copy
        // again before the copy goes, as the restore does when it gives up:
        // a copy gone from the staging folder under this mark is one that
        // took its place, and then the vault's entry goes.
        const std::string copying = restore_copying_name(*id);
        if (!rename_marker(paths, name, copying)) return;
        if (remove_beside(folders, temp)) drop_marker(paths, copying);
        return;
      } else if (placed.value().exists() && row->entry) {
        // In place: the vault's copy and the record go, once the item is
        // stored in its place. The staging folder goes first, while the
        // record still says where it is.
        if (!platform::flush_file_system(row->original)) return;
        if (!remove_beside(folders, temp)) return;
        if (!retire_restored_entry(paths, db, *id, *row->entry)) return;
      } else if (ours && !remove_beside(folders, temp)) {
        // What a removal of the staging folder that stopped half-way left.
        return;
      }
    }
    drop_marker(paths, name);
    return;
  }
  if (auto id = id_after(name, kRestored)) {
    // The vault's copy of an item that is back in its place, set aside: a
    // record still naming its entry goes first, then the copy. The name is
    // its own mark: it stays until the copy is gone.
    if (entry_missing(record_of(paths, db, *id)) && !delete_record(db, *id)) return;
    (void)platform::remove_in(paths.dir, name);
  }
}

// A restore's staging folder beside the item's place that outlived its
// restore (one whose removal failed, or whose mark went): under the vault's
// lock no restore is under way, so a staging folder holding the restore's
// mark is a leftover, and it goes, so that trying again is not refused, once
// it is sure not to hold the only copy (the vault's entry is there, or the
// folder holds nothing but its mark). Anything else by that name stays: it
// is the user's.
void remove_restore_leftovers(const VaultPaths& paths, sqlite::Database& db, const GuardFolders& folders) {
  auto st = db.prepare("SELECT id, original_path, vault_path FROM vault_items");
  if (!st) return;
  struct Leftover {
    std::int64_t id;
    std::string original;
    std::string vault_path;
  };
  std::vector<Leftover> rows;
  while (st.value().step() == sqlite::Step::Row) {
    auto id = st.value().column_i64(0);
    auto o = st.value().column_raw_text(1);
    auto v = st.value().column_raw_text(2);
    if (id && o && v) rows.push_back(Leftover{*id, *o, *v});
  }
  for (const auto& row : rows) {
    // A restore still marked is settled by its marks.
    if (platform::entry_exists(paths.dir / restore_copying_name(row.id)) ||
        platform::entry_exists(paths.dir / restore_placing_name(row.id))) {
      continue;
    }
    const auto entry = recorded_entry(row.vault_path, paths.dir);
    if (!entry || guard_refusal(row.original, folders)) continue;
    const fs::path temp = restore_temp_path(platform::without_trailing_separators(fs::path(row.original)), row.id);
    auto held = hold_guarded(temp.native(), folders);
    if (!held || !held.value().exists()) continue;
    const int parent = held.value().parent.get();
    if (!is_restore_staging(parent, held.value().name, false)) continue;
    auto staged = platform::open_held_dir(held.value());
    if (!staged) continue;
    if (platform::entry_exists(*entry) || !platform::entry_exists_at(staged.value().get(), kRestoreCopyName)) {
      (void)remove_restore_staging(parent, held.value().name);
    }
  }
}

}  // namespace

std::string moving_name(std::int64_t id) { return with_id(kMoving, id); }
std::string incoming_name(std::int64_t id) { return with_id(kIncoming, id); }
std::string leaving_name(std::int64_t id) { return with_id(kLeaving, id); }
std::string removing_name(std::int64_t id) { return with_id(kRemoving, id); }
std::string restore_renaming_name(std::int64_t id) { return with_id(kRenaming, id); }
std::string restore_copying_name(std::int64_t id) { return with_id(kCopying, id); }
std::string restore_placing_name(std::int64_t id) { return with_id(kPlacing, id); }

fs::path restore_temp_path(const fs::path& original, std::int64_t id) {
  fs::path parent = platform::without_trailing_separators(original).parent_path();
  return parent / with_id(kRestoreTemp, id);
}

Result<platform::UniqueFd> make_restore_staging(int dir_fd, const std::string& name) {
  if (::mkdirat(dir_fd, name.c_str(), 0700) != 0) return Err{platform::os_error_text(errno)};
  platform::UniqueFd fd(platform::open_dir_at(dir_fd, name.c_str(), false));
  if (fd.get() < 0) return Err{platform::os_error_text(errno)};
  // The mark comes first: a folder of this name without it is not ours.
  platform::UniqueFd mark(::openat(fd.get(), kRestoreMarkName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (mark.get() < 0) return Err{platform::os_error_text(errno)};
  return fd;
}

Status remove_restore_staging(int dir_fd, const std::string& name) {
  platform::UniqueFd fd(platform::open_dir_at(dir_fd, name.c_str(), false));
  if (fd.get() < 0) return Err{platform::os_error_text(errno)};
  if (platform::entry_exists_at(fd.get(), kRestoreCopyName)) {
    if (auto s = platform::remove_at(fd.get(), kRestoreCopyName); !s) return s;
  }
  if (::unlinkat(fd.get(), kRestoreMarkName, 0) != 0 && errno != ENOENT) return Err{platform::os_error_text(errno)};
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return Err{platform::os_error_text(errno)};
  return ok_status();
}

bool is_restore_staging(int dir_fd, const std::string& name, bool empty_counts) {
  platform::UniqueFd fd(platform::open_dir_at(dir_fd, name.c_str(), false));
  if (fd.get() < 0) return false;
  struct stat st{};
  if (::fstatat(fd.get(), kRestoreMarkName, &st, AT_SYMLINK_NOFOLLOW) == 0) return S_ISREG(st.st_mode);
  if (!empty_counts) return false;
  platform::DirListing listing;
  int err = 0;
  return platform::read_dir_listing(fd.get(), listing, &err) && listing.size() == 0;
}

Status make_marker(const VaultPaths& paths, const std::string& name) {
  fs::path p = paths.dir / name;
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err{platform::os_error_text(errno)};
  ::close(fd);
  return ok_status();
}

platform::ModeNote mode_note(const VaultPaths& paths, const std::string& marker) {
  return [p = paths.dir / marker](const platform::FileIdentity& id, mode_t mode) {
    platform::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (fd.get() < 0) return false;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "mode %llu %llu %o\n", static_cast<unsigned long long>(id.dev),
                                static_cast<unsigned long long>(id.ino), static_cast<unsigned>(mode & 07777));
    return n > 0 && ::write(fd.get(), line, static_cast<size_t>(n)) == n;
  };
}

platform::PutBackNote put_back_note(const VaultPaths& paths, const std::string& marker) {
  return [p = paths.dir / marker](const platform::PutBackFolder& folder) {
    platform::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (fd.get() < 0) return false;
    std::string line = "putback " + folder.name;
    if (folder.id) {
      line += " " + std::to_string(static_cast<unsigned long long>(folder.id->dev)) + " " +
              std::to_string(static_cast<unsigned long long>(folder.id->ino));
    }
    line += "\n";
    return ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
  };
}

std::vector<platform::PutBackFolder> noted_put_backs(const VaultPaths& paths, const std::string& marker) {
  std::vector<platform::PutBackFolder> out;
  const std::string text = marker_text(paths, marker);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a note cut short by the kill
    std::istringstream line(text.substr(at, end - at));
    at = end + 1;
    std::string word, name;
    if (!(line >> word >> name) || word != "putback") continue;
    unsigned long long dev = 0, ino = 0;
    platform::PutBackFolder folder{name, std::nullopt};
    if (line >> dev >> ino) folder.id = platform::FileIdentity{static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
    out.push_back(std::move(folder));
  }
  return out;
}

void drop_marker(const VaultPaths& paths, const std::string& name) {
  (void)::unlink((paths.dir / name).c_str());
}

Status rename_marker(const VaultPaths& paths, const std::string& from, const std::string& to) {
  if (::rename((paths.dir / from).c_str(), (paths.dir / to).c_str()) != 0) return Err{platform::os_error_text(errno)};
  return ok_status();
}

Status retire_restored_entry(const VaultPaths& paths, sqlite::Database& db, std::int64_t id, const fs::path& entry) {
  const std::string aside = with_id(kRestored, id);
  const fs::path aside_path = paths.dir / aside;
  // Without the entry, an earlier try has set it aside already.
  if (platform::entry_exists(entry)) {
    // What such a try left under that name is a copy of this same item.
    if (platform::entry_exists(aside_path) && !platform::remove_in(paths.dir, aside)) {
      return Err{"Restored by copying, but failed to remove the vault's copy: " + platform::path_text(aside_path) +
                 " is in the way"};
    }
    if (int rc = platform::rename_noreplace(entry, aside_path); rc != 0) {
      return Err{"Restored by copying, but failed to remove the vault's copy: " + platform::os_error_text(rc)};
    }
  }
  if (auto d = delete_record_of(db, id); !d) {
    // The record stays, so the copy takes its entry name back, whole. When
    // even that fails, the record names nothing and the set-aside copy tells
    // the next command to finish.
    if (platform::entry_exists(aside_path)) (void)platform::rename_noreplace(aside_path, entry);
    return Err{"Failed to remove vault record: " + d.error()};
  }
  // Only the copy is left; the next command removes what cannot go now.
  (void)platform::remove_in(paths.dir, aside);
  return ok_status();
}

void recover_vault(const VaultPaths& paths, sqlite::Database& db, const MoveGuard& guard) {
  std::vector<std::string> hidden;
  if (DIR* d = ::opendir(paths.dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n.size() > 1 && n.front() == '.' && n != "..") hidden.emplace_back(n);
    }
    ::closedir(d);
  }
  const GuardFolders folders = guard_folders(paths, guard);
  for (const auto& name : hidden) settle(paths, db, folders, name);
  remove_restore_leftovers(paths, db, folders);
}

Result<LockedVault> open_locked_vault(const VaultPaths& paths, const MoveGuard& guard) {
  auto lock = lock_vault(paths);
  if (!lock) return Err{lock.error()};
  auto db = open_vault_db(paths);
  if (!db) return Err{db.error()};
  recover_vault(paths, db.value(), guard);
  return LockedVault{std::move(lock).value(), std::move(db).value()};
}

}  // namespace quorvane::vault
