#pragma once
// What the file routines (files, hold, copy, removal, tree_compare) share
// among themselves; not for use outside them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "platform/copy.h"
#include "platform/fd.h"
#include "platform/hold.h"
#include "platform/result.h"
#include "platform/walk.h"

namespace quorvane::platform::detail {

using FileId = FileIdentity;

bool is_single_name(const std::string& name);

// The text of the link `name` of `dirfd`.
std::optional<std::string> read_link_at(int dirfd, const char* name);

FileIdentity identity_of(const struct stat& st);
Result<FileIdentity> identity_of_fd(int fd);

// Whether the open folder `fd` has `name`, and what it is then.
std::optional<struct stat> entry_at(int fd, const char* name, int* error_number);

// Whether the user owns the folder `st` but has locked it against themself
// (as Go's module cache does, mode 0555): its entries could not be removed,
// nor the folder moved to another parent.
bool locked_by_owner(const struct stat& st);

// The text of a removal or copy that stopped at a mount point.
std::string mounted_text(const std::string& path);

// The folders of a second tree that mirror the folders a walk is in: frame k
// is the folder at depth k, frame 0 the tree's top (the caller's handle). Of
// the others at most kHeld stay open; a folder whose handle was given up is
// reached again from the one below it (its ".."), or name by name from the
// nearest open one above, and must still be the folder it was. A folder the
// second tree lacks is kept as missing, and so is all below it.
class MirrorFolders {
 public:
  static constexpr size_t kHeld = 4;
  explicit MirrorFolders(int top_fd) { frames_.push_back(Frame{top_fd, {}, {}, {}, top_fd < 0, false}); }
  ~MirrorFolders() {
    for (auto& f : frames_)
      if (f.owned && f.fd >= 0) ::close(f.fd);
  }
  MirrorFolders(const MirrorFolders&) = delete;
  MirrorFolders& operator=(const MirrorFolders&) = delete;

  // Keeps the folders above depth `depth` (frames 0 .. depth-1).
  void keep(size_t depth) {
    while (frames_.size() > std::max<size_t>(depth, 1)) {
      Frame popped = std::move(frames_.back());
      frames_.pop_back();
      Frame& top = frames_.back();
      if (top.fd < 0 && !top.missing && popped.fd >= 0) top.fd = open_checked(popped.fd, "..", top);
      if (popped.owned && popped.fd >= 0) ::close(popped.fd);
    }
  }
  // The deepest kept folder's handle; -1 when the second tree lacks it.
  int top() {
    Frame& t = frames_.back();
    if (t.fd >= 0 || t.missing) return t.fd;
    size_t k = frames_.size() - 1;
    while (k > 0 && frames_[k].fd < 0 && !frames_[k].missing) --k;
    if (frames_[k].missing) return -1;
    for (size_t i = k + 1; i < frames_.size(); ++i) {
      frames_[i].fd = open_checked(frames_[i - 1].fd, frames_[i].name.c_str(), frames_[i]);
      if (frames_[i].fd < 0) {
        for (size_t j = i; j < frames_.size(); ++j) frames_[j].missing = true;
        return -1;
      }
    }
    return frames_.back().fd;
  }
  // Goes down into the folder `name` of the top folder (missing when the
  // second tree has none there).
  void enter(const char* name) {
    const int parent = top();
    int fd = parent < 0 ? -1 : platform::open_dir_at(parent, name, false);
    push(platform::UniqueFd(fd), name);
  }
  // Goes down into a folder just made and opened as `fd`.
  void push(platform::UniqueFd fd, const char* name) {
    Frame f{fd.get(), name, 0, 0, fd.get() < 0, true};
    struct stat st{};
    if (f.fd >= 0 && ::fstat(f.fd, &st) == 0) {
      f.dev = st.st_dev;
      f.ino = st.st_ino;
    }
    (void)fd.release();
    frames_.push_back(std::move(f));
    size_t open = 0;
    for (size_t i = frames_.size(); i-- > 1;) {
      if (frames_[i].fd < 0) continue;
      if (++open > kHeld) {
        ::close(frames_[i].fd);
        frames_[i].fd = -1;
      }
    }
  }

 private:
  struct Frame {
    int fd;
    std::string name;
    dev_t dev;
    ino_t ino;
    bool missing;
    bool owned;
  };

  static int open_checked(int parent, const char* name, const Frame& f) {
    int fd = platform::open_dir_at(parent, name, false);
    struct stat st{};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != f.dev || st.st_ino != f.ino)) {
      ::close(fd);
      fd = -1;
    }
    return fd;
  }

  std::vector<Frame> frames_;
};

// Gives the open `out` the extended attributes of the open `in`. Only the
// user's own attributes must arrive: the system's namespaces (security
// labels, the trusted namespace) are the system's to give, and best effort.
// Access lists are not copied here: see EntryAccess.
Status copy_xattrs(int in, int out, const std::string& source_text);

// One POSIX access list, freed with its owner.
struct AccessListFree {
  void operator()(void* acl) const;
};
using AccessList = std::unique_ptr<void, AccessListFree>;

// Whom an entry lets in beyond its permission bits: its own access list and,
// for a folder, the list that what is made in it inherits. A new entry gets
// the inherited list of the folder it is made in, so a copy is given its
// source's lists (or none) once it is made, and a folder its inherited list
// only once what it holds is made: a copy lets in exactly whom its source did.
struct EntryAccess {
  AccessList own;        // none: the permission bits say all
  AccessList inherited;  // none: nothing is inherited
};

// The lists of the open entry `fd` (any handle, one without access too);
// a file system that keeps no lists has none.
Result<EntryAccess> read_access(int fd, bool folder);

// Gives the open entry `fd` (any handle) the permission bits `mode` and
// exactly the lists `access`: any list it inherited goes. Fails where its
// file system keeps no lists and `access` has one: the bits alone would not
// let in whom the source's lists did.
Status give_access(int fd, mode_t mode, const EntryAccess& access, bool folder);

// The owner, permission bits, access lists and times a copied folder is to
// get from its source.
struct FolderSource {
  struct stat st;
  EntryAccess access;
};

// What each copied folder is to get, by the copy's identity; given once the
// whole copy stands (filling a folder changes its times, a folder without
// write permission could not be filled, and a folder's inherited list would
// go to what is made in it).
using FolderTimes = std::map<FileId, FolderSource>;

// What the folder open as `fd` (a copy's source) gives its copy.
Result<FolderSource> folder_source(int fd);

// Gives the open folder `fd` what `source` says: owner (as root),
// permission bits, lists, times.
Status apply_folder_source(int fd, const FolderSource& source);

// Gives every folder below `target_fd` that the copy made its source's
// owner, permission bits, lists and times, deepest first; the first failure
// is answered, after the others were given theirs.
Status keep_folder_times(int target_fd, const std::string& target_path, const FolderTimes& times);

// Opens the folder reached from `top` by `names`, one name at a time and no
// link followed; `top` itself (duplicated) for no names.
UniqueFd open_below(int top, const std::vector<std::string>& names, size_t count);

// Where a copy put the first name of a file that has several: the folders
// from the copy's top, and the name. The other names are made links to it,
// so that the copy holds one file under several names, as the source does.
struct FirstName {
  std::vector<std::string> folders;
  std::string name;
};

}  // namespace quorvane::platform::detail
