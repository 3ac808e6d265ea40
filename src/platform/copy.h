#pragma once
// Copying a held entry to a new name: never over anything, never outside it.
#include <set>
#include <string>

#include "platform/hold.h"
#include "platform/result.h"

namespace quorvane::platform {

// How a copy treats a symbolic link it meets below its source.
enum class Links {
  // Copy what the link points to (a folder as a folder); a link that leads
  // back into a folder being copied fails the copy.
  Follow,
  // Make the same link at the target: a moved item comes back as it was.
  Keep,
};

// What a copy gives each entry of who may use it.
enum class Access {
  // Exactly its source's: permission bits checked as set, access lists kept;
  // a target that shows other bits, or keeps no lists where the source has
  // them, fails the copy. What the vault needs, whose restore must be exact.
  Exact,
  // No more than its source's, as far as the target keeps any: where its
  // file system keeps no access lists, the entry gets bits that let in no
  // one the list kept out (the list's owning-group entry within its mask);
  // bits the file system shows of its own, or will not change, are taken as
  // they come. What an archive onto a stick can do.
  NoMoreThanSource,
};

// The identities of the files, links and folders a copy read from its source.
using CopiedIdentities = std::set<FileIdentity>;

// Copies the held entry (a file, a link as a link, a pipe or socket as the
// same kind of entry, or a folder with everything in it) to the new name
// `to_name` of `to_dir`. Reads go through handles from the entry's own,
// which must still be the one held. The copy keeps what a restore must give
// back: one file of several names inside the folder stays one file with
// those names, extended attributes, permission bits, times and, when the
// program runs as root, owners; holes in sparse files stay holes. It never
// enters another mount: a mount point below fails it. A device fails it too.
// A folder's failure answers "mkdir failed: {}", "readdir failed: {}",
// "entry error: {}" or "copy failed: {}" (a link cycle: "Link cycle: {}
// leads back into a folder that is being copied"); a file's or link's the
// bare reason. What the copy made is removed again when it fails. `read`,
// when given, gets the identity of everything the copy read.
Status copy_held(const HeldEntry& from, int to_dir, const std::string& to_name, Links links,
                 CopiedIdentities* read = nullptr, Access access = Access::Exact);

}  // namespace quorvane::platform
