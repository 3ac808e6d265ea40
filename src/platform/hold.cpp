/*
 * Acts on entries through handles taken once, instead of looking paths up again by name.
 * hold_entry opens each folder relative to the one above it without following links, and hold_at
 * keeps the parent's handle and the entry's identity and mode. Before each later step,
 * open_held_dir, still_is and open_folder_itself compare the device and inode again. A locked
 * folder of the user's is opened for one step by let_owner_in or OwnerLetIn, and its mode is given
 * back through the folder's own handle; give_modes_back restores modes that were noted.
 */
#include "platform/hold.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/files_detail.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace quorvane::platform {

namespace fs = std::filesystem;
using namespace detail;

std::optional<mode_t> let_owner_in(int dir_fd, const std::string& name, const FileIdentity& id,
                                   const std::function<bool(const FileIdentity&, mode_t)>& note) {
  // By a handle of the folder itself: a name swapped for a link meanwhile
  // would send a chmod elsewhere.
  UniqueFd fd(platform::open_dir_at(dir_fd, name.c_str(), false));
  if (fd.get() < 0) {
    // A folder without read permission cannot be opened for listing.
    fd = UniqueFd(::openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  struct stat st{};
  // A failed open, a failed fstat or a different device and inode answers nothing and changes
  // nothing, so the chmod below can only reach the folder that was checked.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || FileIdentity{st.st_dev, st.st_ino} != id) return std::nullopt;
  if (!locked_by_owner(st)) return std::nullopt;
  // The note hears the current mode before anything changes; when it refuses, the folder stays
  // locked. For example, a folder at 0555 becomes (0555 | 0700) & 07777 = 0755, and 0555 is
  // answered.
  if (note && !note(id, static_cast<mode_t>(st.st_mode & 07777))) return std::nullopt;
  // fchmod does not take an O_PATH handle; its /proc name does.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  // fchmod serves the handle opened for listing; when that fails, as it does on the O_PATH handle,
  // the /proc name of the same handle is used.
  if (::fchmod(fd.get(), (st.st_mode | S_IRWXU) & 07777) != 0 &&
      ::chmod(self.c_str(), (st.st_mode | S_IRWXU) & 07777) != 0) {
    return std::nullopt;
  }
  return static_cast<mode_t>(st.st_mode & 07777);
}

void give_mode_back(int dir_fd, const std::string& name, const FileIdentity& id, mode_t mode) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  // A name that no longer holds `id` keeps whatever mode it has; a failed fchmod is ignored.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || FileIdentity{st.st_dev, st.st_ino} != id) return;
  (void)::fchmod(fd.get(), mode);
}

bool entry_exists_at(int dir_fd, const std::string& name) {
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  // Only ENOENT and ENOTDIR mean nothing is there; any other failure, such as EACCES, answers
  // true.
  return errno != ENOENT && errno != ENOTDIR;
}

bool still_is(int dir_fd, const std::string& name, const FileIdentity& id) {
  auto st = entry_at(dir_fd, name.c_str(), nullptr);
  return st && identity_of(*st) == id;
}

int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) {
  // With RENAME_NOREPLACE the kernel itself refuses an existing target with EEXIST, and that errno
  // is answered.
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // EINVAL and ENOSYS are the only errors that lead to the fallback; any other error is answered
  // as it is.
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without the no-replace flag: look first (see rename_noreplace).
  if (entry_at(to_dir, to, nullptr) || errno != ENOENT) return EEXIST;
  if (::renameat(from_dir, from, to_dir, to) == 0) return 0;
  return errno;
}

namespace {

// A handle of the folder `name` of `dir_fd` itself, when it is still `id`:
// one for listing, or one without access when it cannot be read.
UniqueFd open_folder_itself(int dir_fd, const char* name, const FileIdentity& id) {
  UniqueFd fd(platform::open_dir_at(dir_fd, name, false));
  if (fd.get() < 0) fd = UniqueFd(::openat(dir_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  // An empty UniqueFd means the name now holds a different entry or cannot be opened at all.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || FileIdentity{st.st_dev, st.st_ino} != id) return UniqueFd();
  return fd;
}

// Sets the mode of the folder open as `fd` (fchmod does not take a handle
// without access; its /proc name does).
bool set_mode(int fd, mode_t mode) {
  if (::fchmod(fd, mode & 07777) == 0) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::chmod(self.c_str(), mode & 07777) == 0;
}

}  // namespace

OwnerLetIn::OwnerLetIn(int dir_fd, const std::string& name, const FileIdentity& id, const ModeNote& note) {
  UniqueFd fd = open_folder_itself(dir_fd, name.c_str(), id);
  struct stat st{};
  // A folder that is missing, replaced or not locked leaves changed_ false, so give_back does
  // nothing.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !locked_by_owner(st)) return;
  const mode_t mode = static_cast<mode_t>(st.st_mode & 07777);
  if (note && !note(id, mode)) return;
  // The handle and the mode are kept only after the mode change succeeds, so only a change that
  // was made is undone.
  if (!set_mode(fd.get(), mode | S_IRWXU)) return;
  fd_ = std::move(fd);
  mode_ = mode;
  changed_ = true;
}

void OwnerLetIn::give_back() {
  // changed_ is cleared first, so an explicit give_back followed by the destructor restores the
  // mode once.
  if (!changed_) return;
  changed_ = false;
  (void)set_mode(fd_.get(), mode_);
  fd_.reset();
}

void give_modes_back(int dir_fd, const std::string& name, const ModesToGive& modes) {
  if (modes.empty()) return;
  auto give = [&](int parent, const char* n) {
    struct stat st{};
    if (::fstatat(parent, n, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
    auto it = modes.find(identity_of(st));
    // Only what opening for the owner did is undone: a note (which anyone
    // able to write it could have written) never gives a folder more.
    if (it == modes.end() || (st.st_mode & 07777) != (it->second | S_IRWXU)) return;
    UniqueFd fd = open_folder_itself(parent, n, it->first);
    // The folder is reopened by identity, so a name swapped after the fstatat is skipped.
    if (fd.get() >= 0) (void)set_mode(fd.get(), it->second);
  };
  platform::TreeWalkOptions options;
  options.dir_metadata = false;
  options.one_file_system = true;
  platform::walk_tree_below(
      dir_fd, name.c_str(), name, options,
      [](const TreeEntry& e) {
        // Only folders on the same mount are entered; the children of anything else are skipped.
        return e.type == EntryType::Dir && !e.on_other_mount() ? Visit::Continue : Visit::SkipChildren;
      },
      {}, [&](const TreeEntry& e) { give(e.dirfd, e.name.data()); });
  // The walk covers only what lies below `name`, so the folder itself is handled last.
  give(dir_fd, name.c_str());
}

int move_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to, const ModeNote& note) {
  std::optional<OwnerLetIn> let_in;
  // Only a folder is let in. let_in lives until the return, so its mode comes back after the
  // rename, through its handle.
  if (auto st = entry_at(from_dir, from.c_str(), nullptr); st && S_ISDIR(st->st_mode)) {
    let_in.emplace(from_dir, from, identity_of(*st), note);
  }
  return rename_noreplace_at(from_dir, from.c_str(), to_dir, to.c_str());
}

Result<HeldEntry> hold_at(int dir_fd, const std::string& name) {
  if (!is_single_name(name)) return Err{os_error_text(EINVAL)};
  HeldEntry held;
  // The duplicate is close-on-exec, and it keeps the parent open after the caller closes dir_fd.
  held.parent = UniqueFd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (held.parent.get() < 0) return Err{os_error_text(errno)};
  auto parent_id = identity_of_fd(held.parent.get());
  if (!parent_id) return Err{parent_id.error()};
  held.parent_id = parent_id.value();
  held.name = name;
  held.path = name;
  int err = 0;
  // A missing entry still gives a held entry, with mode 0 (exists() is false); any other lookup
  // error fails.
  if (auto st = entry_at(held.parent.get(), name.c_str(), &err)) {
    held.id = identity_of(*st);
    held.mode = st->st_mode;
  } else if (err != ENOENT) {
    return Err{os_error_text(err)};
  }
  return held;
}

Result<HeldEntry> hold_entry(const fs::path& root, const fs::path& path, MissingFolders missing) {
  const fs::path top = without_trailing_separators(root);
  const fs::path item = without_trailing_separators(path);
  const std::string outside = path_text(item) + " does not lie below " + path_text(top);
  std::vector<std::string> names;
  {
    auto i = item.begin();
    // The root's names must match the path's names one by one: root /a/b with path /a/bc differs
    // at "bc" and is refused.
    for (auto r = top.begin(); r != top.end(); ++r, ++i) {
      if (i == item.end() || *i != *r) return Err{outside};
    }
    for (; i != item.end(); ++i) {
      const std::string& n = i->native();
      // Empty names, which come from repeated separators, are skipped.
      if (n.empty()) continue;
      if (!is_single_name(n)) return Err{path_text(item) + ": the path goes through \"" + n + "\""};
      names.push_back(n);
    }
  }
  // A path equal to the root names nothing below it and is refused.
  if (names.empty()) return Err{outside};
  const PathAt at(top.native());
  if (at.error() != 0) return Err{path_text(top) + ": " + os_error_text(at.error())};
  UniqueFd dir(platform::open_dir_at(at.dirfd(), at.name(), true));
  if (dir.get() < 0) return Err{path_text(top) + ": " + os_error_text(errno)};
  fs::path reached = top;
  // Every name except the last is opened as a folder; the last one is only held, never followed.
  for (size_t k = 0; k + 1 < names.size(); ++k) {
    reached /= names[k];
    const char* n = names[k].c_str();
    int fd = platform::open_dir_at(dir.get(), n, false);
    if (fd < 0 && errno == ENOENT && missing == MissingFolders::Make) {
      // Creation racing another process ends in EEXIST, and the folder is then opened as usual.
      if (::mkdirat(dir.get(), n, 0777) != 0 && errno != EEXIST) return Err{path_text(reached) + ": " + os_error_text(errno)};
      fd = platform::open_dir_at(dir.get(), n, false);
    }
    if (fd < 0) {
      const int err = errno;
      // A link on the way fails with ELOOP and a file with ENOTDIR; both get one message.
      if (err == ELOOP || err == ENOTDIR) return Err{path_text(reached) + " is a link or not a folder"};
      return Err{path_text(reached) + ": " + os_error_text(err)};
    }
    dir = UniqueFd(fd);
  }
  auto held = hold_at(dir.get(), names.back());
  // hold_at kept only the last name; the full path is for messages.
  if (held) held.value().path = item.native();
  return held;
}

Result<UniqueFd> open_held_dir(const HeldEntry& held) {
  UniqueFd fd(platform::open_dir_at(held.parent.get(), held.name.c_str(), false));
  if (fd.get() < 0) {
    const int err = errno;
    // The name now holds a link or something that is not a folder.
    if (err == ELOOP || err == ENOTDIR) return Err{"it changed after it was checked"};
    return Err{os_error_text(err)};
  }
  auto id = identity_of_fd(fd.get());
  if (!id) return Err{id.error()};
  // The same name now holds a different entry than the one that was held.
  if (id.value() != held.id) return Err{"it changed after it was checked"};
  return fd;
}

}  // namespace quorvane::platform
