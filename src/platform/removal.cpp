#include "platform/removal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/random.h>
#include <ctime>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/mounts.h"
#include "platform/files.h"
#include "platform/files_detail.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace quorvane::platform {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// The bytes an entry takes on disk.
std::uint64_t allocated(const struct stat& st) { return static_cast<std::uint64_t>(st.st_blocks) * 512u; }

// Whether files of the file system holding the open `fd` can share their data
// with other files (snapshots, cloned copies), which their blocks then count
// again.
bool may_share_data(int fd) {
  constexpr unsigned long kXfs = 0x58465342;
  struct statfs info{};
  if (::fstatfs(fd, &info) != 0) return true;
  const auto type = static_cast<unsigned long>(info.f_type);
  return type == BTRFS_SUPER_MAGIC || type == kXfs;
}

// The bytes of the regular file `name` of `dir_fd` (the one `st` describes)
// that no other file shares, from the file system's map of its data: what its
// removal frees. Nothing when the map cannot be read: no more is claimed
// than is known.
std::uint64_t own_bytes(int dir_fd, const char* name, const struct stat& st) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now{};
  if (fd.get() < 0 || ::fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) return 0;
  constexpr unsigned kBatch = 64;
  std::vector<unsigned char> buf(sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buf.data());
  std::uint64_t shared = 0;
  std::uint64_t start = 0;
  for (;;) {
    std::fill(buf.begin(), buf.end(), 0);
    map->fm_start = start;
    map->fm_length = ~0ULL - start;
    map->fm_extent_count = kBatch;
    if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0) return 0;
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const struct fiemap_extent& e = map->fm_extents[i];
      if (e.fe_flags & FIEMAP_EXTENT_SHARED) shared += e.fe_length;
      start = e.fe_logical + e.fe_length;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
    }
    if (last) break;
  }
  const std::uint64_t all = allocated(st);
  return shared >= all ? 0 : all - shared;
}

// A folder the copy lacks (AT_FDCWD is a handle too, and negative).
constexpr int kMissing = -1;

// Unlinks the file or link `name` of `dir_fd` when the copy holds it as it is
// now, as `copy_name` of the folder `copy_fd`, and (with `read`) the copy read
// this very file.
Status remove_if_copied(int dir_fd, const char* name, int copy_fd, const char* copy_name, const std::string& path_text,
                        CopiedIdentities* read) {
  struct stat a{}, b{};
  if (::fstatat(dir_fd, name, &a, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? ok_status() : Status(Err{os_error_text(errno)});
  }
  const std::string kept = path_text + " changed after it was copied and stays in place";
  if (read && !read->count(FileIdentity{a.st_dev, a.st_ino})) return Err{kept};
  if (copy_fd == kMissing || ::fstatat(copy_fd, copy_name, &b, AT_SYMLINK_NOFOLLOW) != 0) return Err{kept};
  if (S_ISLNK(a.st_mode)) {
    auto first = read_link_at(dir_fd, name);
    auto second = S_ISLNK(b.st_mode) ? read_link_at(copy_fd, copy_name) : std::nullopt;
    if (!first || !second || *first != *second) return Err{kept};
  } else if (S_ISREG(a.st_mode)) {
    // The copy was given the original's modification time; a file system
    // that keeps only whole seconds drops the fraction.
    bool same_time = a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
                     (a.st_mtim.tv_nsec == b.st_mtim.tv_nsec || b.st_mtim.tv_nsec == 0);
    if (!S_ISREG(b.st_mode) || a.st_size != b.st_size || !same_time) return Err{kept};
  } else if (!(S_ISFIFO(a.st_mode) || S_ISSOCK(a.st_mode)) || (a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) {
    // A pipe or a socket holds no data: the copy made the same kind of entry.
    return Err{kept};
  }
  if (::unlinkat(dir_fd, name, 0) != 0) return Err{os_error_text(errno)};
  // A file whose last name went is no longer the original's: a file made
  // later may get its number.
  if (read && a.st_nlink <= 1) read->erase(FileIdentity{a.st_dev, a.st_ino});
  return ok_status();
}

// Removes what the open folder `item_fd` holds that its copy, the open
// folder `copy_top`, holds unchanged; the folder itself stays.
Status remove_copied_contents(int item_fd, const std::string& item_path, int copy_top, CopiedIdentities* read) {
  std::optional<std::string> failure;
  auto keep = [&](std::string text) {
    if (!failure) failure = std::move(text);
  };
  MirrorFolders copied(copy_top);
  // Files as the walk meets them, each folder once it is left: a folder
  // still holding what changed stays, with every folder above it.
  platform::TreeWalkOptions options;
  options.follow_start = true;  // "." of the held folder
  options.one_file_system = true;
  if (struct stat top{}; ::fstat(item_fd, &top) == 0 && locked_by_owner(top)) {
    (void)::fchmod(item_fd, (top.st_mode | S_IRWXU) & 07777);
  }
  const bool opened = platform::walk_tree_below(
      item_fd, ".", item_path, options,
      [&](const TreeEntry& e) {
        copied.keep(static_cast<size_t>(e.depth));
        if (e.on_other_mount()) {
          keep(mounted_text(e.path()));
          return Visit::SkipChildren;
        }
        if (e.type == EntryType::Dir) {
          if (e.meta) (void)let_owner_in(e.dirfd, std::string(e.name), FileIdentity{e.meta->dev, e.meta->ino});
          copied.enter(e.name.data());
          return Visit::Continue;
        }
        const int copy_fd = copied.top();
        if (auto s = remove_if_copied(e.dirfd, e.name.data(), copy_fd, e.name.data(),
                                      platform::path_text(fs::path(e.path())), read);
            !s)
          keep(s.error());
        return Visit::Continue;
      },
      [&](std::string_view, int err) { keep(os_error_text(err)); },
      [&](const TreeEntry& e) {
        if (::unlinkat(e.dirfd, e.name.data(), AT_REMOVEDIR) != 0) keep(os_error_text(errno));
      });
  if (!opened && !failure) keep(os_error_text(EIO));
  if (failure) return Err{*failure};
  return ok_status();
}

// The names in the open folder `fd`, sorted; none when it cannot be listed.
std::vector<std::string> sorted_names(int fd) {
  std::vector<std::string> out;
  DirListing listing;
  UniqueFd own(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (own.get() < 0 || !read_dir_listing(own.get(), listing, nullptr)) return out;
  for (size_t i = 0; i < listing.size(); ++i) out.emplace_back(listing.name_view(i));
  std::sort(out.begin(), out.end());
  return out;
}

// The item's own folder that left its name in the folder `place_fd` (renamed
// there, something else put at the name): the one folder there that the
// copy read and whose name the copy's folder `copy_fd` lacks.
std::optional<std::string> renamed_own_folder(int place_fd, int copy_fd, const CopiedIdentities& read) {
  const std::vector<std::string> copied = sorted_names(copy_fd);
  std::optional<std::string> found;
  for (const std::string& n : sorted_names(place_fd)) {
    if (std::binary_search(copied.begin(), copied.end(), n)) continue;
    auto st = entry_at(place_fd, n.c_str(), nullptr);
    if (!st || !S_ISDIR(st->st_mode) || !read.count(identity_of(*st))) continue;
    if (found) return std::nullopt;  // two: which is which cannot be told
    found = n;
  }
  return found;
}

// The first name of the open folder `place_fd` that its copy `copy_fd` lacks.
std::optional<std::string> first_added(int place_fd, int copy_fd) {
  const std::vector<std::string> copied = sorted_names(copy_fd);
  for (const std::string& n : sorted_names(place_fd)) {
    if (!std::binary_search(copied.begin(), copied.end(), n)) return n;
  }
  return std::nullopt;
}

// Whether the open folder `inner`, reached by name from the open folder
// `outer`, lies on the same mount: a mount made on a folder of the item
// after it was held takes the folder's name, and whatever is mounted there
// is not the item's.
bool on_same_mount(int outer, int inner) {
  auto a = platform::read_metadata_of(outer);
  auto b = platform::read_metadata_of(inner);
  return a && b && platform::same_mount(*a, *b);
}

// The folders a put-back makes beside the entries it copies back begin so.
constexpr std::string_view kPutBackPrefix = ".quorvane-putback-";

// A fresh name for such a folder: the prefix and 16 random hexadecimal digits.
std::string put_back_folder_name() {
  unsigned char bytes[8] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Without randomness the name still differs per process and call; mkdir
  // refuses a name that is taken.
  static unsigned counter = 0;
  if (got < sizeof bytes) {
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long v = (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter ^
                           static_cast<unsigned long long>(now.tv_nsec) ^
                           (static_cast<unsigned long long>(now.tv_sec) << 20);
    for (unsigned char& b : bytes) {
      b ^= static_cast<unsigned char>(v);
      v = (v >> 8) | (v << 56);
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kPutBackPrefix);
  for (unsigned char b : bytes) {
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 15]);
  }
  return name;
}

// The folder of its own a put-back makes every entry it copies back whole
// in, one at a time, before the entry is moved to its name: a put-back cut
// short never leaves a part of a file under the user's name. Made when the
// first entry needs it, in the folder `where` (the item's own, or the one
// holding it: the same file system as every place an entry goes), and told
// to `note` before it is made and once it is (see PutBackNote): what a kill
// leaves of it is then known by that record, and nothing else of such a name
// ever counts as the put-back's. Removed, empty, when the put-back is done.
class PutBackStaging {
 public:
  PutBackStaging(int where, const PutBackNote& note) : where_(where), note_(note) {}
  ~PutBackStaging() { finish(); }
  PutBackStaging(const PutBackStaging&) = delete;
  PutBackStaging& operator=(const PutBackStaging&) = delete;

  // Copies the held `piece` back to the free name `name` of the open folder `to`.
  Status copy_back(const HeldEntry& piece, int to, const std::string& name, const std::string& shown) {
    if (auto made = make(); !made) return Err{shown + " could not be put back: " + made.error()};
    if (auto s = copy_held(piece, fd_.get(), name, Links::Keep); !s) {
      if (entry_at(fd_.get(), name.c_str(), nullptr)) (void)remove_at(fd_.get(), name);
      return s;
    }
    if (const int rc = move_noreplace_at(fd_.get(), name, to, name); rc != 0) {
      (void)remove_at(fd_.get(), name);
      return Err{os_error_text(rc)};
    }
    return ok_status();
  }
  // Removes the folder (empty but for what a failure could not remove).
  void finish() {
    if (fd_.get() < 0) return;
    if (still_is(where_, name_, id_)) (void)remove_at(where_, name_);
    fd_.reset();
  }

 private:
  Status make() {
    if (fd_.get() >= 0) return ok_status();
    const char* unnoted = "the note of the folder it is put back through could not be written";
    int err = EEXIST;
    for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
      name_ = put_back_folder_name();
      if (note_ && !note_(PutBackFolder{name_, std::nullopt})) return Err{unnoted};
      err = ::mkdirat(where_, name_.c_str(), 0700) == 0 ? 0 : errno;
    }
    if (err != 0) return Err{os_error_text(err)};
    UniqueFd fd(platform::open_dir_at(where_, name_.c_str(), false));
    struct stat st{};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
      err = errno;
      (void)::unlinkat(where_, name_.c_str(), AT_REMOVEDIR);
      return Err{os_error_text(err)};
    }
    id_ = identity_of(st);
    fd_ = std::move(fd);
    if (note_ && !note_(PutBackFolder{name_, id_})) {
      finish();
      return Err{unnoted};
    }
    return ok_status();
  }

  int where_;
  const PutBackNote& note_;
  std::string name_;
  FileIdentity id_;
  UniqueFd fd_;
};

// A read-only btrfs snapshot (backup tools keep them beside what they back
// up) refuses the removal of anything in it, and so the snapshot itself:
// taking the item for good takes the snapshot with it, as the file system's
// own deletion of a subvolume does. The folder `name` of `dir_fd`, when it is
// such a snapshot's top, is made changeable, by a handle of the folder itself;
// the handle is answered, so that what stays is made read-only again.
std::optional<UniqueFd> open_up_snapshot(int dir_fd, const char* name, const FileIdentity& id) {
  // The top folder of every subvolume has this number.
  constexpr ino_t kSubvolumeTop = 256;
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  struct statfs fsinfo{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || FileIdentity{st.st_dev, st.st_ino} != id ||
      st.st_ino != kSubvolumeTop || ::fstatfs(fd.get(), &fsinfo) != 0 ||
      static_cast<unsigned long>(fsinfo.f_type) != BTRFS_SUPER_MAGIC) {
    return std::nullopt;
  }
  __u64 flags = 0;
  if (::ioctl(fd.get(), BTRFS_IOC_SUBVOL_GETFLAGS, &flags) != 0 || (flags & BTRFS_SUBVOL_RDONLY) == 0) {
    return std::nullopt;
  }
  flags &= ~static_cast<__u64>(BTRFS_SUBVOL_RDONLY);
  if (::ioctl(fd.get(), BTRFS_IOC_SUBVOL_SETFLAGS, &flags) != 0) return std::nullopt;
  return fd;
}

// Makes the snapshots opened up read-only again (those removed meanwhile
// answer an error, and nothing is changed).
void close_snapshots(std::vector<UniqueFd>& opened) {
  for (UniqueFd& fd : opened) {
    __u64 flags = 0;
    if (::ioctl(fd.get(), BTRFS_IOC_SUBVOL_GETFLAGS, &flags) != 0) continue;
    flags |= BTRFS_SUBVOL_RDONLY;
    (void)::ioctl(fd.get(), BTRFS_IOC_SUBVOL_SETFLAGS, &flags);
  }
  opened.clear();
}

}  // namespace

Status remove_at(int dir_fd, const std::string& name, std::uint64_t* freed, const ModeNote& note) {
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err{os_error_text(errno)};
  std::uint64_t count = 0;
  // A file's space is freed when its last name goes; one still named
  // elsewhere (a hard link outside) frees nothing, and of a file sharing its
  // data (a snapshot's, a cloned copy) only what is its own goes.
  const bool sharing = freed != nullptr && may_share_data(dir_fd);
  std::uint64_t own = 0;
  auto measure = [&](int parent, const char* n, const struct stat& st) {
    own = sharing && S_ISREG(st.st_mode) && st.st_nlink <= 1 ? own_bytes(parent, n, st) : allocated(st);
  };
  auto unlinked = [&](const struct stat& gone) {
    if (S_ISDIR(gone.st_mode) || gone.st_nlink <= 1) count += own;
  };
  if (!S_ISDIR(st.st_mode)) {
    measure(dir_fd, name.c_str(), st);
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return Err{os_error_text(errno)};
    unlinked(st);
    if (freed) *freed += count;
    return ok_status();
  }
  // The folders opened for the owner get their modes back when any of them stays.
  ModesToGive opened;
  std::vector<UniqueFd> snapshots;
  auto let_in = [&](int parent, const std::string& n, const FileIdentity& id) {
    if (auto mode = let_owner_in(parent, n, id, note)) opened[id] = *mode;
    if (auto snapshot = open_up_snapshot(parent, n.c_str(), id)) snapshots.push_back(std::move(*snapshot));
  };
  let_in(dir_fd, name, FileIdentity{st.st_dev, st.st_ino});
  // Files as the walk meets them, each folder once it has been left: every
  // step names one entry of a folder the walk holds open. Another mount
  // below is never entered: its files are not this entry's.
  std::optional<std::string> failure;
  auto keep = [&](std::string text) {
    if (!failure) failure = std::move(text);
  };
  platform::TreeWalkOptions options;
  // Folders' metadata too: a mount made after the mount table was read is
  // then seen before it is entered.
  options.one_file_system = true;
  const bool walked = platform::walk_tree_below(
      dir_fd, name.c_str(), name, options,
      [&](const TreeEntry& e) {
        if (e.on_other_mount()) {
          keep(mounted_text(e.path()));
          return Visit::SkipChildren;
        }
        if (e.type == EntryType::Dir) {
          if (e.meta) let_in(e.dirfd, std::string(e.name), FileIdentity{e.meta->dev, e.meta->ino});
          return Visit::Continue;
        }
        struct stat gone{};
        const bool known = ::fstatat(e.dirfd, e.name.data(), &gone, AT_SYMLINK_NOFOLLOW) == 0;
        if (known) measure(e.dirfd, e.name.data(), gone);
        if (::unlinkat(e.dirfd, e.name.data(), 0) != 0) {
          keep(os_error_text(errno));
        } else if (known) {
          unlinked(gone);
        }
        return Visit::Continue;
      },
      [&](std::string_view, int err) { keep(os_error_text(err)); },
      [&](const TreeEntry& e) {
        struct stat gone{};
        const bool known = ::fstatat(e.dirfd, e.name.data(), &gone, AT_SYMLINK_NOFOLLOW) == 0;
        if (known) own = allocated(gone);
        if (::unlinkat(e.dirfd, e.name.data(), AT_REMOVEDIR) != 0) {
          keep(os_error_text(errno));
        } else if (known) {
          unlinked(gone);
        }
      });
  if (freed) *freed += count;
  if (!walked || failure) {
    give_modes_back(dir_fd, name, opened);
    close_snapshots(snapshots);
    return Err{failure ? *failure : os_error_text(EIO)};
  }
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
    const int err = errno;
    give_modes_back(dir_fd, name, opened);
    close_snapshots(snapshots);
    return Err{os_error_text(err)};
  }
  if (freed) *freed += allocated(st);
  return ok_status();
}

std::optional<std::string> mount_point_in(int dir_fd, const std::string& name, const std::string& path) {
  // From the mount table, so that nothing mounted is touched: a mount that
  // stopped answering would hang any look at it.
  if (auto table = MountTable::current()) {
    if (auto folder = path_of_open(dir_fd); folder && is_single_name(name)) {
      std::string self = *folder;
      append_name(self, name);
      if (table->at(self)) return path;
      // A link is not followed, so nothing is mounted below it; a mount
      // point below the entry is found by its path, which never goes
      // through a link.
      const std::vector<std::string> below = table->below(self);
      if (below.empty()) return std::nullopt;
      std::string found = path;
      append_name(found, below.front());
      return found;
    }
  }
  auto self = platform::read_metadata_at(dir_fd, name.c_str(), false);
  if (!self || self->type != EntryType::Dir) return std::nullopt;
  if (auto parent = platform::read_metadata_of(dir_fd); parent && !platform::same_mount(*self, *parent)) return path;
  std::optional<std::string> found;
  platform::TreeWalkOptions options;
  options.one_file_system = true;
  platform::walk_tree_below(dir_fd, name.c_str(), path, options, [&](const TreeEntry& e) {
    if (!e.on_other_mount()) return Visit::Continue;
    found = e.path();
    return Visit::Stop;
  });
  return found;
}

Status remove_in(const fs::path& dir, const std::string& name) {
  if (!is_single_name(name)) return Err{os_error_text(EINVAL)};
  const platform::PathAt at(dir.native());
  if (at.error() != 0) return Err{os_error_text(at.error())};
  platform::UniqueFd d(::openat(at.dirfd(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return Err{os_error_text(errno)};
  return remove_at(d.get(), name);
}

Status remove_copied_held(const HeldEntry& original, int copy_dir, const std::string& copy_name,
                          CopiedIdentities* read, int original_fd) {
  const int parent = original.parent.get();
  const std::string& name = original.name;
  const std::string text = sanitize_utf8(original.path);
  if (!original.is_dir()) {
    if (!still_is(parent, name, original.id)) return Err{text + " changed after it was copied and stays in place"};
    return remove_if_copied(parent, name.c_str(), copy_dir, copy_name.c_str(), text, read);
  }
  UniqueFd own;
  if (original_fd < 0) {
    auto item = open_held_dir(original);
    if (!item) return Err{text + ": " + item.error()};
    own = std::move(item).value();
    original_fd = own.get();
  }
  UniqueFd copy_top(platform::open_dir_at(copy_dir, copy_name.c_str(), false));
  Status removed = remove_copied_contents(original_fd, original.path, copy_top.get(), read);
  // An empty folder is all that can go by this name: whatever was swapped in
  // meanwhile and holds anything stays.
  if (still_is(parent, name, original.id)) {
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && removed) return Err{os_error_text(errno)};
  } else if (removed) {
    return Err{text + " changed after it was copied and stays in place"};
  }
  return removed;
}

void remove_put_back_leftovers(const HeldEntry& original, int original_fd, const std::vector<PutBackFolder>& noted) {
  if (noted.empty()) return;
  std::map<std::string, std::optional<FileIdentity>> by_name;
  for (const PutBackFolder& n : noted) {
    auto& id = by_name[n.name];
    if (n.id) id = n.id;
  }
  // Removes what lies at a noted name in the open folder `dir` when it is
  // the noted folder.
  auto settle_in = [&](int dir) {
    for (const auto& [name, id] : by_name) {
      auto now = entry_at(dir, name.c_str(), nullptr);
      if (!now || !S_ISDIR(now->st_mode)) continue;
      if (id && *id == identity_of(*now)) {
        (void)remove_at(dir, name);
      } else if (!id) {
        // Killed between making it and noting it: it held nothing yet, and
        // a folder that holds anything is not removed by this.
        (void)::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
      }
    }
  };
  settle_in(original.parent.get());
  // The item's own folder, wherever it is now, or the folder at its name.
  struct stat st{};
  if (original_fd >= 0 && ::fstat(original_fd, &st) == 0 && st.st_nlink > 0 && identity_of(st) == original.id) {
    settle_in(original_fd);
  } else if (auto now = entry_at(original.parent.get(), original.name.c_str(), nullptr); now && S_ISDIR(now->st_mode)) {
    UniqueFd own(platform::open_dir_at(original.parent.get(), original.name.c_str(), false));
    if (own.get() >= 0) settle_in(own.get());
  }
}

Status put_back_held(int copy_dir, const std::string& copy_name, const HeldEntry& original, int original_fd,
                     const CopiedIdentities* read, const PutBackNote& note) {
  const int parent = original.parent.get();
  const std::string text = sanitize_utf8(original.path);
  auto copy = hold_at(copy_dir, copy_name);
  if (!copy) return Err{copy.error()};
  if (!copy.value().exists()) return Err{os_error_text(ENOENT)};
  // The item's own folder, wherever it is now: its name may have gone to
  // something else meanwhile (a folder renamed, another made in its place).
  UniqueFd held_here;
  if (original_fd < 0 && original.is_dir()) {
    if (auto fd = open_held_dir(original)) {
      held_here = std::move(fd).value();
      original_fd = held_here.get();
    }
  }
  struct stat own{};
  const bool own_folder_stands = original.is_dir() && copy.value().is_dir() && original_fd >= 0 &&
                                 ::fstat(original_fd, &own) == 0 && own.st_nlink > 0 &&
                                 FileIdentity{own.st_dev, own.st_ino} == original.id;
  if (!own_folder_stands) {
    int err = 0;
    auto now = entry_at(parent, original.name.c_str(), &err);
    if (!now && err != ENOENT) return Err{os_error_text(err)};
    if (!now) {
      PutBackStaging staging(parent, note);
      return staging.copy_back(copy.value(), parent, original.name, text);
    }
    // A file or link that stayed is the item itself, as it is now.
    if (!original.is_dir() && identity_of(*now) == original.id) return ok_status();
    return Err{text + " is now something else, so the item could not be put back there"};
  }
  auto from = open_held_dir(copy.value());
  if (!from) return Err{from.error()};

  // The names of each file of several names in the copy, by its place below
  // the top: a name put back becomes another name of the file the item has
  // under one of the others, as it was before the removal.
  std::map<FileId, std::vector<FirstName>> names;
  {
    std::vector<std::string> folders;
    platform::TreeWalkOptions options;
    options.follow_start = true;
    platform::walk_tree_below(from.value().get(), ".", copy_name, options, [&](const TreeEntry& e) {
      folders.resize(static_cast<size_t>(e.depth) - 1);
      if (e.type == EntryType::Dir) {
        folders.emplace_back(e.name);
      } else if (e.type == EntryType::File && e.meta && e.meta->links > 1) {
        names[FileId{e.meta->dev, e.meta->ino}].push_back(FirstName{folders, std::string(e.name)});
      }
      return Visit::Continue;
    });
  }
  // Links a missing name to the item's file under another of its names,
  // when that one is as the copy has it.
  auto link_to_sibling = [&](const Metadata& meta, const struct stat& want, int to, const char* n) {
    auto it = names.find(FileId{meta.dev, meta.ino});
    if (it == names.end()) return false;
    for (const FirstName& other : it->second) {
      UniqueFd at = open_below(original_fd, other.folders, other.folders.size());
      struct stat st{};
      if (at.get() < 0 || ::fstatat(at.get(), other.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode) || st.st_size != want.st_size || st.st_mtim.tv_sec != want.st_mtim.tv_sec) continue;
      if (::linkat(at.get(), other.name.c_str(), to, n, 0) == 0) return true;
    }
    return false;
  };

  std::optional<std::string> failure;
  auto fail = [&](std::string text) {
    if (!failure) failure = std::move(text);
    return Visit::SkipChildren;
  };
  // Every folder of the item, made again or kept, gets its owner, mode and
  // times as the copy has them once the put-back is done: a folder the
  // removal opened for the owner is locked again.
  FolderTimes times;
  std::vector<std::string> folders;
  MirrorFolders target(original_fd);
  PutBackStaging staging(original_fd, note);
  // The entry's place at home, as the user knows it.
  auto put_back_text = [&](const TreeEntry& e) {
    return sanitize_utf8(original.path + e.path().substr(copy_name.size()));
  };
  platform::TreeWalkOptions options;
  options.follow_start = true;
  const bool opened = platform::walk_tree_below(
      from.value().get(), ".", copy_name, options,
      [&](const TreeEntry& e) -> Visit {
        target.keep(static_cast<size_t>(e.depth));
        folders.resize(static_cast<size_t>(e.depth) - 1);
        const int to = target.top();
        if (to < 0) return fail(put_back_text(e) + ": " + os_error_text(ENOENT));
        const char* n = e.name.data();
        auto want = entry_at(e.dirfd, n, nullptr);
        if (!want) return fail(sanitize_utf8(e.path()) + ": " + os_error_text(errno));
        int missing_err = 0;
        auto there = entry_at(to, n, &missing_err);
        if (!there && missing_err != ENOENT) return fail(os_error_text(missing_err));
        if (e.type == EntryType::Dir && (!there || S_ISDIR(there->st_mode))) {
          // A folder is gone into name by name, so that every file in it
          // is put back on its own (and its other names found).
          if (!there && ::mkdirat(to, n, 0700) != 0) return fail(os_error_text(errno));
          UniqueFd dir(platform::open_dir_at(to, n, false));
          struct stat st{};
          if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) return fail(os_error_text(errno));
          if (!on_same_mount(to, dir.get())) return fail(mounted_text(put_back_text(e)));
          if (there) (void)let_owner_in(to, std::string(e.name), identity_of(*there));
          UniqueFd in(::openat(e.dirfd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          if (in.get() < 0) return fail(os_error_text(errno));
          if (!there) {
            if (auto x = copy_xattrs(in.get(), dir.get(), sanitize_utf8(e.path())); !x) return fail(x.error());
          }
          auto source = folder_source(in.get());
          if (!source) return fail(sanitize_utf8(e.path()) + ": " + source.error());
          times.insert_or_assign(identity_of(st), std::move(source).value());
          target.push(std::move(dir), n);
          folders.emplace_back(e.name);
          return Visit::Continue;
        }
        // A folder of the item renamed while something else took its name
        // is filled where it now is.
        if (e.type == EntryType::Dir && there && read) {
          UniqueFd in(::openat(e.dirfd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          if (in.get() < 0) return fail(os_error_text(errno));
          if (auto moved = renamed_own_folder(to, in.get(), *read)) {
            auto now = entry_at(to, moved->c_str(), nullptr);
            UniqueFd dir(platform::open_dir_at(to, moved->c_str(), false));
            struct stat st{};
            if (!now || dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || identity_of(st) != identity_of(*now)) {
              return fail(os_error_text(errno ? errno : ENOENT));
            }
            if (!on_same_mount(to, dir.get())) return fail(mounted_text(put_back_text(e)));
            (void)let_owner_in(to, *moved, identity_of(st));
            auto source = folder_source(in.get());
            if (!source) return fail(sanitize_utf8(e.path()) + ": " + source.error());
            times.insert_or_assign(identity_of(st), std::move(source).value());
            target.push(std::move(dir), moved->c_str());
            folders.emplace_back(*moved);
            return Visit::Continue;
          }
        }
        // What stayed in place is the user's, as it is now; the check of
        // the whole item afterwards says whether anything is missing.
        if (there) return Visit::SkipChildren;
        if (e.type == EntryType::File && e.meta && e.meta->links > 1 && link_to_sibling(*e.meta, *want, to, n)) {
          return Visit::Continue;
        }
        auto piece = hold_at(e.dirfd, std::string(e.name));
        if (!piece) return fail(piece.error());
        if (auto s = staging.copy_back(piece.value(), to, std::string(e.name), put_back_text(e)); !s) {
          return fail(s.error());
        }
        return Visit::SkipChildren;
      },
      [&](std::string_view, int error_number) {
        if (!failure) failure = os_error_text(error_number);
      });
  if (!opened && !failure) failure = os_error_text(EIO);
  // Gone before the folders get their times back.
  staging.finish();
  if (auto kept = keep_folder_times(original_fd, text, times); !kept && !failure) failure = kept.error();
  auto top = folder_source(from.value().get());
  if (!top && !failure) failure = text + ": " + top.error();
  if (top) {
    if (auto kept = apply_folder_source(original_fd, top.value()); !kept && !failure) failure = text + ": " + kept.error();
  }
  if (failure) return Err{*failure};
  return ok_status();
}

Status holds_whole_item(const HeldEntry& original, int original_fd, int copy_dir, const std::string& copy_name,
                        const CopiedIdentities* read, PlaceChanges* changes) {
  const std::string text = sanitize_utf8(original.path);
  auto copy = hold_at(copy_dir, copy_name);
  if (!copy) return Err{copy.error()};
  if (!copy.value().exists()) return Err{"the vault's copy is gone"};
  // The item is at its name again (put back whole there), or in its own
  // folder wherever that is now.
  UniqueFd own;
  int place = original_fd;
  struct stat st{};
  if (place < 0 || ::fstat(place, &st) != 0 || st.st_nlink == 0) {
    auto now = hold_at(original.parent.get(), original.name);
    if (!now) return Err{now.error()};
    if (!now.value().exists()) return Err{text + " is missing"};
    if (!copy.value().is_dir()) {
      // The original itself, never removed, or a put-back copy of it.
      auto a = entry_at(original.parent.get(), original.name.c_str(), nullptr);
      auto b = entry_at(copy_dir, copy_name.c_str(), nullptr);
      if (now.value().id == original.id) {
        if (changes && a && b && S_ISREG(a->st_mode) &&
            (a->st_size != b->st_size || a->st_mtim.tv_sec != b->st_mtim.tv_sec)) {
          changes->changed = text + " changed after the move began";
        }
        return ok_status();
      }
      if (!a || !b || (a->st_mode & S_IFMT) != (b->st_mode & S_IFMT)) return Err{text + " is of another kind"};
      const bool same = S_ISREG(a->st_mode)
                            ? a->st_size == b->st_size && a->st_mtim.tv_sec == b->st_mtim.tv_sec
                            : !S_ISLNK(a->st_mode) ||
                                  read_link_at(original.parent.get(), original.name.c_str()) ==
                                      read_link_at(copy_dir, copy_name.c_str());
      if (!same && changes) {
        changes->changed = text + " is now another file than the one copied";
      } else if (!same) {
        return Err{text + " is another file than the one copied"};
      }
      return ok_status();
    }
    if (!now.value().is_dir()) return Err{text + " is no longer a folder"};
    auto fd = open_held_dir(now.value());
    if (!fd) return Err{text + ": " + fd.error()};
    own = std::move(fd).value();
    place = own.get();
  }
  auto from = open_held_dir(copy.value());
  if (!from) return Err{from.error()};
  // Every entry the copy holds is in place: a folder, pipe or socket as the
  // same kind, a link with the same text, a file as the copy has it (put
  // back, or never removed) or the original's own file that changed after
  // it was copied (the user's newer version). More in place is the user's.
  std::optional<std::string> missing;
  auto note = [](std::optional<std::string>& slot, std::string text) {
    if (!slot) slot = std::move(text);
  };
  if (changes) {
    if (auto extra = first_added(place, from.value().get())) {
      note(changes->added, sanitize_utf8(original.path + "/" + *extra) + " was made meanwhile");
    }
  }
  MirrorFolders in_place(place);
  platform::TreeWalkOptions options;
  options.follow_start = true;
  const bool opened = platform::walk_tree_below(
      from.value().get(), ".", "", options,
      [&](const TreeEntry& e) -> Visit {
        in_place.keep(static_cast<size_t>(e.depth));
        const int to = in_place.top();
        const char* n = e.name.data();
        auto named = [&] { return sanitize_utf8(original.path + "/" + e.path()); };
        auto there = to < 0 ? std::nullopt : entry_at(to, n, nullptr);
        auto want = entry_at(e.dirfd, n, nullptr);
        // The folder of the item under another name, its name taken: in place.
        if (changes && read && want && S_ISDIR(want->st_mode) && to >= 0 &&
            (!there || !S_ISDIR(there->st_mode))) {
          UniqueFd copied(::openat(e.dirfd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          if (copied.get() >= 0) {
            if (auto moved = renamed_own_folder(to, copied.get(), *read)) {
              const std::string old_text = named();
              changes->added = old_text + " is now " +
                               sanitize_utf8(original.path + "/" + e.path().substr(0, e.path().size() - e.name.size()) +
                                             *moved);
              in_place.enter(moved->c_str());
              if (const int inside = in_place.top(); inside >= 0 && !on_same_mount(to, inside)) {
                missing = mounted_text(named());
                return Visit::Stop;
              }
              if (const int inside = in_place.top(); inside >= 0) {
                if (auto extra = first_added(inside, copied.get())) {
                  note(changes->added, old_text + "/" + sanitize_utf8(*extra) + " was made meanwhile");
                }
              }
              return Visit::Continue;
            }
          }
        }
        if (!there || !want) {
          missing = named() + " is missing";
          return Visit::Stop;
        }
        if ((there->st_mode & S_IFMT) != (want->st_mode & S_IFMT)) {
          missing = named() + " is of another kind";
          return Visit::Stop;
        }
        if (S_ISDIR(want->st_mode)) {
          in_place.enter(n);
          // Only the item's own file system holds the item: what a mount
          // made meanwhile on one of its folders shows is not it.
          if (const int inside = in_place.top(); inside >= 0 && !on_same_mount(to, inside)) {
            missing = mounted_text(named());
            return Visit::Stop;
          }
          if (changes) {
            UniqueFd copied(::openat(e.dirfd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const int inside = in_place.top();
            if (copied.get() >= 0 && inside >= 0) {
              if (auto extra = first_added(inside, copied.get())) {
                note(changes->added, named() + "/" + sanitize_utf8(*extra) + " was made meanwhile");
              }
            }
          }
          return Visit::Continue;
        }
        if (S_ISLNK(want->st_mode) && read_link_at(to, n) != read_link_at(e.dirfd, n)) {
          missing = named() + " leads elsewhere";
          return Visit::Stop;
        }
        if (S_ISREG(want->st_mode)) {
          const bool own_file = read && read->count(identity_of(*there));
          const bool same = there->st_size == want->st_size && there->st_mtim.tv_sec == want->st_mtim.tv_sec;
          if (!same && changes) {
            note(changes->changed,
               named() + (own_file ? " changed after the move began" : " is now another file than the one copied"));
          } else if (!own_file && !same) {
            missing = named() + " is another file than the one copied";
            return Visit::Stop;
          }
        }
        return Visit::Continue;
      },
      [&](std::string_view, int error_number) {
        if (!missing) missing = text + ": " + os_error_text(error_number);
      });
  if (!opened && !missing) missing = os_error_text(EIO);
  if (missing) return Err{*missing};
  return ok_status();
}

}  // namespace quorvane::platform
