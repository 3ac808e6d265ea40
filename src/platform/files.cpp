#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace quorvane::platform {

namespace fs = std::filesystem;

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

std::uint64_t dir_size(const fs::path& folder) {
  // Another mount below the folder is another drive's space: it is never
  // counted (nor entered).
  std::uint64_t total = 0;
  platform::TreeWalkOptions options;
  options.one_file_system = true;
  platform::walk_tree(folder.native(), options, [&](const TreeEntry& e) {
    if (e.is_file_like() && e.meta) total += e.meta->size;
    return Visit::Continue;
  });
  return total;
}

std::uint64_t path_size(const fs::path& p) {
  // What moving the path takes: a link moves as the link alone.
  auto meta = platform::read_metadata(p, false);
  if (!meta) return 0;
  if (meta->type == EntryType::Dir) return dir_size(p);
  return meta->size;
}

fs::path without_trailing_separators(const fs::path& p) {
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

bool path_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool entry_exists(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) == 0) return true;
  // Only a definite "not there" counts as gone; an unreadable entry may still
  // hold data.
  return errno != ENOENT && errno != ENOTDIR;
}

Status create_private_dirs(const fs::path& dir) {
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st{};
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return Err{os_error_text(ENOTDIR)};
    }
    return Err{os_error_text(err)};
  }
  return ok_status();
}

int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without the no-replace flag: look first. The targets here
  // are fresh names in the user's own folders, so nobody else races for them.
  if (entry_exists(to)) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

namespace {

bool is_single_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The text of the link `name` of `dirfd`.
std::optional<std::string> read_link_at(int dirfd, const char* name) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dirfd, name, text.data(), text.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace

namespace {

// The bytes an entry takes on disk.
std::uint64_t allocated(const struct stat& st) { return static_cast<std::uint64_t>(st.st_blocks) * 512u; }

// Whether the user owns the folder `st` but has locked it against themself
// (as Go's module cache does, mode 0555): its entries could not be removed,
// nor the folder moved to another parent.
bool locked_by_owner(const struct stat& st) {
  return S_ISDIR(st.st_mode) && ::geteuid() != 0 && st.st_uid == ::geteuid() &&
         (st.st_mode & S_IRWXU) != S_IRWXU;
}

// The text of a removal or copy that stopped at a mount point.
std::string mounted_text(const std::string& path) {
  return sanitize_utf8(path) + " is where another file system is mounted; unmount it first";
}

}  // namespace

std::optional<mode_t> let_owner_in(int dir_fd, const std::string& name, const FileIdentity& id) {
  // By a handle of the folder itself: a name swapped for a link meanwhile
  // would send a chmod elsewhere.
  UniqueFd fd(platform::open_dir_at(dir_fd, name.c_str(), false));
  if (fd.get() < 0) {
    // A folder without read permission cannot be opened for listing.
    fd = UniqueFd(::openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  struct stat st{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || FileIdentity{st.st_dev, st.st_ino} != id) return std::nullopt;
  if (!locked_by_owner(st)) return std::nullopt;
  // fchmod does not take an O_PATH handle; its /proc name does.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::fchmod(fd.get(), (st.st_mode | S_IRWXU) & 07777) != 0 &&
      ::chmod(self.c_str(), (st.st_mode | S_IRWXU) & 07777) != 0) {
    return std::nullopt;
  }
  return static_cast<mode_t>(st.st_mode & 07777);
}

void give_mode_back(int dir_fd, const std::string& name, const FileIdentity& id, mode_t mode) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || FileIdentity{st.st_dev, st.st_ino} != id) return;
  (void)::fchmod(fd.get(), mode);
}

Status remove_at(int dir_fd, const std::string& name, std::uint64_t* freed) {
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err{os_error_text(errno)};
  std::uint64_t count = 0;
  // A file's space is freed when its last name goes; one still named
  // elsewhere (a hard link outside) frees nothing.
  auto unlinked = [&](const struct stat& gone) {
    if (S_ISDIR(gone.st_mode) || gone.st_nlink <= 1) count += allocated(gone);
  };
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return Err{os_error_text(errno)};
    unlinked(st);
    if (freed) *freed += count;
    return ok_status();
  }
  (void)let_owner_in(dir_fd, name, FileIdentity{st.st_dev, st.st_ino});
  // Files as the walk meets them, each folder once it has been left: every
  // step names one entry of a folder the walk holds open. Another mount
  // below is never entered: its files are not this entry's.
  std::optional<std::string> failure;
  auto keep = [&](std::string text) {
    if (!failure) failure = std::move(text);
  };
  platform::TreeWalkOptions options;
  options.dir_metadata = false;
  options.one_file_system = true;
  const bool opened = platform::walk_tree_below(
      dir_fd, name.c_str(), name, options,
      [&](const TreeEntry& e) {
        if (e.on_other_mount()) {
          keep(mounted_text(e.path()));
          return Visit::SkipChildren;
        }
        if (e.type == EntryType::Dir) {
          if (e.meta) (void)let_owner_in(e.dirfd, std::string(e.name), FileIdentity{e.meta->dev, e.meta->ino});
          return Visit::Continue;
        }
        struct stat gone{};
        const bool known = ::fstatat(e.dirfd, e.name.data(), &gone, AT_SYMLINK_NOFOLLOW) == 0;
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
        if (::unlinkat(e.dirfd, e.name.data(), AT_REMOVEDIR) != 0) {
          keep(os_error_text(errno));
        } else if (known) {
          unlinked(gone);
        }
      });
  if (freed) *freed += count;
  if (!opened || failure) return Err{failure ? *failure : os_error_text(EIO)};
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return Err{os_error_text(errno)};
  if (freed) *freed += allocated(st);
  return ok_status();
}

std::optional<std::string> mount_point_in(int dir_fd, const std::string& name, const std::string& path) {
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

Status remove_entry(const fs::path& p) {
  const fs::path entry = without_trailing_separators(p);
  fs::path parent = entry.parent_path();
  if (parent.empty()) parent = ".";
  return remove_in(parent, entry.filename().native());
}

namespace {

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

// A folder the copy lacks (AT_FDCWD is a handle too, and negative).
constexpr int kMissing = -1;

// Unlinks the file or link `name` of `dir_fd` when the copy holds it as it is
// now, as `copy_name` of the folder `copy_fd`, and (with `read`) the copy read
// this very file.
Status remove_if_copied(int dir_fd, const char* name, int copy_fd, const char* copy_name, const std::string& path_text,
                        const CopiedIdentities* read) {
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
  return ok_status();
}

// Removes what the open folder `item_fd` holds that its copy, the open
// folder `copy_top`, holds unchanged; the folder itself stays.
Status remove_copied_contents(int item_fd, const std::string& item_path, int copy_top, const CopiedIdentities* read) {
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

}  // namespace

Status remove_copied_original(const fs::path& original, const fs::path& copy) {
  const platform::PathAt at(original.native());
  struct stat st{};
  if (at.error() != 0) return Err{os_error_text(at.error())};
  if (::fstatat(at.dirfd(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err{os_error_text(errno)};
  const platform::PathAt copy_at(copy.native());
  if (!S_ISDIR(st.st_mode)) {
    const int copy_dir = copy_at.error() != 0 ? kMissing : copy_at.dirfd();
    return remove_if_copied(at.dirfd(), at.name(), copy_dir, copy_at.name(), platform::path_text(original), nullptr);
  }
  platform::UniqueFd item(platform::open_dir_at(at.dirfd(), at.name(), false));
  if (item.get() < 0) return Err{os_error_text(errno)};
  platform::UniqueFd copy_top(copy_at.error() != 0 ? -1 : platform::open_dir_at(copy_at.dirfd(), copy_at.name(), false));
  Status removed = remove_copied_contents(item.get(), original.native(), copy_top.get(), nullptr);
  if (::unlinkat(at.dirfd(), at.name(), AT_REMOVEDIR) != 0 && removed) return Err{os_error_text(errno)};
  return removed;
}

bool entry_exists_at(int dir_fd, const std::string& name) {
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

Status flush_file_system_at(int fd) {
  if (::syncfs(fd) != 0) return Err{os_error_text(errno)};
  return ok_status();
}

Status flush_file_system(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) fd = ::open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err{os_error_text(errno)};
  int rc = ::syncfs(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Err{os_error_text(err)};
  return ok_status();
}

namespace {

// Copies the bytes of `in` to `out`, leaving holes where the source has them.
Status copy_data(int in, int out, off_t size) {
  std::vector<char> buf(1 << 20);
  off_t pos = 0;
  off_t end = size;
  while (pos < end) {
    off_t data = ::lseek(in, pos, SEEK_DATA);
    off_t hole = end;
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      data = pos;                 // no hole support: copy everything
    } else {
      hole = ::lseek(in, data, SEEK_HOLE);
      if (hole < 0 || hole > end) hole = end;
    }
    off_t at = data;
    while (at < hole) {
      size_t want = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size())));
      ssize_t n = ::pread(in, buf.data(), want, at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err{os_error_text(errno)};
      }
      if (n == 0) {  // the file shrank while it was copied
        end = at;
        break;
      }
      ssize_t done = 0;
      while (done < n) {
        ssize_t w = ::pwrite(out, buf.data() + done, static_cast<size_t>(n - done), at + done);
        if (w < 0) {
          if (errno == EINTR) continue;
          return Err{os_error_text(errno)};
        }
        done += w;
      }
      at += n;
    }
    pos = std::max(hole, pos + 1);
    if (at < hole) break;
  }
  if (::ftruncate(out, end) != 0) return Err{os_error_text(errno)};
  return ok_status();
}

struct timespec time_spec(platform::TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec out{};
  out.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  out.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (out.tv_nsec < 0) {
    out.tv_nsec += 1'000'000'000;
    out.tv_sec -= 1;
  }
  return out;
}

// Gives the entry `name` of `dirfd` the owner (when the program may: as
// root), permission bits and times of `st`. The owner comes first: a change
// of owner clears the set-id bits.
void keep_attributes_at(int dirfd, const char* name, const struct stat& st) {
  if (::geteuid() == 0) (void)::fchownat(dirfd, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
  if (!S_ISLNK(st.st_mode)) ::fchmodat(dirfd, name, st.st_mode & 07777, 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(dirfd, name, times, AT_SYMLINK_NOFOLLOW);
}

void keep_mode_and_times_at(int dirfd, const char* name, const Metadata& meta) {
  ::fchmodat(dirfd, name, meta.mode & 07777, 0);
  struct timespec times[2] = {time_spec(meta.accessed), time_spec(meta.modified)};
  ::utimensat(dirfd, name, times, AT_SYMLINK_NOFOLLOW);
}

// Gives the open `out` the extended attributes of the open `in`. Only the
// user's own attributes must arrive: the system's namespaces (security
// labels, the trusted namespace) are the system's to give, and best effort.
Status copy_xattrs(int in, int out, const std::string& source_text) {
  std::vector<char> names(1024);
  ssize_t n = 0;
  for (;;) {
    n = ::flistxattr(in, names.data(), names.size());
    if (n >= 0) break;
    if (errno == ENOTSUP) return ok_status();
    if (errno != ERANGE) return Err{source_text + ": its extended attributes cannot be read: " + os_error_text(errno)};
    names.resize(names.size() * 4);
  }
  std::vector<char> value(4096);
  for (ssize_t at = 0; at < n;) {
    const char* key = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(key)) + 1;
    ssize_t len = 0;
    for (;;) {
      len = ::fgetxattr(in, key, value.data(), value.size());
      if (len >= 0 || errno != ERANGE) break;
      value.resize(value.size() * 4);
    }
    const bool users = std::strncmp(key, "user.", 5) == 0;
    if (len < 0) {
      if (!users) continue;
      return Err{source_text + ": its extended attribute " + key + " cannot be read: " + os_error_text(errno)};
    }
    if (::fsetxattr(out, key, value.data(), static_cast<size_t>(len), 0) != 0 && users) {
      return Err{source_text + ": its extended attribute " + key + " cannot be kept: " + os_error_text(errno)};
    }
  }
  return ok_status();
}

using FileId = FileIdentity;

std::string cycle_text(const std::string& link) {
  return "Link cycle: " + platform::sanitize_utf8(link) + " leads back into a folder that is being copied";
}

// Makes at `name` of `target_fd` a link with the same text as the link `name`
// of `source_fd`.
Status copy_link_at(int source_fd, const char* source_name, int target_fd, const char* target_name) {
  auto text = read_link_at(source_fd, source_name);
  if (!text) return Err{os_error_text(errno)};
  if (::symlinkat(text->c_str(), target_fd, target_name) != 0) return Err{os_error_text(errno)};
  struct stat st{};
  if (::geteuid() == 0 && ::fstatat(source_fd, source_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    (void)::fchownat(target_fd, target_name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
  }
  return ok_status();
}

// Copies one regular file, the entry `source_name` of `source_fd` (a final
// link followed only with `follow`), to the new entry `target_name` of
// `target_fd`. The error is the bare reason.
Status copy_file_at(int source_fd, const char* source_name, bool follow, const std::string& source_text, int target_fd,
                    const char* target_name, bool* target_created, CopiedIdentities* read = nullptr,
                    const FileIdentity* expected = nullptr) {
  if (target_created) *target_created = false;
  const int nofollow = follow ? 0 : O_NOFOLLOW;
  // Devices and pipes are never opened: opening one can have effects of its own.
  struct stat before{};
  if (::fstatat(source_fd, source_name, &before, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return Err{os_error_text(errno)};
  if (!S_ISREG(before.st_mode)) return Err{source_text + " is not a regular file"};
  // Non-blocking, so that a pipe swapped in meanwhile cannot hang the copy.
  platform::UniqueFd in(::openat(source_fd, source_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | nofollow));
  if (in.get() < 0) return Err{os_error_text(errno)};
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return Err{os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Err{source_text + " is not a regular file"};
  if (expected && (st.st_dev != expected->dev || st.st_ino != expected->ino)) {
    return Err{source_text + " changed after it was checked"};
  }
  if (read) read->insert(FileIdentity{st.st_dev, st.st_ino});
  int out = ::openat(target_fd, target_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return Err{os_error_text(errno)};
  if (target_created) *target_created = true;
  Status copied = copy_data(in.get(), out, st.st_size);
  if (copied) copied = copy_xattrs(in.get(), out, source_text);
  in.reset();
  if (copied) {
    if (::geteuid() == 0) (void)::fchown(out, st.st_uid, st.st_gid);
    ::fchmod(out, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  if (::close(out) != 0 && copied) return Err{os_error_text(errno)};
  return copied;
}

// Makes at `target_name` of `target_fd` a pipe or a socket entry like the
// entry `source_name` of `source_fd`: such an entry holds no data, only its
// kind, owner, mode and times.
Status copy_node_at(int source_fd, const char* source_name, const std::string& source_text, int target_fd,
                    const char* target_name) {
  struct stat st{};
  if (::fstatat(source_fd, source_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Err{os_error_text(errno)};
  if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
    return Err{source_text + " is not a regular file, folder, link, pipe or socket"};
  }
  if (::mknodat(target_fd, target_name, (st.st_mode & S_IFMT) | 0600, 0) != 0) return Err{os_error_text(errno)};
  keep_attributes_at(target_fd, target_name, st);
  return ok_status();
}

// The owner, permission bits and times each copied folder is to get, by the
// copy's identity; given once the whole copy stands (filling a folder
// changes its times, and a folder without write permission could not be
// filled).
using FolderTimes = std::map<FileId, struct stat>;

// Opens the folder reached from `top` by `names`, one name at a time and no
// link followed; `top` itself (duplicated) for no names.
UniqueFd open_below(int top, const std::vector<std::string>& names, size_t count) {
  UniqueFd fd(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count && fd.get() >= 0; ++i) fd = UniqueFd(platform::open_dir_at(fd.get(), names[i].c_str(), false));
  return fd;
}

// Where a copy put the first name of a file that has several: the folders
// from the copy's top, and the name. The other names are made links to it,
// so that the copy holds one file under several names, as the source does.
struct FirstName {
  std::vector<std::string> folders;
  std::string name;
};
using LinkedFiles = std::map<FileId, FirstName>;

// Copies the folder `source_name` of `source_fd` (whose path is
// `source_path`) into the existing folder `target_fd`. `ancestors` are the
// folders being copied around this one (and the copy itself): a link that
// reaches one of them would copy without end. Another mount below the
// source is never entered: the copy fails there.
Status copy_tree(int source_fd, const char* source_name, const std::string& source_path, int target_fd, Links links,
                 const std::vector<FileId>& ancestors, FolderTimes& times, CopiedIdentities* read = nullptr) {
  std::optional<Err> failure;
  std::optional<int> pending;  // the walker's last error
  std::vector<FileId> chain;   // folders above the current entry, by depth
  std::vector<std::string> folders;  // the names of those folders below the top
  LinkedFiles linked;
  MirrorFolders made(target_fd);

  auto fail = [&](std::string text) {
    if (!failure) failure = Err{std::move(text)};
    return Visit::Stop;
  };

  int root_err = 0;
  auto root_meta = platform::read_metadata_at(source_fd, source_name, true, &root_err);
  if (!root_meta) return Err{"readdir failed: " + os_error_text(root_err)};
  if (root_meta->type != EntryType::Dir) return Err{"readdir failed: " + os_error_text(ENOTDIR)};
  const FileId root_id{root_meta->dev, root_meta->ino};
  if (std::find(ancestors.begin(), ancestors.end(), root_id) != ancestors.end()) return Err{cycle_text(source_path)};
  chain = {root_id};
  if (read) read->insert(root_id);

  platform::TreeWalkOptions options;
  options.follow_start = true;
  options.one_file_system = true;
  const bool opened = platform::walk_tree_below(
      source_fd, source_name, source_path, options,
      [&](const TreeEntry& e) -> Visit {
        if (failure) return Visit::Stop;
        if (!e.meta) return fail("entry error: " + os_error_text(pending ? *pending : EIO));
        // An error before an entry that could be read: a folder above could
        // not be listed (in full).
        if (pending) return fail("readdir failed: " + os_error_text(*pending));
        if (e.on_other_mount()) return fail("copy failed: " + mounted_text(e.path()));
        chain.resize(static_cast<size_t>(e.depth));
        folders.resize(static_cast<size_t>(e.depth) - 1);
        made.keep(static_cast<size_t>(e.depth));
        const int to = made.top();
        if (to < 0) return fail("mkdir failed: " + os_error_text(ENOENT));
        const char* name = e.name.data();
        EntryType type = e.type;
        Metadata meta = *e.meta;
        if (type == EntryType::Symlink) {
          if (links == Links::Keep) {
            if (read) read->insert(FileId{meta.dev, meta.ino});
            if (auto s = copy_link_at(e.dirfd, name, to, name); !s) return fail("copy failed: " + s.error());
            return Visit::Continue;
          }
          int err = 0;
          auto followed = platform::read_metadata_at(e.dirfd, name, true, &err);
          if (!followed) return fail("copy failed: " + platform::sanitize_utf8(e.path()) + ": " + os_error_text(err));
          meta = *followed;
          type = followed->type;
        }
        switch (type) {
          case EntryType::Dir: {
            // Reached through a followed link, a plain folder can be the copy
            // itself (a link to the destination): it would be copied into
            // itself at every level.
            if (e.type == EntryType::Dir &&
                std::find(ancestors.begin(), ancestors.end(), FileId{meta.dev, meta.ino}) != ancestors.end()) {
              return fail(cycle_text(e.path()));
            }
            if (::mkdirat(to, name, 0700) != 0) return fail("mkdir failed: " + os_error_text(errno));
            platform::UniqueFd dir(platform::open_dir_at(to, name, false));
            if (dir.get() < 0) return fail("mkdir failed: " + os_error_text(errno));
            {
              platform::UniqueFd in(::openat(e.dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                                                (e.type == EntryType::Symlink ? 0 : O_NOFOLLOW)));
              struct stat source_st{}, st{};
              if (in.get() < 0 || ::fstat(in.get(), &source_st) != 0) {
                return fail("copy failed: " + platform::sanitize_utf8(e.path()) + ": " + os_error_text(errno));
              }
              if (auto x = copy_xattrs(in.get(), dir.get(), platform::sanitize_utf8(e.path())); !x) {
                return fail("copy failed: " + x.error());
              }
              if (::fstat(dir.get(), &st) == 0) times[FileId{st.st_dev, st.st_ino}] = source_st;
            }
            if (e.type == EntryType::Symlink) {
              std::vector<FileId> around = ancestors;
              around.insert(around.end(), chain.begin(), chain.end());
              if (auto s = copy_tree(e.dirfd, name, e.path(), dir.get(), links, around, times, read); !s) {
                return fail(s.error());
              }
              return Visit::Continue;
            }
            made.push(std::move(dir), name);
            chain.push_back(FileId{meta.dev, meta.ino});
            folders.emplace_back(e.name);
            if (read) read->insert(FileId{meta.dev, meta.ino});
            return Visit::Continue;
          }
          case EntryType::File: {
            const FileId id{meta.dev, meta.ino};
            if (meta.links > 1) {
              if (auto first = linked.find(id); first != linked.end()) {
                UniqueFd at = open_below(target_fd, first->second.folders, first->second.folders.size());
                if (at.get() >= 0 && ::linkat(at.get(), first->second.name.c_str(), to, name, 0) == 0) {
                  if (read) read->insert(id);
                  return Visit::Continue;
                }
                // Too many names for the target's file system: a copy of its own.
              }
            }
            if (auto s = copy_file_at(e.dirfd, name, e.type == EntryType::Symlink, platform::sanitize_utf8(e.path()), to,
                                      name, nullptr, read);
                !s)
              return fail("copy failed: " + s.error());
            if (meta.links > 1 && e.type == EntryType::File) linked.emplace(id, FirstName{folders, std::string(e.name)});
            return Visit::Continue;
          }
          default:
            if (auto s = copy_node_at(e.dirfd, name, platform::sanitize_utf8(e.path()), to, name); !s) {
              return fail("copy failed: " + s.error());
            }
            if (read) read->insert(FileId{meta.dev, meta.ino});
            return Visit::Continue;
        }
      },
      [&](std::string_view, int err) {
        if (!pending) pending = err;
      });
  if (failure) return *failure;
  if (!opened || pending) return Err{"readdir failed: " + os_error_text(pending ? *pending : EIO)};
  return ok_status();
}

// Gives every folder below `target_fd` that the copy made its source's
// owner, permission bits and times, deepest first.
void keep_folder_times(int target_fd, const std::string& target_path, const FolderTimes& times) {
  platform::TreeWalkOptions options;
  options.dir_metadata = false;
  platform::walk_tree_below(
      target_fd, ".", target_path, options,
      [](const TreeEntry& e) { return e.type == EntryType::Dir ? Visit::Continue : Visit::SkipChildren; }, {},
      [&](const TreeEntry& e) {
        struct stat st{};
        if (::fstatat(e.dirfd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        auto it = times.find(FileId{st.st_dev, st.st_ino});
        if (it != times.end()) keep_attributes_at(e.dirfd, e.name.data(), it->second);
      });
}

}  // namespace

Status copy_file_exclusive(const fs::path& source, const fs::path& target, bool* target_created) {
  if (target_created) *target_created = false;
  const platform::PathAt from(source.native());
  const platform::PathAt to(target.native());
  if (from.error() != 0) return Err{os_error_text(from.error())};
  if (to.error() != 0) return Err{os_error_text(to.error())};
  return copy_file_at(from.dirfd(), from.name(), true, platform::path_text(source), to.dirfd(), to.name(), target_created);
}

void copy_mode_and_times(const fs::path& source, const fs::path& target) {
  auto meta = platform::read_metadata(source, true);
  const platform::PathAt at(target.native());
  if (meta && at.error() == 0) keep_mode_and_times_at(at.dirfd(), at.name(), *meta);
}

Status copy_link(const fs::path& source, const fs::path& target) {
  const platform::PathAt from(source.native());
  const platform::PathAt to(target.native());
  if (from.error() != 0) return Err{os_error_text(from.error())};
  if (to.error() != 0) return Err{os_error_text(to.error())};
  return copy_link_at(from.dirfd(), from.name(), to.dirfd(), to.name());
}

Status copy_dir_contents(const fs::path& source, const fs::path& target, Links links) {
  const platform::PathAt to(target.native());
  if (to.error() != 0) return Err{"mkdir failed: " + os_error_text(to.error())};
  platform::UniqueFd target_fd(platform::open_dir_at(to.dirfd(), to.name(), false));
  if (target_fd.get() < 0) return Err{"mkdir failed: " + os_error_text(errno)};
  std::vector<FileId> around;
  if (struct stat st{}; ::fstat(target_fd.get(), &st) == 0) around.push_back(FileId{st.st_dev, st.st_ino});
  const std::string source_path = without_trailing_separators(source).native();
  const platform::PathAt from(source_path);
  if (from.error() != 0) return Err{"readdir failed: " + os_error_text(from.error())};
  FolderTimes times;
  Status copied = copy_tree(from.dirfd(), from.name(), source_path, target_fd.get(), links, around, times);
  if (copied) keep_folder_times(target_fd.get(), target.native(), times);
  return copied;
}

CopyOutcome copy_dir_recursive(const fs::path& source, const fs::path& target, Links links) {
  CopyOutcome out;
  if (fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      out.status = Err{"mkdir failed: " + ec.message()};
      return out;
    }
  }
  const platform::PathAt at(target.native());
  if (at.error() != 0 || ::mkdirat(at.dirfd(), at.name(), 0700) != 0) {
    out.status = Err{"mkdir failed: " + os_error_text(at.error() != 0 ? at.error() : errno)};
    return out;
  }
  out.created_target = true;
  out.status = copy_dir_contents(source, target, links);
  if (out.status) copy_mode_and_times(source, target);
  return out;
}

// ---- Acting on what was checked ------------------------------------------

namespace {

FileIdentity identity_of(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino}; }

Result<FileIdentity> identity_of_fd(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Err{os_error_text(errno)};
  return identity_of(st);
}

// Whether the open folder `fd` has `name`, and what it is then.
std::optional<struct stat> entry_at(int fd, const char* name, int* error_number) {
  struct stat st{};
  if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (error_number) *error_number = errno;
    return std::nullopt;
  }
  return st;
}

}  // namespace

bool still_is(int dir_fd, const std::string& name, const FileIdentity& id) {
  auto st = entry_at(dir_fd, name.c_str(), nullptr);
  return st && identity_of(*st) == id;
}

int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without the no-replace flag: look first (see rename_noreplace).
  if (entry_at(to_dir, to, nullptr) || errno != ENOENT) return EEXIST;
  if (::renameat(from_dir, from, to_dir, to) == 0) return 0;
  return errno;
}

int move_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  bool unlocked = false;
  mode_t mode = 0;
  FileIdentity id;
  if (auto st = entry_at(from_dir, from.c_str(), nullptr); st && S_ISDIR(st->st_mode)) {
    id = identity_of(*st);
    if (auto m = let_owner_in(from_dir, from, id)) {
      unlocked = true;
      mode = *m;
    }
  }
  const int rc = rename_noreplace_at(from_dir, from.c_str(), to_dir, to.c_str());
  if (unlocked) rc == 0 ? give_mode_back(to_dir, to, id, mode) : give_mode_back(from_dir, from, id, mode);
  return rc;
}

Result<HeldEntry> hold_at(int dir_fd, const std::string& name) {
  if (!is_single_name(name)) return Err{os_error_text(EINVAL)};
  HeldEntry held;
  held.parent = UniqueFd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (held.parent.get() < 0) return Err{os_error_text(errno)};
  auto parent_id = identity_of_fd(held.parent.get());
  if (!parent_id) return Err{parent_id.error()};
  held.parent_id = parent_id.value();
  held.name = name;
  held.path = name;
  int err = 0;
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
    for (auto r = top.begin(); r != top.end(); ++r, ++i) {
      if (i == item.end() || *i != *r) return Err{outside};
    }
    for (; i != item.end(); ++i) {
      const std::string& n = i->native();
      if (n.empty()) continue;
      if (!is_single_name(n)) return Err{path_text(item) + ": the path goes through \"" + n + "\""};
      names.push_back(n);
    }
  }
  if (names.empty()) return Err{outside};
  const PathAt at(top.native());
  if (at.error() != 0) return Err{path_text(top) + ": " + os_error_text(at.error())};
  UniqueFd dir(platform::open_dir_at(at.dirfd(), at.name(), true));
  if (dir.get() < 0) return Err{path_text(top) + ": " + os_error_text(errno)};
  fs::path reached = top;
  for (size_t k = 0; k + 1 < names.size(); ++k) {
    reached /= names[k];
    const char* n = names[k].c_str();
    int fd = platform::open_dir_at(dir.get(), n, false);
    if (fd < 0 && errno == ENOENT && missing == MissingFolders::Make) {
      if (::mkdirat(dir.get(), n, 0777) != 0 && errno != EEXIST) return Err{path_text(reached) + ": " + os_error_text(errno)};
      fd = platform::open_dir_at(dir.get(), n, false);
    }
    if (fd < 0) {
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR) return Err{path_text(reached) + " is a link or not a folder"};
      return Err{path_text(reached) + ": " + os_error_text(err)};
    }
    dir = UniqueFd(fd);
  }
  auto held = hold_at(dir.get(), names.back());
  if (held) held.value().path = item.native();
  return held;
}

Result<UniqueFd> open_held_dir(const HeldEntry& held) {
  UniqueFd fd(platform::open_dir_at(held.parent.get(), held.name.c_str(), false));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) return Err{"it changed after it was checked"};
    return Err{os_error_text(err)};
  }
  auto id = identity_of_fd(fd.get());
  if (!id) return Err{id.error()};
  if (id.value() != held.id) return Err{"it changed after it was checked"};
  return fd;
}

Status copy_held(const HeldEntry& from, int to_dir, const std::string& to_name, Links links, CopiedIdentities* read) {
  const int parent = from.parent.get();
  const char* name = from.name.c_str();
  if (!still_is(parent, from.name, from.id)) return Err{"it changed after it was checked"};
  if (from.is_link()) {
    if (read) read->insert(from.id);
    return copy_link_at(parent, name, to_dir, to_name.c_str());
  }
  if (S_ISFIFO(from.mode) || S_ISSOCK(from.mode)) {
    if (read) read->insert(from.id);
    return copy_node_at(parent, name, sanitize_utf8(from.path), to_dir, to_name.c_str());
  }
  if (!from.is_dir()) {
    bool created = false;
    Status copied =
        copy_file_at(parent, name, false, sanitize_utf8(from.path), to_dir, to_name.c_str(), &created, read, &from.id);
    if (!copied && created) (void)remove_at(to_dir, to_name);
    return copied;
  }
  auto source = open_held_dir(from);
  if (!source) return Err{"readdir failed: " + source.error()};
  if (::mkdirat(to_dir, to_name.c_str(), 0700) != 0) return Err{"mkdir failed: " + os_error_text(errno)};
  auto fail = [&](Status s) {
    (void)remove_at(to_dir, to_name);
    return s;
  };
  UniqueFd target(platform::open_dir_at(to_dir, to_name.c_str(), false));
  if (target.get() < 0) return fail(Err{"mkdir failed: " + os_error_text(errno)});
  if (auto x = copy_xattrs(source.value().get(), target.get(), sanitize_utf8(from.path)); !x) {
    return fail(Err{"copy failed: " + x.error()});
  }
  std::vector<FileId> around;
  if (auto id = identity_of_fd(target.get())) around.push_back(id.value());
  FolderTimes times;
  // Paths in errors name the entry by its place as the caller knows it.
  Status copied = copy_tree(source.value().get(), ".", from.path, target.get(), links, around, times, read);
  if (!copied) return fail(copied);
  keep_folder_times(target.get(), to_name, times);
  if (struct stat st{}; ::fstat(source.value().get(), &st) == 0) keep_attributes_at(to_dir, to_name.c_str(), st);
  return ok_status();
}

Status remove_copied_held(const HeldEntry& original, int copy_dir, const std::string& copy_name,
                          const CopiedIdentities* read, int original_fd) {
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

Status put_back_held(int copy_dir, const std::string& copy_name, const HeldEntry& original, int original_fd) {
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
    if (!now) return copy_held(copy.value(), parent, original.name, Links::Keep);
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
  platform::TreeWalkOptions options;
  options.follow_start = true;
  const bool opened = platform::walk_tree_below(
      from.value().get(), ".", copy_name, options,
      [&](const TreeEntry& e) -> Visit {
        target.keep(static_cast<size_t>(e.depth));
        folders.resize(static_cast<size_t>(e.depth) - 1);
        const int to = target.top();
        if (to < 0) return fail(sanitize_utf8(original.path + e.path().substr(copy_name.size())) + ": " +
                                os_error_text(ENOENT));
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
          if (there) (void)let_owner_in(to, std::string(e.name), identity_of(*there));
          if (!there) {
            UniqueFd in(::openat(e.dirfd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (in.get() < 0) return fail(os_error_text(errno));
            if (auto x = copy_xattrs(in.get(), dir.get(), sanitize_utf8(e.path())); !x) return fail(x.error());
          }
          times[identity_of(st)] = *want;
          target.push(std::move(dir), n);
          folders.emplace_back(e.name);
          return Visit::Continue;
        }
        // What stayed in place is the user's, as it is now; the check of
        // the whole item afterwards says whether anything is missing.
        if (there) return Visit::SkipChildren;
        if (e.type == EntryType::File && e.meta && e.meta->links > 1 && link_to_sibling(*e.meta, *want, to, n)) {
          return Visit::Continue;
        }
        auto piece = hold_at(e.dirfd, std::string(e.name));
        if (!piece) return fail(piece.error());
        if (auto s = copy_held(piece.value(), to, std::string(e.name), Links::Keep); !s) return fail(s.error());
        return Visit::SkipChildren;
      },
      [&](std::string_view, int error_number) {
        if (!failure) failure = os_error_text(error_number);
      });
  if (!opened && !failure) failure = os_error_text(EIO);
  keep_folder_times(original_fd, text, times);
  if (struct stat top{}; ::fstat(from.value().get(), &top) == 0) {
    if (::geteuid() == 0) (void)::fchown(original_fd, top.st_uid, top.st_gid);
    (void)::fchmod(original_fd, top.st_mode & 07777);
    struct timespec when[2] = {top.st_atim, top.st_mtim};
    (void)::futimens(original_fd, when);
  }
  if (failure) return Err{*failure};
  return ok_status();
}

Status holds_whole_item(const HeldEntry& original, int original_fd, int copy_dir, const std::string& copy_name,
                        const CopiedIdentities* read) {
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
      if (now.value().id == original.id) return ok_status();
      auto a = entry_at(original.parent.get(), original.name.c_str(), nullptr);
      auto b = entry_at(copy_dir, copy_name.c_str(), nullptr);
      if (!a || !b || (a->st_mode & S_IFMT) != (b->st_mode & S_IFMT)) return Err{text + " is of another kind"};
      const bool same = S_ISREG(a->st_mode)
                            ? a->st_size == b->st_size && a->st_mtim.tv_sec == b->st_mtim.tv_sec
                            : !S_ISLNK(a->st_mode) ||
                                  read_link_at(original.parent.get(), original.name.c_str()) ==
                                      read_link_at(copy_dir, copy_name.c_str());
      if (!same) return Err{text + " is another file than the one copied"};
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
          return Visit::Continue;
        }
        if (S_ISLNK(want->st_mode) && read_link_at(to, n) != read_link_at(e.dirfd, n)) {
          missing = named() + " leads elsewhere";
          return Visit::Stop;
        }
        if (S_ISREG(want->st_mode)) {
          const bool own_file = read && read->count(identity_of(*there));
          const bool same = there->st_size == want->st_size && there->st_mtim.tv_sec == want->st_mtim.tv_sec;
          if (!own_file && !same) {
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

namespace {

// Whether the file `name` of `dir_fd` holds the start of the file `other` of
// `other_dir`.
bool file_is_start_of(int dir_fd, const char* name, int other_dir, const char* other) {
  UniqueFd a(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  UniqueFd b(::openat(other_dir, other, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat sa{}, sb{};
  if (a.get() < 0 || b.get() < 0 || ::fstat(a.get(), &sa) != 0 || ::fstat(b.get(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size > sb.st_size) return false;
  std::vector<char> x(1 << 16), y(1 << 16);
  for (off_t at = 0; at < sa.st_size;) {
    const ssize_t n = ::pread(a.get(), x.data(), x.size(), at);
    if (n <= 0) return n == 0;
    if (::pread(b.get(), y.data(), static_cast<size_t>(n), at) != n || std::memcmp(x.data(), y.data(), n) != 0) {
      return false;
    }
    at += n;
  }
  return true;
}

// Whether `name` of `dir_fd` is the same kind of entry as `other` of
// `other_dir`, and (for a file or link) holds only what that one holds.
bool entry_within(int dir_fd, const char* name, int other_dir, const char* other) {
  struct stat a{}, b{};
  if (::fstatat(dir_fd, name, &a, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (::fstatat(other_dir, other, &b, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) return false;
  if (S_ISLNK(a.st_mode)) return read_link_at(dir_fd, name) == read_link_at(other_dir, other);
  if (S_ISREG(a.st_mode)) return file_is_start_of(dir_fd, name, other_dir, other);
  return S_ISDIR(a.st_mode) || S_ISFIFO(a.st_mode) || S_ISSOCK(a.st_mode);
}

}  // namespace

bool holds_only_what(int dir_fd, const std::string& name, int copy_dir, const std::string& copy_name) {
  if (!entry_within(dir_fd, name.c_str(), copy_dir, copy_name.c_str())) return false;
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return true;
  UniqueFd top(platform::open_dir_at(copy_dir, copy_name.c_str(), false));
  if (top.get() < 0) return false;
  bool within = true;
  MirrorFolders other(top.get());
  platform::TreeWalkOptions options;
  const bool opened = platform::walk_tree_below(
      dir_fd, name.c_str(), name, options,
      [&](const TreeEntry& e) {
        other.keep(static_cast<size_t>(e.depth));
        const int to = other.top();
        if (to < 0 || !entry_within(e.dirfd, e.name.data(), to, e.name.data())) {
          within = false;
          return Visit::Stop;
        }
        if (e.type == EntryType::Dir) other.enter(e.name.data());
        return Visit::Continue;
      },
      [&](std::string_view, int) { within = false; });
  return opened && within;
}

namespace {

struct Seen {
  mode_t type;
  off_t size;
  struct timespec modified;
  std::string link;
};

// Every entry below the open folder `fd`, by its path relative to it.
Result<std::map<std::string, Seen>> list_tree(int fd) {
  std::map<std::string, Seen> out;
  std::optional<int> failure;
  platform::TreeWalkOptions options;
  options.follow_start = true;
  const bool opened = platform::walk_tree_below(
      fd, ".", "", options,
      [&](const TreeEntry& e) {
        struct stat st{};
        if (::fstatat(e.dirfd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (!failure) failure = errno;
          return Visit::Stop;
        }
        Seen seen{static_cast<mode_t>(st.st_mode & S_IFMT), st.st_size, st.st_mtim, {}};
        if (S_ISLNK(st.st_mode)) seen.link = read_link_at(e.dirfd, e.name.data()).value_or("");
        if (S_ISDIR(st.st_mode)) seen.size = 0;
        out.emplace(e.path(), std::move(seen));
        return Visit::Continue;
      },
      [&](std::string_view, int err) {
        if (!failure) failure = err;
      });
  if (!opened || failure) return Err{os_error_text(failure ? *failure : EIO)};
  return out;
}

}  // namespace

Status same_tree(int a, const std::string& a_path, int b) {
  auto first = list_tree(a);
  if (!first) return Err{a_path + ": " + first.error()};
  auto second = list_tree(b);
  if (!second) return Err{second.error()};
  auto named = [&](const std::string& rel) { return sanitize_utf8(a_path + "/" + rel); };
  for (const auto& [rel, x] : first.value()) {
    auto it = second.value().find(rel);
    if (it == second.value().end()) return Err{named(rel) + " is missing from the copy"};
    const Seen& y = it->second;
    if (x.type != y.type) return Err{named(rel) + " is of another kind in the copy"};
    if (x.type == S_IFREG) {
      const bool same_time = x.modified.tv_sec == y.modified.tv_sec &&
                             (x.modified.tv_nsec == y.modified.tv_nsec || y.modified.tv_nsec == 0);
      if (x.size != y.size) return Err{named(rel) + " has another size in the copy"};
      if (!same_time) return Err{named(rel) + " changed while it was copied"};
    }
    if (x.type == S_IFLNK && x.link != y.link) return Err{named(rel) + " leads elsewhere in the copy"};
  }
  for (const auto& [rel, y] : second.value()) {
    if (!first.value().count(rel)) return Err{named(rel) + " is in the copy but no longer in the original"};
  }
  return ok_status();
}

}  // namespace quorvane::platform
