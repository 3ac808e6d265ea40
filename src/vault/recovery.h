#pragma once
// What a command killed half-way leaves behind, and how the next command
// (under the vault's lock, so nothing is in flight) finishes or undoes it.
//
// Work in progress is marked by hidden names in the vault folder, each with
// the id of the record it concerns (entry names begin with a digit, so they
// never clash):
//   .moving-{id}           a move is under way: until the entry is in place,
//                          the item is still whole in its place
//   .incoming-{id}         a move's copy across file systems, before it takes
//                          its entry name
//   .leaving-{id}          that copy is complete: once it has its entry name,
//                          the original is to go (its notes name the folder
//                          a put-back of the original makes, see
//                          put_back_note)
//   .removing-{id}         the entry is being deleted for good
//   .restore-renaming-{id} a restore by rename is under way
//   .restore-copying-{id}  a restore is copying the entry beside its place
//   .restore-placing-{id}  that copy is complete and is being put in place
//   .restored-{id}         the vault's copy of an item that is back in its
//                          place, set aside to be removed
// and beside a restored item's place by the folder ".quorvane-restore-{id}",
// which holds the copy being made (see restore_temp_path).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/hold.h"
#include "platform/removal.h"
#include "platform/sqlite.h"
#include "vault/guard.h"
#include "vault/lock.h"
#include "vault/store.h"

namespace quorvane::vault {

std::string moving_name(std::int64_t id);
std::string incoming_name(std::int64_t id);
std::string leaving_name(std::int64_t id);
std::string removing_name(std::int64_t id);
std::string restore_renaming_name(std::int64_t id);
std::string restore_copying_name(std::int64_t id);
std::string restore_placing_name(std::int64_t id);

// Where a restore across file systems copies the entry before it puts it at
// `original`: a hidden folder beside it, the same name for every try of that
// record. The restore makes it holding its mark (kRestoreMarkName) before
// anything else, and copies the entry into it as kRestoreCopyName: only a
// folder holding that mark (or nothing at all) is a restore's, and a user's
// own folder of that name is never touched.
std::filesystem::path restore_temp_path(const std::filesystem::path& original, std::int64_t id);
inline constexpr const char* kRestoreMarkName = ".quorvane-restore-run";
inline constexpr const char* kRestoreCopyName = "item";

// Makes the staging folder `name` of `dir_fd` with its mark, and opens it.
Result<platform::UniqueFd> make_restore_staging(int dir_fd, const std::string& name);

// Removes the restore's staging folder `name` of `dir_fd`: the copy in it
// first, its mark last, so that a removal that stops half-way leaves a folder
// still known as the restore's.
Status remove_restore_staging(int dir_fd, const std::string& name);

// Whether the entry `name` of `dir_fd` is a restore's staging folder: a
// folder (not a link) holding its mark, or, with `empty_counts` (while the
// vault's own marker says that restore was under way), nothing at all: the
// restore ended between making the folder and marking it.
bool is_restore_staging(int dir_fd, const std::string& name, bool empty_counts);

// Makes the empty marker `name` in the vault folder.
Status make_marker(const VaultPaths& paths, const std::string& name);
// Best effort: a marker left behind is only looked at again.
void drop_marker(const VaultPaths& paths, const std::string& name);
Status rename_marker(const VaultPaths& paths, const std::string& from, const std::string& to);

// Notes in the marker `marker` the mode of each folder a step opens for its
// owner, before it is opened: when the step is killed, the next command
// gives the modes back by these notes. A note that cannot be written keeps
// the folder locked (and the step then fails).
platform::ModeNote mode_note(const VaultPaths& paths, const std::string& marker);

// Notes in the marker `marker` each folder a put-back makes beside the
// item's entries (see platform::PutBackNote), and reads those notes back:
// the next command removes what a put-back killed half-way left by them.
platform::PutBackNote put_back_note(const VaultPaths& paths, const std::string& marker);
std::vector<platform::PutBackFolder> noted_put_backs(const VaultPaths& paths, const std::string& marker);

// After a restore has put the item back in its place (and stored it there):
// sets the vault's copy `entry` aside under a hidden name, deletes the
// record `id`, and removes the copy, or leaves it to the next command when
// it cannot go now. Fails only while the record stays, and then the copy is
// whole under its entry name, so that the answer and the record agree.
Status retire_restored_entry(const VaultPaths& paths, sqlite::Database& db, std::int64_t id,
                             const std::filesystem::path& entry);

// Finishes or undoes whatever the hidden names in the vault folder say was
// under way. Best effort: what cannot be settled now is tried again by the
// next command. Call only while holding the vault's lock. Outside the vault
// it acts only where the move's guard would (the home folder and `guard`'s
// folders): the records and markers may have been written by anyone, and a
// record naming another place keeps its entry, while that place is left
// alone.
void recover_vault(const VaultPaths& paths, sqlite::Database& db, const MoveGuard& guard);

// vault.db opened under the vault's lock, with what an interrupted command
// left behind settled (see recover_vault). The database is closed before the
// lock goes.
struct LockedVault {
  VaultLock lock;
  sqlite::Database db;
};
Result<LockedVault> open_locked_vault(const VaultPaths& paths, const MoveGuard& guard);

}  // namespace quorvane::vault
