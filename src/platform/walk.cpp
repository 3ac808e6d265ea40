#include "platform/walk.h"

#include <cerrno>
#include <dirent.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include <vector>

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

TimePoint to_time(const struct statx_timestamp& ts) { return file_time(ts.tv_sec, ts.tv_nsec); }

EntryType type_of_mode(mode_t m) {
  if (S_ISREG(m)) return EntryType::File;
  if (S_ISDIR(m)) return EntryType::Dir;
  if (S_ISLNK(m)) return EntryType::Symlink;
  return EntryType::Other;
}

EntryType type_of_dirent(unsigned char t) {
  switch (t) {
    case DT_REG: return EntryType::File;
    case DT_DIR: return EntryType::Dir;
    case DT_LNK: return EntryType::Symlink;
    case DT_UNKNOWN: return EntryType::Unknown;
    default: return EntryType::Other;
  }
}

std::optional<Metadata> stat_at(int dirfd, const char* name, bool follow, int* err) {
  struct statx sx{};
  int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  Metadata m;
  m.mode = sx.stx_mode;
  m.type = type_of_mode(sx.stx_mode);
  m.size = sx.stx_size;
  m.modified = to_time(sx.stx_mtime);
  m.accessed = to_time(sx.stx_atime);
  if (sx.stx_mask & STATX_BTIME) m.created = to_time(sx.stx_btime);
  m.uid = sx.stx_uid;
  m.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  m.ino = sx.stx_ino;
  return m;
}

struct Listed {
  std::string name;
  unsigned char d_type;
};

// Reads a whole listing so that the folder handle can be given up early. A
// listing that breaks off keeps the entries read so far and answers false
// with the error: a caller must never take it for the whole folder.
bool read_listing(int fd, std::vector<Listed>& out, int* err) {
  int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) {
    *err = errno;
    return false;
  }
  DIR* d = ::fdopendir(dup_fd);
  if (d == nullptr) {
    *err = errno;
    ::close(dup_fd);
    return false;
  }
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
    out.push_back({e->d_name, e->d_type});
  }
  int read_err = errno;
  ::closedir(d);
  if (read_err != 0) {
    *err = read_err;
    return false;
  }
  return true;
}

struct Frame {
  int fd;  // -1 once given up to stay within the open-handle limit
  fs::path path;
  int depth;  // depth of this folder
  std::vector<Listed> entries;
  size_t next = 0;
};

}  // namespace

bool out_of_handles(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

bool wait_for_handles(int& attempt) {
  // 1, 2, 4 ... 64 ms, then 64 ms at a time: about 4 s in all.
  constexpr int kAttempts = 66;
  if (attempt >= kAttempts) return false;
  const int ms = 1 << std::min(attempt, 6);
  ++attempt;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

int open_dir_at(int dirfd, const char* name, bool follow) {
  int base = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  int fd = ::openat(dirfd, name, base | O_NOATIME);
  // O_NOATIME is refused for folders this user does not own.
  if (fd < 0 && errno == EPERM) fd = ::openat(dirfd, name, base);
  return fd;
}

std::optional<Metadata> read_metadata_at(int dirfd, const char* name, bool follow, int* error_number) {
  return stat_at(dirfd, name, follow, error_number);
}

void append_name(std::string& folder_path, std::string_view name) {
  // As path / name: a separator unless the folder's text already ends in one
  // (or is empty).
  if (!folder_path.empty() && folder_path.back() != '/') folder_path.push_back('/');
  folder_path.append(name);
}

EntryType DirListing::listed_type(size_t i) const { return type_of_dirent(items[i].d_type); }

bool read_dir_listing(int fd, DirListing& out, int* error_number) {
  // getdents64 straight into one buffer: no DIR stream, no string per name.
  alignas(8) char buf[32 * 1024];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error_number) *error_number = errno;
      return false;
    }
    if (n == 0) return true;
    for (long pos = 0; pos < n;) {
      struct Dirent64 {
        ino64_t d_ino;
        off64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[1];
      };
      const auto* d = reinterpret_cast<const Dirent64*>(buf + pos);
      pos += d->d_reclen;
      const char* nm = d->d_name;
      if (nm[0] == '.' && (nm[1] == '\0' || (nm[1] == '.' && nm[2] == '\0'))) continue;
      const size_t len = std::strlen(nm);
      out.items.push_back({static_cast<std::uint32_t>(out.names.size()), static_cast<std::uint32_t>(len), d->d_type});
      out.names.insert(out.names.end(), nm, nm + len + 1);
    }
  }
}

namespace {

// The state of one walk_tree: a stack of open folders (reused, listings keep
// their buffers) and one path buffer holding the path of the folder on top.
class TreeWalker {
 public:
  TreeWalker(const TreeWalkOptions& options, const TreeVisitor& visit, const TreeErrorHandler& on_error)
      : options_(options), visit_(visit), on_error_(on_error) {}
  ~TreeWalker() {
    for (size_t i = 0; i < count_; ++i) {
      if (frames_[i].fd >= 0) ::close(frames_[i].fd);
    }
  }

  const std::string& entry_path(std::string_view name, int depth) const {
    if (depth == 0) return *root_;
    entry_path_ = path_;
    append_name(entry_path_, name);
    return entry_path_;
  }

  void report(std::string_view p, int e) const {
    if (on_error_) on_error_(p, e);
  }

  // Opens and lists the folder `name` of `parent_fd` whose path is now in
  // path_; false when it could not be opened or nothing of it was listed.
  bool push(int parent_fd, const char* name, int depth, bool follow) {
    int fd = open_dir_at(parent_fd, name, follow);
    // Out of handles (other walks of this process hold them): give up every
    // handle but the parent's and try again, waiting a little for the others.
    for (int attempt = 0; fd < 0 && out_of_handles(errno);) {
      give_up_handles(count_);
      if (!wait_for_handles(attempt)) break;
      fd = open_dir_at(parent_fd, name, follow);
    }
    if (fd < 0) {
      report(path_, errno);
      return false;
    }
    if (count_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[count_];
    f.fd = fd;
    f.path_len = path_.size();
    f.depth = depth;
    f.next = 0;
    f.listing.clear();
    int lerr = 0;
    if (!read_dir_listing(fd, f.listing, &lerr)) {
      // The entries read before the break are still walked.
      report(path_, lerr);
      if (f.listing.size() == 0) {
        ::close(fd);
        return false;
      }
    }
    ++count_;
    ++open_;
    // Stay within the handle limit: the oldest folders give theirs up, to be
    // opened again when the walk comes back to them.
    while (open_ > static_cast<size_t>(std::max(options_.max_open, 1)) && first_open_ < count_ - 1) give_up(first_open_++);
    return true;
  }

  void pop() {
    Frame& f = frames_[--count_];
    const int child_fd = f.fd;
    f.fd = -1;
    if (count_ > 0) {
      path_.resize(frames_[count_ - 1].path_len);
      if (frames_[count_ - 1].fd < 0) reopen_top(child_fd);
    }
    if (child_fd >= 0) {
      ::close(child_fd);
      --open_;
    }
    if (first_open_ > count_) first_open_ = count_;
  }

  void run() {
    while (count_ > 0) {
      Frame& top = frames_[count_ - 1];
      if (top.next >= top.listing.size()) {
        pop();
        continue;
      }
      const size_t i = top.next++;
      const char* nm = top.listing.name(i);
      const std::string_view name = top.listing.name_view(i);
      const EntryType listed = top.listing.listed_type(i);
      const int depth = top.depth + 1;
      const int fd = top.fd;
      meta_.reset();
      if (options_.dir_metadata || listed != EntryType::Dir) {
        int serr = 0;
        meta_ = fd >= 0 ? stat_at(fd, nm, false, &serr) : stat_at(AT_FDCWD, entry_path(name, depth).c_str(), false, &serr);
        if (!meta_) report(entry_path(name, depth), serr);
      }
      const EntryType type = meta_ ? meta_->type : listed;
      const Visit v = visit_(TreeEntry(name, depth, type, meta_, fd >= 0 ? fd : AT_FDCWD, this));
      if (v == Visit::Stop) return;
      if (v == Visit::SkipChildren || type != EntryType::Dir) continue;
      if (options_.max_depth && depth >= *options_.max_depth) continue;
      // `top` may move when the stack grows; `nm` lives in its listing's
      // buffer, which does not.
      const size_t parent_len = path_.size();
      append_name(path_, name);
      bool pushed = fd >= 0 ? push(fd, nm, depth, false) : push(AT_FDCWD, path_.c_str(), depth, false);
      if (!pushed) path_.resize(parent_len);
    }
  }

  const std::string* root_ = nullptr;
  std::string path_;

 private:
  struct Frame {
    int fd = -1;  // -1 once given up to stay within the open-handle limit
    dev_t dev = 0;  // which folder it was, kept when its handle is given up
    ino_t ino = 0;
    bool known = false;
    size_t path_len = 0;
    int depth = 0;
    size_t next = 0;
    DirListing listing;
  };

  void give_up(size_t i) {
    Frame& f = frames_[i];
    if (f.fd < 0) return;
    struct stat st{};
    f.known = ::fstat(f.fd, &st) == 0;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    ::close(f.fd);
    f.fd = -1;
    --open_;
  }

  // Gives up the handles of the frames below `end`, except the top one's.
  void give_up_handles(size_t end) {
    for (size_t i = 0; i + 1 < end && i + 1 < count_; ++i) give_up(i);
    if (end > 0 && first_open_ < end - 1) first_open_ = end - 1;
  }

  // Opens `name` of `parent_fd` again and checks it is still the folder
  // that was given up; -1 otherwise.
  int open_again(int parent_fd, const char* name, bool follow, const Frame& f) {
    int fd = open_dir_at(parent_fd, name, follow);
    for (int attempt = 0; fd < 0 && out_of_handles(errno) && wait_for_handles(attempt);)
      fd = open_dir_at(parent_fd, name, follow);
    if (fd < 0) return -1;
    struct stat st{};
    if (!f.known || ::fstat(fd, &st) != 0 || st.st_dev != f.dev || st.st_ino != f.ino) {
      ::close(fd);
      errno = ENOENT;
      return -1;
    }
    return fd;
  }

  // The frame now on top gave its handle up. It is reached again from the
  // folder just left (its "..", never a path that could pass through a
  // link put in meanwhile), or else name by name from the starting folder;
  // a folder that moved away meanwhile is reported and its rest skipped.
  void reopen_top(int child_fd) {
    const size_t k = count_ - 1;
    Frame& top = frames_[k];
    int fd = child_fd >= 0 ? open_again(child_fd, "..", false, top) : -1;
    if (fd < 0) {
      int at = -1;
      for (size_t i = 0; i <= k; ++i) {
        const int next = i == 0 ? open_again(start_fd_, start_name_, start_follow_, frames_[0])
                                : open_again(at, frames_[i - 1].listing.name(frames_[i - 1].next - 1), false, frames_[i]);
        if (at >= 0) ::close(at);
        at = next;
        if (at < 0) break;
      }
      fd = at;
    }
    if (fd < 0) {
      report(path_, errno);
      top.next = top.listing.size();
      return;
    }
    top.fd = fd;
    ++open_;
    first_open_ = k;
  }

 public:
  // How the starting folder was opened, to open it again.
  int start_fd_ = AT_FDCWD;
  const char* start_name_ = nullptr;
  bool start_follow_ = false;

 private:
  const TreeWalkOptions& options_;
  const TreeVisitor& visit_;
  const TreeErrorHandler& on_error_;
  std::vector<Frame> frames_;
  size_t count_ = 0;
  size_t open_ = 0;
  size_t first_open_ = 0;
  std::optional<Metadata> meta_;
  mutable std::string entry_path_;
};

}  // namespace

const std::string& TreeEntry::path() const {
  return static_cast<const TreeWalker*>(walker_)->entry_path(name, depth);
}

const char* TreeEntry::at_name() const { return dirfd == AT_FDCWD ? path().c_str() : name.data(); }

void walk_tree(const std::string& root, const TreeWalkOptions& options, const TreeVisitor& visit,
               const TreeErrorHandler& on_error) {
  TreeWalker w(options, visit, on_error);
  w.root_ = &root;
  int err = 0;
  std::optional<Metadata> root_meta = stat_at(AT_FDCWD, root.c_str(), true, &err);
  if (!root_meta) {
    w.report(root, err);
    return;
  }
  const EntryType root_type = root_meta->type;
  Visit v = visit(TreeEntry(root, 0, root_type, root_meta, AT_FDCWD, &w));
  if (v != Visit::Continue || root_type != EntryType::Dir) return;
  if (options.max_depth && *options.max_depth < 1) return;
  w.path_ = root;
  w.start_name_ = root.c_str();
  w.start_follow_ = true;
  if (w.push(AT_FDCWD, root.c_str(), 0, true)) w.run();
}

bool walk_tree_below(int dirfd, const char* name, const std::string& root_path, const TreeWalkOptions& options,
                     const TreeVisitor& visit, const TreeErrorHandler& on_error) {
  TreeWalker w(options, visit, on_error);
  w.root_ = &root_path;
  w.path_ = root_path;
  w.start_fd_ = dirfd;
  w.start_name_ = name;
  if (!w.push(dirfd, name, 0, false)) return false;
  if (!options.max_depth || *options.max_depth >= 1) w.run();
  return true;
}

std::optional<Metadata> read_metadata(const fs::path& p, bool follow) {
  // The system would read the text only up to a NUL and judge a shorter
  // path: no file has a name holding one, so such a path names nothing.
  if (p.native().find('\0') != std::string::npos) return std::nullopt;
  return stat_at(AT_FDCWD, p.c_str(), follow, nullptr);
}

void walk(const fs::path& root, const WalkOptions& options, const WalkVisitor& visit,
          const WalkErrorHandler& on_error) {
  auto report = [&](const fs::path& p, int e) {
    if (on_error) on_error(p, e);
  };
  int err = 0;
  std::optional<Metadata> root_meta = stat_at(AT_FDCWD, root.c_str(), true, &err);
  if (!root_meta) {
    report(root, err);
    return;
  }
  EntryType root_type = root_meta->type;
  Visit v = visit(WalkEntry{root, 0, root_type, root_meta});
  if (v != Visit::Continue || root_type != EntryType::Dir) return;
  if (options.max_depth && *options.max_depth < 1) return;

  std::vector<Frame> stack;
  auto push_dir = [&](int parent_fd, const fs::path& path, const char* name_at_parent, int depth,
                      bool follow) -> bool {
    int fd = open_dir_at(parent_fd, name_at_parent, follow);
    if (fd < 0) {
      report(path, errno);
      return true;
    }
    Frame f{fd, path, depth, {}, 0};
    int lerr = 0;
    if (!read_listing(fd, f.entries, &lerr)) {
      // The entries read before the break are still walked.
      report(path, lerr);
      if (f.entries.empty()) {
        ::close(fd);
        return true;
      }
    }
    // Stay within the handle limit: the oldest folders fall back to full paths.
    int open_count = 1;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (it->fd < 0) continue;
      if (++open_count > options.max_open) {
        ::close(it->fd);
        it->fd = -1;
      }
    }
    stack.push_back(std::move(f));
    return true;
  };

  push_dir(AT_FDCWD, root, root.c_str(), 0, true);
  fs::path child_path;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.entries.size()) {
      if (top.fd >= 0) ::close(top.fd);
      stack.pop_back();
      continue;
    }
    const Listed& item = top.entries[top.next++];
    child_path = top.path / item.name;
    int serr = 0;
    std::optional<Metadata> meta = top.fd >= 0 ? stat_at(top.fd, item.name.c_str(), false, &serr)
                                               : stat_at(AT_FDCWD, child_path.c_str(), false, &serr);
    EntryType type = meta ? meta->type : type_of_dirent(item.d_type);
    if (!meta) report(child_path, serr);
    int depth = top.depth + 1;
    Visit cv = visit(WalkEntry{child_path, depth, type, meta});
    if (cv == Visit::Stop) break;
    if (cv == Visit::SkipChildren || type != EntryType::Dir) continue;
    if (options.max_depth && depth >= *options.max_depth) continue;
    // `top` may move when the stack grows: take what is needed first.
    int parent_fd = top.fd;
    fs::path dir_path = child_path;
    if (parent_fd >= 0) {
      push_dir(parent_fd, dir_path, item.name.c_str(), depth, false);
    } else {
      push_dir(AT_FDCWD, dir_path, dir_path.c_str(), depth, false);
    }
  }
  for (auto& f : stack) {
    if (f.fd >= 0) ::close(f.fd);
  }
}

bool set_access_time(const fs::path& p, TimePoint accessed) {
  auto since_epoch = accessed.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(secs.count());
  times[0].tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_OMIT;
  return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

std::uint64_t tree_size(const fs::path& root) {
  std::uint64_t total = 0;
  TreeWalkOptions options;
  options.dir_metadata = false;
  walk_tree(root.native(), options, [&](const TreeEntry& e) {
    if (e.is_file_like() && e.meta) total += e.meta->size;
    return Visit::Continue;
  });
  return total;
}

}  // namespace quorvane::platform
