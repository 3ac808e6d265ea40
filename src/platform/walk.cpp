#include "platform/walk.h"

#include "platform/mounts.h"
#include "platform/reach.h"

#include <cerrno>
#include <dirent.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <sys/resource.h>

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

// `itself`: the open `dirfd` itself, whatever it is (with an empty name).
std::optional<Metadata> stat_at(int dirfd, const char* name, bool follow, int* err, bool itself = false) {
  struct statx sx{};
  int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (itself) flags |= AT_EMPTY_PATH;
  if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &sx) != 0) {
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
  m.links = sx.stx_nlink;
  if (sx.stx_mask & STATX_MNT_ID) m.mount_id = sx.stx_mnt_id;
  return m;
}

}  // namespace

bool out_of_handles(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

namespace {
std::atomic<std::uint64_t> g_out_of_handles{0};

// The slots' share of the open-file limit, and what the slots hold of it.
std::mutex g_slot_mutex;
std::condition_variable g_slot_freed;
std::atomic<long> g_slot_handles_in_use{0};  // changed under g_slot_mutex
// Held by parallel walks for folders they keep open, one at a time.
std::atomic<long> g_walk_handles{0};
std::atomic<int> g_slot_waiters{0};

long capacity_of_limit() {
  struct rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1L << 20;
  return static_cast<long>(std::min<rlim_t>(lim.rlim_cur, 1u << 20) / 2);
}

// Fitted to the limit once per command, not asked again by every slot.
std::atomic<long> g_slot_capacity{-1};

long slot_capacity() {
  long c = g_slot_capacity.load(std::memory_order_relaxed);
  if (c < 0) {
    c = capacity_of_limit();
    g_slot_capacity.store(c, std::memory_order_relaxed);
  }
  return c;
}
}  // namespace

void fit_handle_share() { g_slot_capacity.store(capacity_of_limit(), std::memory_order_relaxed); }

bool try_take_handle() {
  const long capacity = slot_capacity();
  long held = g_walk_handles.load(std::memory_order_relaxed);
  do {
    if (held + 1 + g_slot_handles_in_use.load(std::memory_order_relaxed) > capacity) return false;
  } while (!g_walk_handles.compare_exchange_weak(held, held + 1, std::memory_order_relaxed));
  return true;
}

void give_back_handle() {
  g_walk_handles.fetch_sub(1);
  if (g_slot_waiters.load() > 0) {
    { std::lock_guard lock(g_slot_mutex); }
    g_slot_freed.notify_all();
  }
}

std::int64_t progress_stamp() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {
thread_local std::atomic<std::int64_t>* t_progress = nullptr;
}

void set_thread_progress(std::atomic<std::int64_t>* progress) { t_progress = progress; }

void note_progress() {
  if (t_progress) t_progress->store(progress_stamp(), std::memory_order_relaxed);
}

void note_out_of_handles() { g_out_of_handles.fetch_add(1, std::memory_order_relaxed); }

HandleShortageWatch::HandleShortageWatch() : start_(g_out_of_handles.load(std::memory_order_relaxed)) {}

bool HandleShortageWatch::happened() const { return g_out_of_handles.load(std::memory_order_relaxed) != start_; }

HandleSlot::HandleSlot() {
  const long capacity = slot_capacity();
  handles_ = static_cast<int>(std::clamp<long>(capacity, 3, kSlotHandles));
  std::unique_lock lock(g_slot_mutex);
  // One slot is always let in, however low the limit: it may then have to
  // wait for handles, but it is never stopped for good.
  g_slot_waiters.fetch_add(1);
  g_slot_freed.wait(lock, [&] {
    return g_slot_handles_in_use == 0 || g_slot_handles_in_use + g_walk_handles.load() + handles_ <= capacity;
  });
  g_slot_waiters.fetch_sub(1, std::memory_order_relaxed);
  g_slot_handles_in_use += handles_;
}

HandleSlot::~HandleSlot() {
  {
    std::lock_guard lock(g_slot_mutex);
    g_slot_handles_in_use -= handles_;
  }
  g_slot_freed.notify_all();
}

bool on_place_that_may_stop_answering(int fd) {
  const auto table = MountTable::current();
  const auto place = table ? path_of_open(fd) : std::nullopt;
  if (!place) return false;
  std::string text = *place;
  while (text.size() > 1) {
    if (const MountPoint* m = table->at(text)) return may_stop_answering(m->type);
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    text.resize(slash);
  }
  return false;
}

bool some_mount_may_stop_answering() {
  const auto table = MountTable::current();
  if (!table) return true;
  for (const std::string& rel : table->below("/")) {
    const MountPoint* m = table->at("/" + rel);
    if (m && may_stop_answering(m->type)) return true;
  }
  return false;
}

namespace {
std::mutex g_stalled_mutex;
std::map<dev_t, int>& stalled_devices() {
  static auto* const m = new std::map<dev_t, int>;  // never destroyed: a walk given up may come back at exit
  return *m;
}
}  // namespace

void mark_stalled_device(dev_t dev) {
  std::lock_guard lock(g_stalled_mutex);
  ++stalled_devices()[dev];
}

void clear_stalled_device(dev_t dev) {
  std::lock_guard lock(g_stalled_mutex);
  auto it = stalled_devices().find(dev);
  if (it != stalled_devices().end() && --it->second <= 0) stalled_devices().erase(it);
}

bool device_stalled(dev_t dev) {
  std::lock_guard lock(g_stalled_mutex);
  return stalled_devices().count(dev) != 0;
}

namespace {
thread_local std::atomic<std::int64_t>* t_guarded_progress = nullptr;

struct GuardedCall {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::atomic<std::int64_t> progress{progress_stamp()};
  dev_t dev = 0;
  std::function<void(std::atomic<std::int64_t>&)> work;
};
}  // namespace

std::atomic<std::int64_t>* guarded_progress() { return t_guarded_progress; }

bool run_guarded(dev_t dev, const std::string& path, std::function<void(std::atomic<std::int64_t>&)> work) {
  auto g = std::make_shared<GuardedCall>();
  g->dev = dev;
  g->work = std::move(work);
  auto run = [g] {
    t_guarded_progress = &g->progress;
    // On this thread alone: no worker of the pool is ever held by the share.
    tbb::task_arena alone(1);
    alone.execute([&] { g->work(g->progress); });
    t_guarded_progress = nullptr;
    {
      std::lock_guard lock(g->mutex);
      g->done = true;
    }
    g->ended.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    g->work(g->progress);  // no thread to spare: run here, as without a guard
    return true;
  }
  std::unique_lock lock(g->mutex);
  while (!g->done) {
    const auto last = std::chrono::steady_clock::time_point(std::chrono::milliseconds(g->progress.load()));
    const auto deadline = last + kPlaceAnswerBound;
    if (std::chrono::steady_clock::now() >= deadline) break;
    g->ended.wait_until(lock, deadline);
  }
  if (g->done) return true;
  lock.unlock();
  // Nothing more is asked of that file system while the call is out; it
  // says so itself if it ever comes back.
  if (dev != 0) {
    mark_stalled_device(dev);
    std::thread([g] {
      std::unique_lock wait(g->mutex);
      g->ended.wait(wait, [&] { return g->done; });
      clear_stalled_device(g->dev);
    }).detach();
  }
  note_left_out_place(path);
  return false;
}

PathAt::PathAt(const std::string& path) : fd_(AT_FDCWD), name_(path.c_str()) {
  // The system would read the text only up to a NUL and judge a shorter
  // path: no file has a name holding one, so such a path names nothing.
  if (path.find('\0') != std::string::npos) {
    error_ = ENOENT;
    return;
  }
  if (path.size() < PATH_MAX) return;
  // The last name, with any trailing separators (they ask for a folder).
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const size_t last = path.rfind('/', end == 0 ? 0 : end - 1);
  if (end == 0 || last == std::string::npos) return;  // one name: the call itself answers
  last_ = path.substr(last + 1);
  name_ = last_.c_str();
  // The folders above it, a stretch of whole names at a time; each stretch
  // resolves as it would within the whole path, links included.
  size_t pos = 0;
  if (path[0] == '/') {
    fd_ = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      fd_ = AT_FDCWD;
      return;
    }
    owned_ = true;
    while (pos < last && path[pos] == '/') ++pos;
  }
  while (pos < last + 1) {
    size_t stop = std::min(last + 1, pos + PATH_MAX - 1);
    if (stop < last + 1) {
      const size_t cut = path.rfind('/', stop - 1);
      if (cut == std::string::npos || cut < pos) {
        error_ = ENAMETOOLONG;
        return;
      }
      stop = cut + 1;
    }
    const std::string stretch = path.substr(pos, stop - pos);
    int next = ::openat(fd_, stretch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      error_ = errno;
      if (out_of_handles(error_)) note_out_of_handles();
      return;
    }
    if (owned_) ::close(fd_);
    fd_ = next;
    owned_ = true;
    pos = stop;
  }
}

PathAt::~PathAt() {
  if (owned_) ::close(fd_);
}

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

bool same_mount(const Metadata& a, const Metadata& b) {
  // Where the system names both mounts, they decide alone: a btrfs
  // subvolume or snapshot has a device of its own, and an overlay gives its
  // files their layer's, yet nothing is mounted there and the space is the
  // holding file system's. Every mount, a bind mount of the same file
  // system too, has an id of its own.
  if (a.mount_id != 0 && b.mount_id != 0) return a.mount_id == b.mount_id;
  // Without mount ids (an old kernel) a device is all there is, and tells a
  // file system apart only between folders: an overlay's other entries show
  // their layer's.
  if (a.type == EntryType::Dir && b.type == EntryType::Dir) return a.dev == b.dev;
  return true;
}

std::optional<Metadata> read_metadata_at(int dirfd, const char* name, bool follow, int* error_number) {
  return stat_at(dirfd, name, follow, error_number);
}

std::optional<Metadata> read_metadata_of(int fd, int* error_number) {
  return stat_at(fd, "", false, error_number, true);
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
    ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error_number) *error_number = errno;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t pos = 0; pos < n;) {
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
class TreeWalker final : public detail::EntryHolder {
 public:
  TreeWalker(const TreeWalkOptions& options, const TreeVisitor& visit, const TreeErrorHandler& on_error,
             const TreeLeaveVisitor& on_leave)
      : options_(options), visit_(visit), on_error_(on_error), on_leave_(on_leave) {}
  ~TreeWalker() {
    for (size_t i = 0; i < count_; ++i) {
      if (frames_[i].fd >= 0) ::close(frames_[i].fd);
    }
  }

  const std::string& entry_path(std::string_view name, int depth) const override {
    if (depth == depth_offset_) return *root_;
    entry_path_ = path_;
    append_name(entry_path_, name);
    return entry_path_;
  }
  bool on_start_mount(const Metadata& m) const override { return !start_meta_ || same_mount(m, *start_meta_); }
  bool lists(std::string_view name) const override { return top_lists(name); }
  const char* start_name() const override { return start_name_; }
  void folder_order(std::vector<std::uint32_t>& out) const override {
    out = key_prefix_;
    for (size_t k = 0; k + 1 < count_; ++k) out.push_back(static_cast<std::uint32_t>(frames_[k].next - 1));
  }
  const std::string& folder_path() const override { return path_; }

  void stamp() const {
    if (progress_) progress_->store(progress_stamp(), std::memory_order_relaxed);
    else note_progress();
  }

  bool top_lists(std::string_view name) const {
    if (count_ == 0) return false;
    const DirListing& l = frames_[count_ - 1].listing;
    for (size_t i = 0; i < l.size(); ++i)
      if (l.items[i].length == name.size() && l.name_view(i) == name) return true;
    return false;
  }

  void report(std::string_view p, int e) const {
    if (on_error_) on_error_(p, e);
  }

  // Opens and lists the folder `name` of `parent_fd` whose path is now in
  // path_; false when it could not be opened or nothing of it was listed.
  bool push(int parent_fd, const char* name, int depth, bool follow, const void* context = nullptr) {
    int fd = open_dir_at(parent_fd, name, follow);
    stamp();
    // Out of handles (other walks of this process hold them): give up every
    // handle but the parent's and try again, waiting a little for the others.
    for (int attempt = 0; fd < 0 && out_of_handles(errno);) {
      give_up_handles(count_);
      if (!wait_for_handles(attempt)) break;
      fd = open_dir_at(parent_fd, name, follow);
    }
    if (fd < 0) {
      if (out_of_handles(errno)) note_out_of_handles();
      report(path_, errno);
      return false;
    }
    if (count_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[count_];
    f.fd = fd;
    f.path_len = path_.size();
    f.depth = depth;
    f.next = 0;
    f.holds_mounts = count_ > 0 && frames_[count_ - 1].holds_mounts && mounts_below(relative_top());
    f.listing.clear();
    f.context = context;
    int lerr = 0;
    const bool whole = read_dir_listing(fd, f.listing, &lerr);
    stamp();
    if (!whole) {
      // The entries read before the break are still walked.
      report(path_, lerr);
      if (f.listing.size() == 0) {
        ::close(fd);
        return false;
      }
    }
    ++count_;
    ++open_;
    if (on_listed_ && *on_listed_)
      f.context = (*on_listed_)(ListedFolder{fd, depth + depth_offset_, f.listing, context, this});
    // Stay within the handle limit: the oldest folders give theirs up, to be
    // opened again when the walk comes back to them.
    while (open_ > static_cast<size_t>(std::max(options_.max_open, 1)) && first_open_ < count_ - 1) give_up(first_open_++);
    return true;
  }

  // Metadata of the folder on top, by its open handle.
  std::optional<Metadata> top_metadata() const {
    return count_ > 0 ? read_metadata_of(frames_[count_ - 1].fd) : std::nullopt;
  }

  void pop() {
    Frame& f = frames_[--count_];
    const int child_fd = f.fd;
    const int depth = f.depth;
    f.fd = -1;
    bool parent_open = false;
    if (count_ > 0) {
      path_.resize(frames_[count_ - 1].path_len);
      parent_open = frames_[count_ - 1].fd >= 0 || reopen_top(child_fd);
    }
    if (child_fd >= 0) {
      ::close(child_fd);
      --open_;
    }
    if (first_open_ > count_) first_open_ = count_;
    if (parent_open && on_leave_) {
      const Frame& parent = frames_[count_ - 1];
      const size_t i = parent.next - 1;
      on_leave_(TreeEntry(parent.listing.name_view(i), depth + depth_offset_, EntryType::Dir, no_meta_, parent.fd, this,
                          false, parent.context, static_cast<std::uint32_t>(i)));
    }
  }

  void run() {
    // Without the mount table, a folder's mount is known only from its metadata.
    const bool mounts_by_metadata = options_.one_file_system && !table_known_;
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
      // A mount point is never asked anything: its listed type is all that
      // is known of it.
      const bool mount_point = top.holds_mounts && is_mount_point(name);
      // The folder on top always holds its handle: one given up is opened
      // again before its entries go on (or the rest of it is skipped).
      meta_.reset();
      if (!mount_point && (options_.dir_metadata || mounts_by_metadata || listed != EntryType::Dir)) {
        int serr = 0;
        meta_ = stat_at(fd, nm, false, &serr);
        stamp();
        if (!meta_) report(entry_path(name, depth + depth_offset_), serr);
      }
      const EntryType type = meta_ ? meta_->type : listed;
      const TreeEntry entry(name, depth + depth_offset_, type, meta_, fd, this, mount_point, top.context,
                            static_cast<std::uint32_t>(i));
      const Visit v = visit_(entry);
      if (v == Visit::Stop) return;
      if (v == Visit::SkipChildren || type != EntryType::Dir) continue;
      if (options_.max_depth && depth >= *options_.max_depth) continue;
      if (options_.one_file_system &&
          (mount_point || (meta_ ? !on_start_mount(*meta_) : mounts_by_metadata))) continue;
      // `top` may move when the stack grows; `nm` lives in its listing's
      // buffer, which does not.
      const size_t parent_len = path_.size();
      append_name(path_, name);
      if (!push(fd, nm, depth, false, entry.child_context)) path_.resize(parent_len);
    }
  }

  // For a walk that keeps to its file system, once its starting folder is
  // open on top: the mount points below it, from the mount table, by their
  // paths relative to it. The start's own path comes from the system's
  // record of the open handle, never from the text the walk was given
  // (which may be relative, or go through links).
  void learn_mounts() {
    if (!options_.one_file_system || count_ != 1 || frames_[0].fd < 0) return;
    if (options_.nothing_mounted_below) {
      table_known_ = true;
      return;
    }
    auto table = MountTable::current();
    if (!table) return;
    auto start = path_of_open(frames_[0].fd);
    if (!start) return;
    table_known_ = true;
    mounts_ = table->below(*start);
    frames_[0].holds_mounts = !mounts_.empty();
  }

  const std::string* root_ = nullptr;
  std::string path_;
  size_t root_len_ = 0;  // of the starting folder's path in path_
  std::optional<Metadata> start_meta_;  // of the starting folder itself
  bool table_known_ = false;
  // As a part of a parallel walk: the depth of its start there, the start's
  // place in walk order, and what the walk reports to.
  int depth_offset_ = 0;
  std::vector<std::uint32_t> key_prefix_;
  const FolderListedVisitor* on_listed_ = nullptr;
  std::atomic<std::int64_t>* progress_ = nullptr;

 private:
  struct Frame {
    int fd = -1;  // -1 once given up to stay within the open-handle limit
    dev_t dev = 0;  // which folder it was, kept when its handle is given up
    ino_t ino = 0;
    bool known = false;
    size_t path_len = 0;
    int depth = 0;
    size_t next = 0;
    bool holds_mounts = false;  // a mount point lies somewhere below it
    const void* context = nullptr;
    DirListing listing;
  };

  // The path of the folder on top relative to the start ("" at the start).
  std::string_view relative_top() const {
    std::string_view rel(path_);
    rel.remove_prefix(std::min(root_len_, rel.size()));
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    return rel;
  }

  // Whether a mount point lies strictly below the folder `rel`.
  bool mounts_below(std::string_view rel) const {
    std::string prefix(rel);
    prefix.push_back('/');
    auto it = std::lower_bound(mounts_.begin(), mounts_.end(), prefix);
    return it != mounts_.end() && it->compare(0, prefix.size(), prefix) == 0;
  }

  // Whether the entry `name` of the folder on top is a mount point.
  bool is_mount_point(std::string_view name) const {
    std::string rel(relative_top());
    if (!rel.empty()) rel.push_back('/');
    rel.append(name);
    return std::binary_search(mounts_.begin(), mounts_.end(), rel);
  }

  std::vector<std::string> mounts_;  // below the start, relative to it, in name order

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
    if (fd < 0) {
      if (out_of_handles(errno)) note_out_of_handles();
      return -1;
    }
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
  bool reopen_top(int child_fd) {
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
      return false;
    }
    top.fd = fd;
    ++open_;
    first_open_ = k;
    return true;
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
  const TreeLeaveVisitor& on_leave_;
  const std::optional<Metadata> no_meta_;
  std::vector<Frame> frames_;
  size_t count_ = 0;
  size_t open_ = 0;
  size_t first_open_ = 0;
  std::optional<Metadata> meta_;
  mutable std::string entry_path_;
};

}  // namespace

const std::string& TreeEntry::path() const { return walker_->entry_path(name, depth); }

bool TreeEntry::on_other_mount() const {
  return depth > 0 && (mount_point_ || (meta && !walker_->on_start_mount(*meta)));
}

bool TreeEntry::holder_lists(std::string_view other) const { return depth > 0 && walker_->lists(other); }

const char* TreeEntry::at_name() const { return depth == 0 ? walker_->start_name() : name.data(); }

void TreeEntry::order_key(std::vector<std::uint32_t>& out) const {
  out.clear();
  if (depth == 0) return;
  walker_->folder_order(out);
  out.push_back(index);
}

const std::string& ListedFolder::path() const { return holder->folder_path(); }

bool ListedFolder::lists(std::string_view name) const {
  for (size_t i = 0; i < listing.size(); ++i)
    if (listing.items[i].length == name.size() && listing.name_view(i) == name) return true;
  return false;
}

void walk_tree(const std::string& root, const TreeWalkOptions& options, const TreeVisitor& visit,
               const TreeErrorHandler& on_error, const TreeLeaveVisitor& on_leave) {
  TreeWalker w(options, visit, on_error, on_leave);
  w.root_ = &root;
  const PathAt at(root);
  int err = at.error();
  std::optional<Metadata> root_meta;
  if (err == 0) root_meta = stat_at(at.dirfd(), at.name(), true, &err);
  if (!root_meta) {
    w.report(root, err);
    return;
  }
  w.start_fd_ = at.dirfd();
  w.start_name_ = at.name();
  w.start_follow_ = true;
  w.start_meta_ = root_meta;
  const EntryType root_type = root_meta->type;
  Visit v = visit(TreeEntry(root, 0, root_type, root_meta, at.dirfd(), &w));
  if (v != Visit::Continue || root_type != EntryType::Dir) return;
  if (options.max_depth && *options.max_depth < 1) return;
  w.path_ = root;
  w.root_len_ = root.size();
  if (!w.push(at.dirfd(), at.name(), 0, true)) return;
  w.learn_mounts();
  w.run();
}

bool walk_tree_below(int dirfd, const char* name, const std::string& root_path, const TreeWalkOptions& options,
                     const TreeVisitor& visit, const TreeErrorHandler& on_error, const TreeLeaveVisitor& on_leave) {
  TreeWalker w(options, visit, on_error, on_leave);
  w.root_ = &root_path;
  w.path_ = root_path;
  w.root_len_ = root_path.size();
  w.start_fd_ = dirfd;
  w.start_name_ = name;
  w.start_follow_ = options.follow_start;
  if (!w.push(dirfd, name, 0, options.follow_start)) return false;
  w.learn_mounts();
  // The start's mount is asked only where entries' mounts are compared with
  // it: without the table, or where folders' metadata is read anyway.
  if (options.one_file_system && (!w.table_known_ || options.dir_metadata)) {
    w.start_meta_ = w.top_metadata();
    if (!w.start_meta_ && !w.table_known_) {
      // Without knowing where the walk starts, no boundary could be seen.
      w.report(root_path, errno);
      return false;
    }
  }
  if (!options.max_depth || *options.max_depth >= 1) w.run();
  return true;
}

namespace {

class ParallelWalk;

// One folder of a parallel walk. It keeps its handle while a folder it
// lists has yet to be opened from it, and its listing (the names that lead
// below it) while anything below it is still walked.
class WalkNode final : public detail::EntryHolder {
 public:
  WalkNode(const ParallelWalk* walk, std::shared_ptr<WalkNode> parent, std::uint32_t index, int depth,
           const void* context)
      : walk_(walk), parent_(std::move(parent)), index_(index), depth_(depth), context_(context) {}
  ~WalkNode() { let_go(); }

  const std::string& entry_path(std::string_view name, int depth) const override;
  bool on_start_mount(const Metadata& m) const override;
  bool lists(std::string_view name) const override {
    for (size_t i = 0; i < listing_.size(); ++i)
      if (listing_.items[i].length == name.size() && listing_.name_view(i) == name) return true;
    return false;
  }
  const char* start_name() const override { return "."; }
  void folder_order(std::vector<std::uint32_t>& out) const override {
    out.clear();
    for (const WalkNode* n = this; n->parent_; n = n->parent_.get()) out.push_back(n->index_);
    std::reverse(out.begin(), out.end());
  }
  const std::string& folder_path() const override;

  // The path below the walk's start ("" at the start).
  std::string relative_path() const {
    std::vector<const WalkNode*> chain;
    for (const WalkNode* n = this; n->parent_; n = n->parent_.get()) chain.push_back(n);
    std::string rel;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (!rel.empty()) rel.push_back('/');
      rel.append((*it)->name_view());
    }
    return rel;
  }
  std::string_view name_view() const { return parent_->listing_.name_view(index_); }
  const char* name() const { return parent_->listing_.name(index_); }

  // One more folder of this one's listing is to be opened from its handle.
  void expect_one() { pending_.fetch_add(1, std::memory_order_relaxed); }
  // One of them has been opened (or never will be), or this folder's own
  // listing is done: the last lets the handle go.
  void done_one() {
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) let_go();
  }

  const ParallelWalk* walk_;
  std::shared_ptr<WalkNode> parent_;
  std::uint32_t index_;  // in the parent's listing
  int depth_;
  const void* context_;
  int fd_ = -1;
  bool owned_ = false;  // the handle is this walk's own (the start's is the caller's)
  bool holds_mounts_ = false;
  DirListing listing_;

 private:
  void let_go() {
    if (owned_ && fd_ >= 0) {
      ::close(fd_);
      give_back_handle();
    }
    fd_ = -1;
  }
  std::atomic<int> pending_{1};
};

class ParallelWalk {
 public:
  ParallelWalk(const std::string& root_path, const TreeWalkOptions& options, const TreeVisitor& visit,
               const TreeErrorHandler& on_error, const FolderListedVisitor& on_listed,
               std::atomic<std::int64_t>* progress)
      : root_path_(root_path), options_(options), visit_(visit), on_error_(on_error), on_listed_(on_listed),
        progress_(progress) {}

  void stamp() const {
    if (progress_) progress_->store(progress_stamp(), std::memory_order_relaxed);
  }
  void report(std::string_view p, int e) const {
    if (on_error_) on_error_(p, e);
  }

  // Learns what the start is and what is mounted below it; false when the
  // walk cannot keep to its file system.
  bool start(int fd) {
    if (options_.one_file_system) {
      if (options_.nothing_mounted_below) {
        table_known_ = true;
      } else if (auto table = MountTable::current()) {
        if (auto place = path_of_open(fd)) {
          table_known_ = true;
          mounts_ = table->below(*place);
        }
      }
      if (!table_known_ || options_.dir_metadata) {
        start_meta_ = read_metadata_of(fd);
        if (!start_meta_ && !table_known_) {
          report(root_path_, errno);
          return false;
        }
      }
    }
    return true;
  }

  void run(int fd, const void* context) {
    auto root = std::make_shared<WalkNode>(this, nullptr, 0, 0, context);
    root->fd_ = fd;
    root->holds_mounts_ = !mounts_.empty();
    tbb::this_task_arena::isolate([&] {
      list(root);
      root.reset();
      tasks_.wait();
    });
  }

  const std::string& root_path() const { return root_path_; }
  bool on_start_mount(const Metadata& m) const { return !start_meta_ || same_mount(m, *start_meta_); }

 private:
  // Opens a folder found in its parent's listing, from the parent's handle.
  void open(const std::shared_ptr<WalkNode>& node) {
    WalkNode& parent = *node->parent_;
    if (stopped_.load(std::memory_order_relaxed)) {
      parent.done_one();
      return;
    }
    if (!try_take_handle()) {
      // No handle to spare for holding folders open: this folder is walked
      // here, a few handles at a time, its parent held open meanwhile.
      walk_here(*node);
      parent.done_one();
      return;
    }
    int fd = open_dir_at(parent.fd_, node->name(), false);
    for (int attempt = 0; fd < 0 && out_of_handles(errno) && wait_for_handles(attempt);)
      fd = open_dir_at(parent.fd_, node->name(), false);
    const int open_error = errno;
    stamp();
    parent.done_one();
    if (fd < 0) {
      give_back_handle();
      if (out_of_handles(open_error)) note_out_of_handles();
      report(node->folder_path(), open_error);
      return;
    }
    node->fd_ = fd;
    node->owned_ = true;
    list(node);
  }

  // Lists an open folder and visits its entries; each folder among them the
  // walk enters goes to the pool.
  void list(const std::shared_ptr<WalkNode>& node) {
    int lerr = 0;
    const bool whole = read_dir_listing(node->fd_, node->listing_, &lerr);
    stamp();
    if (!whole) {
      report(node->folder_path(), lerr);
      if (node->listing_.size() == 0) {
        node->done_one();
        return;
      }
    }
    if (node->parent_) node->holds_mounts_ = node->parent_->holds_mounts_ && mounts_below(node->relative_path());
    if (on_listed_)
      node->context_ = on_listed_(ListedFolder{node->fd_, node->depth_, node->listing_, node->context_, node.get()});
    const bool mounts_by_metadata = options_.one_file_system && !table_known_;
    const int depth = node->depth_ + 1;
    std::string rel;
    if (node->holds_mounts_) rel = node->relative_path();
    std::optional<Metadata> meta;
    const DirListing& listing = node->listing_;
    for (size_t i = 0; i < listing.size(); ++i) {
      if (stopped_.load(std::memory_order_relaxed)) break;
      const char* nm = listing.name(i);
      const std::string_view name = listing.name_view(i);
      const EntryType listed = listing.listed_type(i);
      const bool mount_point = node->holds_mounts_ && is_mount_point(rel, name);
      meta.reset();
      if (!mount_point && (options_.dir_metadata || mounts_by_metadata || listed != EntryType::Dir)) {
        int serr = 0;
        meta = stat_at(node->fd_, nm, false, &serr);
        stamp();
        if (!meta) report(node->entry_path(name, depth), serr);
      }
      const EntryType type = meta ? meta->type : listed;
      const TreeEntry entry(name, depth, type, meta, node->fd_, node.get(), mount_point, node->context_,
                            static_cast<std::uint32_t>(i));
      const Visit v = visit_(entry);
      if (v == Visit::Stop) {
        stopped_.store(true, std::memory_order_relaxed);
        break;
      }
      if (v == Visit::SkipChildren || type != EntryType::Dir) continue;
      if (options_.max_depth && depth >= *options_.max_depth) continue;
      if (options_.one_file_system && (mount_point || (meta ? !on_start_mount(*meta) : mounts_by_metadata))) continue;
      auto child = std::make_shared<WalkNode>(this, node, static_cast<std::uint32_t>(i), depth, entry.child_context);
      node->expect_one();
      tasks_.run([this, child = std::move(child)] { open(child); });
    }
    node->done_one();
  }

  // A folder walked on this thread by the sequential walker, as a part of
  // this walk: the same visitor, depths, order keys and contexts.
  void walk_here(const WalkNode& node) {
    const std::string path = node.folder_path();
    TreeWalkOptions options = options_;
    options.max_open = 2;
    if (options_.max_depth) options.max_depth = *options_.max_depth - node.depth_;
    if (options_.one_file_system && table_known_ && mounts_.empty()) options.nothing_mounted_below = true;
    static const TreeLeaveVisitor no_leave;
    TreeWalker w(options, visit_, on_error_, no_leave);
    w.root_ = &path;
    w.path_ = path;
    w.root_len_ = path.size();
    w.start_fd_ = node.parent_->fd_;
    w.start_name_ = node.name();
    w.start_follow_ = false;
    w.start_meta_ = start_meta_;
    w.depth_offset_ = node.depth_;
    node.folder_order(w.key_prefix_);
    w.key_prefix_.push_back(node.index_);
    w.on_listed_ = &on_listed_;
    w.progress_ = progress_;
    if (!w.push(node.parent_->fd_, node.name(), 0, false, node.context_)) return;
    w.learn_mounts();
    if (!options.max_depth || *options.max_depth >= 1) w.run();
  }

  bool mounts_below(const std::string& rel) const {
    std::string prefix(rel);
    prefix.push_back('/');
    auto it = std::lower_bound(mounts_.begin(), mounts_.end(), prefix);
    return it != mounts_.end() && it->compare(0, prefix.size(), prefix) == 0;
  }
  bool is_mount_point(const std::string& rel, std::string_view name) const {
    std::string p(rel);
    if (!p.empty()) p.push_back('/');
    p.append(name);
    return std::binary_search(mounts_.begin(), mounts_.end(), p);
  }

  const std::string& root_path_;
  const TreeWalkOptions& options_;
  const TreeVisitor& visit_;
  const TreeErrorHandler& on_error_;
  const FolderListedVisitor& on_listed_;
  std::atomic<std::int64_t>* progress_;
  std::optional<Metadata> start_meta_;
  bool table_known_ = false;
  std::vector<std::string> mounts_;  // below the start, relative to it, in name order
  std::atomic<bool> stopped_{false};
  tbb::task_group tasks_;
};

thread_local std::string t_folder_path;
thread_local std::string t_entry_path;

const std::string& WalkNode::folder_path() const {
  std::vector<const WalkNode*> chain;
  for (const WalkNode* n = this; n->parent_; n = n->parent_.get()) chain.push_back(n);
  t_folder_path = walk_->root_path();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) append_name(t_folder_path, (*it)->name_view());
  return t_folder_path;
}

const std::string& WalkNode::entry_path(std::string_view name, int depth) const {
  if (depth == 0) return walk_->root_path();
  t_entry_path = folder_path();
  append_name(t_entry_path, name);
  return t_entry_path;
}

bool WalkNode::on_start_mount(const Metadata& m) const { return walk_->on_start_mount(m); }

}  // namespace

void walk_tree_parallel(int fd, const std::string& root_path, const TreeWalkOptions& options, const TreeVisitor& visit,
                        const TreeErrorHandler& on_error, const FolderListedVisitor& on_listed, const void* context,
                        std::atomic<std::int64_t>* progress) {
  ParallelWalk w(root_path, options, visit, on_error, on_listed, progress);
  if (!w.start(fd)) return;
  if (options.max_depth && *options.max_depth < 1) return;
  w.run(fd, context);
}

std::optional<Metadata> read_metadata(const fs::path& p, bool follow) {
  const PathAt at(p.native());
  if (at.error() != 0) return std::nullopt;
  return stat_at(at.dirfd(), at.name(), follow, nullptr);
}

void walk(const fs::path& root, const WalkOptions& options, const WalkVisitor& visit,
          const WalkErrorHandler& on_error) {
  TreeWalkOptions tree_options;
  tree_options.max_depth = options.max_depth;
  tree_options.max_open = options.max_open;
  tree_options.one_file_system = options.one_file_system;
  fs::path entry_path;
  walk_tree(
      root.native(), tree_options,
      [&](const TreeEntry& e) {
        entry_path = e.depth == 0 ? root : fs::path(e.path());
        return visit(WalkEntry{entry_path, e.depth, e.type, e.meta, e.on_other_mount()});
      },
      [&](std::string_view p, int error_number) {
        if (on_error) on_error(fs::path(p), error_number);
      });
}

namespace {

// An access time to set and a modification time left as it is.
void access_only(TimePoint accessed, struct timespec (&times)[2]) {
  auto since_epoch = accessed.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  times[0].tv_sec = static_cast<time_t>(secs.count());
  times[0].tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_OMIT;
}

}  // namespace

bool set_access_time_of(int fd, TimePoint accessed) {
  struct timespec times[2];
  access_only(accessed, times);
  return ::futimens(fd, times) == 0;
}

bool set_access_time_at(int dirfd, const char* name, TimePoint accessed) {
  struct timespec times[2];
  access_only(accessed, times);
  return ::utimensat(dirfd, name, times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::uint64_t tree_size(const fs::path& root) {
  std::uint64_t total = 0;
  TreeWalkOptions options;
  options.dir_metadata = false;
  options.one_file_system = true;
  walk_tree(root.native(), options, [&](const TreeEntry& e) {
    if (e.is_file_like() && e.meta && !e.on_other_mount()) total += e.meta->size;
    return Visit::Continue;
  });
  return total;
}

}  // namespace quorvane::platform
