#pragma once
// Removing entries through held handles, and putting back what a removal of
// a copied original took when it stopped half-way.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/copy.h"
#include "platform/hold.h"
#include "platform/result.h"

namespace quorvane::platform {

// Removes the entry `name` of the folder open as `dir_fd`, and everything in
// it when it is a folder. Every step goes through the handle of the folder
// holding it and names a single entry: no link is ever followed, so nothing
// outside `name` can be reached, and no other mount is entered (a mount
// point below fails the removal, and what is mounted there stays). The
// user's own folders that they locked against themself (mode 0555) are
// opened up for the owner first, as a careful `rm` does. The error is the
// operating system's reason. `freed`, when given, is increased by the bytes
// on disk that went: folders, and files whose last name went (a file also
// named elsewhere frees nothing; a sparse file frees what it allocated).
// When the removal fails, the folders it opened get their modes back;
// `note`, when given, is told each one's mode before it is opened.
Status remove_at(int dir_fd, const std::string& name, std::uint64_t* freed = nullptr, const ModeNote& note = {});

// The first mount point at or below the folder `name` of `dir_fd` (whose
// path is `path`), by its path; none when the folder keeps to the mount of
// `dir_fd` throughout (or is no folder). Found in the mount table, without
// touching the entry or anything mounted; only without a table is the
// folder walked.
std::optional<std::string> mount_point_in(int dir_fd, const std::string& name, const std::string& path);

// Removes the entry `name` lying directly in the folder `dir` (see remove_at).
// Refuses a name that is not one entry's ("", ".", "..", or holding '/').
Status remove_in(const std::filesystem::path& dir, const std::string& name);

// Removes the held entry after it was copied to `copy_name` of `copy_dir`,
// taking only what the copy holds unchanged (a file or link that appeared or
// changed since it was copied stays, with every folder above it, and the
// first reason is answered) and, when `read` is given, only what the copy
// read itself; a file whose last name goes leaves `read` (its number may go
// to a file made later). The entry must still be the one held; nothing
// outside it is ever reached. A folder is emptied through `original_fd`, its
// own handle opened when it was held (opened here when -1), so that a
// put-back can fill the very same folder.
Status remove_copied_held(const HeldEntry& original, int copy_dir, const std::string& copy_name,
                          CopiedIdentities* read = nullptr, int original_fd = -1);

// The folder of its own a put-back copies each entry back into before it
// moves it to its name (named ".quorvane-putback-" and random digits, in the
// item's own folder or the one holding it). `id` is the folder's identity,
// once it is made.
struct PutBackFolder {
  std::string name;
  std::optional<FileIdentity> id;
};

// Told by a put-back, before it makes such a folder (`id` empty) and once it
// has made it: the step's own record of what it wrote, so that one a kill
// leaves behind is known by that record, never by its name. Answers whether
// the note is kept; without it the folder is not made (or goes again), and
// the entry is not put back.
using PutBackNote = std::function<bool(const PutBackFolder&)>;

// Removes what put-backs cut short left, as `noted` records it: in the
// folder holding the original and in the item's own (`original_fd`,
// wherever it is, or the folder at its name), a folder of a noted name that
// is the noted folder goes with what it holds; one noted before it was made
// goes only when it holds nothing. Anything else of such a name (a file the
// user saved under it, say) is not the put-back's, and stays.
void remove_put_back_leftovers(const HeldEntry& original, int original_fd, const std::vector<PutBackFolder>& noted);

// After a removal of a copied original stopped half-way: copies back from
// the copy `copy_name` of `copy_dir` every entry the held original lacks
// (what stayed, changed or not, is kept as it is). A folder is filled
// through `original_fd`, the folder's own handle held since before the
// removal, wherever the folder is now: never by its name, which may have
// gone to something else. An original that is gone is copied back whole
// under its name while that name is free; when something else holds it the
// put-back fails. With `read` (what the copy read), a folder of the item
// renamed within its folder while something else took its name is found by
// its identity and filled where it now is. Each entry copied back is made
// whole in a folder of the put-back's own first, which `note` is told of
// (see PutBackNote). Check the result with
// holds_whole_item.
Status put_back_held(int copy_dir, const std::string& copy_name, const HeldEntry& original, int original_fd = -1,
                     const CopiedIdentities* read = nullptr, const PutBackNote& note = {});

// What a check of the item in place found that is not as the copy has it,
// though nothing of the copy is missing: the first file there in another
// version than the copy's (the user's newer one, or another file), and the
// first entry the copy lacks (made meanwhile) or folder of the item found
// under another name.
struct PlaceChanges {
  std::optional<std::string> changed;
  std::optional<std::string> added;
};

// Whether the item is whole in place after a put-back: in its own folder
// (`original_fd`, wherever it is now) or at its name, every entry of the
// copy `copy_name` of `copy_dir` is there, of the same kind; links with the
// same text; files as the copy has them (length and modification time), or
// the original's own file (one of `read`) that changed after it was copied.
// The error names the first thing missing. With `changes`, a file in
// another version than the copy's is no error: it is noted there, with the
// first entry the copy lacks, and a folder of the item renamed within its
// folder (found by `read`) counts as in place.
Status holds_whole_item(const HeldEntry& original, int original_fd, int copy_dir, const std::string& copy_name,
                        const CopiedIdentities* read, PlaceChanges* changes = nullptr);

}  // namespace quorvane::platform
