#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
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

std::uint64_t dir_size(const fs::path& folder) { return platform::tree_size(folder); }

std::uint64_t path_size(const fs::path& p) {
  auto meta = platform::read_metadata(p, true);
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

Status remove_at(int dir_fd, const std::string& name) {
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err{os_error_text(errno)};
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return Err{os_error_text(errno)};
    return ok_status();
  }
  // Files as the walk meets them, each folder once it has been left: every
  // step names one entry of a folder the walk holds open.
  std::optional<std::string> failure;
  auto keep = [&](int err) {
    if (!failure) failure = os_error_text(err);
  };
  platform::TreeWalkOptions options;
  options.dir_metadata = false;
  const bool opened = platform::walk_tree_below(
      dir_fd, name.c_str(), name, options,
      [&](const TreeEntry& e) {
        if (e.type != EntryType::Dir && ::unlinkat(e.dirfd, e.name.data(), 0) != 0) keep(errno);
        return Visit::Continue;
      },
      [&](std::string_view, int err) { keep(err); },
      [&](const TreeEntry& e) {
        if (::unlinkat(e.dirfd, e.name.data(), AT_REMOVEDIR) != 0) keep(errno);
      });
  if (!opened || failure) return Err{failure ? *failure : os_error_text(EIO)};
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return Err{os_error_text(errno)};
  return ok_status();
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
// now, as `copy_name` of the folder `copy_fd`.
Status remove_if_copied(int dir_fd, const char* name, int copy_fd, const char* copy_name, const std::string& path_text) {
  struct stat a{}, b{};
  if (::fstatat(dir_fd, name, &a, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? ok_status() : Status(Err{os_error_text(errno)});
  }
  const std::string kept = path_text + " changed after it was copied and stays in place";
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
  } else {
    return Err{kept};
  }
  if (::unlinkat(dir_fd, name, 0) != 0) return Err{os_error_text(errno)};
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
    return remove_if_copied(at.dirfd(), at.name(), copy_dir, copy_at.name(), platform::path_text(original));
  }
  std::optional<std::string> failure;
  auto keep = [&](std::string text) {
    if (!failure) failure = std::move(text);
  };
  platform::UniqueFd copy_top(copy_at.error() != 0 ? -1 : platform::open_dir_at(copy_at.dirfd(), copy_at.name(), false));
  MirrorFolders copied(copy_top.get());
  // Files as the walk meets them, each folder once it is left: a folder
  // still holding what changed stays, with every folder above it.
  platform::walk_tree(
      original.native(), {},
      [&](const TreeEntry& e) {
        if (e.depth == 0) return Visit::Continue;
        copied.keep(static_cast<size_t>(e.depth));
        if (e.type == EntryType::Dir) {
          copied.enter(e.name.data());
          return Visit::Continue;
        }
        const int copy_fd = copied.top();
        if (auto s = remove_if_copied(e.dirfd, e.name.data(), copy_fd, e.name.data(), platform::path_text(fs::path(e.path())));
            !s)
          keep(s.error());
        return Visit::Continue;
      },
      [&](std::string_view, int err) { keep(os_error_text(err)); },
      [&](const TreeEntry& e) {
        if (::unlinkat(e.dirfd, e.name.data(), AT_REMOVEDIR) != 0) keep(os_error_text(errno));
      });
  if (::unlinkat(at.dirfd(), at.name(), AT_REMOVEDIR) != 0) keep(os_error_text(errno));
  if (failure) return Err{*failure};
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

// Gives the entry `name` of `dirfd` the permission bits and times of `meta`.
void keep_mode_and_times_at(int dirfd, const char* name, const Metadata& meta) {
  ::fchmodat(dirfd, name, meta.mode & 07777, 0);
  struct timespec times[2] = {time_spec(meta.accessed), time_spec(meta.modified)};
  ::utimensat(dirfd, name, times, AT_SYMLINK_NOFOLLOW);
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

std::string cycle_text(const std::string& link) {
  return "Link cycle: " + platform::sanitize_utf8(link) + " leads back into a folder that is being copied";
}

// Makes at `name` of `target_fd` a link with the same text as the link `name`
// of `source_fd`.
Status copy_link_at(int source_fd, const char* source_name, int target_fd, const char* target_name) {
  auto text = read_link_at(source_fd, source_name);
  if (!text) return Err{os_error_text(errno)};
  if (::symlinkat(text->c_str(), target_fd, target_name) != 0) return Err{os_error_text(errno)};
  return ok_status();
}

// Copies one regular file, the entry `source_name` of `source_fd` (a final
// link followed only with `follow`), to the new entry `target_name` of
// `target_fd`. The error is the bare reason.
Status copy_file_at(int source_fd, const char* source_name, bool follow, const std::string& source_text, int target_fd,
                    const char* target_name, bool* target_created) {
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
  int out = ::openat(target_fd, target_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return Err{os_error_text(errno)};
  if (target_created) *target_created = true;
  Status copied = copy_data(in.get(), out, st.st_size);
  in.reset();
  if (copied) {
    ::fchmod(out, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  if (::close(out) != 0 && copied) return Err{os_error_text(errno)};
  return copied;
}

// The permission bits and times each copied folder is to get, by the copy's
// identity; given once the whole copy stands (filling a folder changes its
// times, and a folder without write permission could not be filled).
using FolderTimes = std::map<FileId, Metadata>;

// Copies the folder `source_name` of `source_fd` (whose path is
// `source_path`) into the existing folder `target_fd`. `ancestors` are the
// folders being copied around this one (and the copy itself): a link that
// reaches one of them would copy without end.
Status copy_tree(int source_fd, const char* source_name, const std::string& source_path, int target_fd, Links links,
                 const std::vector<FileId>& ancestors, FolderTimes& times) {
  std::optional<Err> failure;
  std::optional<int> pending;  // the walker's last error
  std::vector<FileId> chain;   // folders above the current entry, by depth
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

  platform::TreeWalkOptions options;
  options.follow_start = true;
  const bool opened = platform::walk_tree_below(
      source_fd, source_name, source_path, options,
      [&](const TreeEntry& e) -> Visit {
        if (failure) return Visit::Stop;
        if (!e.meta) return fail("entry error: " + os_error_text(pending ? *pending : EIO));
        // An error before an entry that could be read: a folder above could
        // not be listed (in full).
        if (pending) return fail("readdir failed: " + os_error_text(*pending));
        chain.resize(static_cast<size_t>(e.depth));
        made.keep(static_cast<size_t>(e.depth));
        const int to = made.top();
        if (to < 0) return fail("mkdir failed: " + os_error_text(ENOENT));
        const char* name = e.name.data();
        EntryType type = e.type;
        Metadata meta = *e.meta;
        if (type == EntryType::Symlink) {
          if (links == Links::Keep) {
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
            struct stat st{};
            if (::fstat(dir.get(), &st) == 0) times[FileId{st.st_dev, st.st_ino}] = meta;
            if (e.type == EntryType::Symlink) {
              std::vector<FileId> around = ancestors;
              around.insert(around.end(), chain.begin(), chain.end());
              if (auto s = copy_tree(e.dirfd, name, e.path(), dir.get(), links, around, times); !s) return fail(s.error());
              return Visit::Continue;
            }
            made.push(std::move(dir), name);
            chain.push_back(FileId{meta.dev, meta.ino});
            return Visit::Continue;
          }
          case EntryType::File: {
            if (auto s = copy_file_at(e.dirfd, name, e.type == EntryType::Symlink, platform::sanitize_utf8(e.path()), to,
                                      name, nullptr);
                !s)
              return fail("copy failed: " + s.error());
            return Visit::Continue;
          }
          default:
            return fail("copy failed: " + platform::sanitize_utf8(e.path()) + " is not a regular file, folder or link");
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
// permission bits and times, deepest first.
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
        if (it != times.end()) keep_mode_and_times_at(e.dirfd, e.name.data(), it->second);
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

}  // namespace quorvane::platform
