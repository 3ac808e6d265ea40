#include "platform/reach.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/left_out.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/walk.h"

namespace quorvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A mounted file system as a look meets it: the key it is known by (its
// mount's number while that mount exists, so a share mounted afresh at the
// same place is another) and the place to name it by.
struct Fs {
  std::string key;
  std::string place;
};

// One look at one place, shared between the helper that takes it and the
// commands that wait for it.
struct Look {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  // It stopped before a file system that another look hangs in.
  bool stopped = false;
  // When the step in hand began, and which file system it asks.
  Clock::time_point progress = Clock::now();
  Fs asking;
};

// The looks still out. Never destroyed: a helper may come back while the
// process ends.
struct Out {
  std::mutex mutex;
  std::vector<std::shared_ptr<Look>> looks;
  // The place found silent by the last look at a path, for silent_place().
  std::map<std::string, std::string> named;
};
Out& out() {
  static Out* const o = new Out;
  return *o;
}

// The number of the mount the open `fd` lies on, from the kernel's record
// of the descriptor (the file system is not asked); 0 when none can be read.
unsigned long mount_id_of(int fd) {
  const std::string info = "/proc/self/fdinfo/" + std::to_string(fd);
  UniqueFd f(::open(info.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return 0;
  char buf[512];
  const ssize_t n = ::read(f.get(), buf, sizeof buf - 1);
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char* at = std::strstr(buf, "mnt_id:");
  if (at == nullptr) return 0;
  return std::strtoul(at + 7, nullptr, 10);
}

// The mount point `path` lies below (or is), as the mount table says; "/"
// when none but the root, `path` itself when there is no table.
std::string mount_point_of(const std::string& path) {
  auto table = MountTable::current();
  if (!table) return path;
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  while (text.size() > 1 && text.front() == '/') {
    if (table->at(text)) return text;
    const size_t slash = text.rfind('/');
    if (slash == 0) break;
    text.resize(slash);
  }
  return "/";
}

// The file system mounted at exactly `where`, as the mount table says.
std::optional<Fs> mount_in_table(const std::string& where) {
  auto table = MountTable::current();
  if (!table) return std::nullopt;
  const MountPoint* m = table->at(where);
  if (m == nullptr) return std::nullopt;
  return Fs{m->id != 0 ? "mount " + std::to_string(m->id) : "at " + where, where};
}

// The file system of `fd`, reached at `where`, coming from `from` (none at
// the start). Crossing into a mount by its name, `where` is its mount point.
Fs fs_of(int fd, const std::string& where, const Fs* from, bool by_name) {
  const unsigned long id = mount_id_of(fd);
  const std::string key = id != 0 ? "mount " + std::to_string(id) : "at " + mount_point_of(where);
  if (from != nullptr && from->key == key) return *from;
  return Fs{key, by_name || where == "/" ? where : mount_point_of(where)};
}

std::deque<std::string> names_of(const std::string& path) {
  std::deque<std::string> names;
  size_t pos = 0;
  while (pos <= path.size()) {
    const size_t end = std::min(path.find('/', pos), path.size());
    if (end > pos) names.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return names;
}

class Taker {
 public:
  explicit Taker(std::shared_ptr<Look> look) : look_(std::move(look)) {}

  // What the commands do first with a place: read its metadata and, for a
  // folder, open it and read the first part of its listing. Whatever comes
  // back, success or error, is an answer. The place is reached one name at
  // a time from the root, links followed, so that each call's file system
  // is known before the call is made.
  void take(const std::string& path) {
    if (path.empty() || path.front() != '/') return;
    UniqueFd cur(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (cur.get() < 0) return;
    std::string where = "/";
    Fs fs = fs_of(cur.get(), where, nullptr, false);
    bool is_dir = true;
    std::deque<std::string> todo = names_of(path);
    int links = 0;
    while (!todo.empty()) {
      const std::string name = std::move(todo.front());
      todo.pop_front();
      if (name == ".") continue;
      if (!is_dir) return;  // a name below a file: an answer (not a folder)
      if (!asking(fs)) return;
      if (name == "..") {
        UniqueFd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (up.get() < 0) return;
        const size_t slash = where.rfind('/');
        where = slash == 0 ? "/" : where.substr(0, slash);
        fs = fs_of(up.get(), where, &fs, false);
        cur = std::move(up);
        continue;
      }
      const std::string next_where = where == "/" ? "/" + name : where + "/" + name;
      // Reaching a mount point may already ask the file system mounted
      // there (a network file system checks its root): that step is the
      // mount's, as the table knows it, and not the folder's it lies in.
      if (auto mounted = mount_in_table(next_where); mounted && !asking(*mounted)) return;
      UniqueFd next(::openat(cur.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) return;  // missing, refused: an answer
      const Fs next_fs = fs_of(next.get(), next_where, &fs, true);
      if (!asking(next_fs)) return;
      struct stat st;
      if (::fstatat(next.get(), "", &st, AT_EMPTY_PATH) != 0) return;
      if (S_ISLNK(st.st_mode)) {
        if (++links > 40) return;  // a loop: an answer
        char target[4096];
        const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return;
        const std::string text(target, static_cast<size_t>(n));
        std::deque<std::string> more = names_of(text);
        todo.insert(todo.begin(), more.begin(), more.end());
        if (text.front() == '/') {
          UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
          if (root.get() < 0) return;
          cur = std::move(root);
          where = "/";
          fs = fs_of(cur.get(), where, nullptr, false);
          is_dir = true;
        }
        continue;
      }
      cur = std::move(next);
      where = next_where;
      fs = next_fs;
      is_dir = S_ISDIR(st.st_mode);
    }
    if (!is_dir || !asking(fs)) return;
    // Listing a folder moves its access time, which its age is read from.
    UniqueFd dir(open_dir_at(cur.get(), ".", true));
    if (dir.get() < 0) return;
    alignas(8) char buf[4096];
    (void)::syscall(SYS_getdents64, dir.get(), buf, sizeof buf);
  }

 private:
  // Before a call that asks `fs`: false, and the look stopped, when another
  // look has hung in it past the bound (it does not answer).
  bool asking(const Fs& fs) {
    const Clock::time_point now = Clock::now();
    bool silent = false;
    {
      Out& o = out();
      std::lock_guard lock(o.mutex);
      for (const auto& other : o.looks) {
        if (other == look_) continue;
        std::lock_guard other_lock(other->mutex);
        if (!other->done && other->asking.key == fs.key && now - other->progress >= kPlaceAnswerBound) {
          silent = true;
          break;
        }
      }
    }
    std::lock_guard lock(look_->mutex);
    look_->asking = fs;
    look_->progress = now;
    look_->stopped = silent;
    return !silent;
  }

  std::shared_ptr<Look> look_;
};

void finish(const std::shared_ptr<Look>& look) {
  {
    std::lock_guard lock(look->mutex);
    look->done = true;
  }
  look->answered.notify_all();
  Out& o = out();
  std::lock_guard lock(o.mutex);
  std::erase(o.looks, look);
}

std::shared_ptr<Look> send_look(const std::string& path) {
  auto look = std::make_shared<Look>();
  {
    Out& o = out();
    std::lock_guard lock(o.mutex);
    o.looks.push_back(look);
  }
  try {
    std::thread([path, look] {
      Taker(look).take(path);
      finish(look);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the look is taken here, as it was before there
    // were helpers.
    Taker(look).take(path);
    finish(look);
  }
  return look;
}

// None when the look came back; else the place it stopped at.
std::optional<std::string> wait_for(const std::shared_ptr<Look>& look) {
  std::unique_lock lock(look->mutex);
  while (!look->done) {
    const Clock::time_point deadline = look->progress + kPlaceAnswerBound;
    if (Clock::now() >= deadline) break;
    look->answered.wait_until(lock, deadline);
  }
  if (look->done && !look->stopped) return std::nullopt;
  return look->asking.place;
}

// Kept only for the places of the last few silent looks.
constexpr size_t kNamedKept = 256;

void remember(const std::string& path, const std::optional<std::string>& place) {
  Out& o = out();
  std::lock_guard lock(o.mutex);
  if (!place) {
    o.named.erase(path);
    return;
  }
  if (o.named.size() >= kNamedKept && !o.named.contains(path)) o.named.clear();
  o.named[path] = *place;
}

}  // namespace

void note_left_out_place(const std::string& path) {
  note_left_out(path_text(std::filesystem::path(silent_place(path))), std::string(kDoesNotAnswer));
}

std::vector<std::optional<std::string>> silent_places(const std::vector<std::string>& paths) {
  std::vector<std::shared_ptr<Look>> looks;
  looks.reserve(paths.size());
  for (const std::string& p : paths) looks.push_back(p.empty() ? nullptr : send_look(p));
  std::vector<std::optional<std::string>> silent(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!looks[i]) continue;
    silent[i] = wait_for(looks[i]);
    remember(paths[i], silent[i]);
    if (silent[i]) note_left_out(path_text(std::filesystem::path(*silent[i])), std::string(kDoesNotAnswer));
  }
  return silent;
}

bool place_answers(const std::string& path) { return places_answer({path}).front(); }

std::vector<bool> places_answer(const std::vector<std::string>& paths) {
  const auto silent = silent_places(paths);
  std::vector<bool> answered(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) answered[i] = !silent[i];
  return answered;
}

std::string silent_place(const std::string& path) {
  {
    Out& o = out();
    std::lock_guard lock(o.mutex);
    if (auto it = o.named.find(path); it != o.named.end()) return it->second;
  }
  if (auto table = MountTable::current()) {
    std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    std::string text = p.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    while (text.size() > 1 && text.front() == '/') {
      if (table->at(text)) return text;
      const size_t slash = text.rfind('/');
      if (slash == 0) break;
      text.resize(slash);
    }
  }
  return path;
}

std::string silent_place_text(const std::string& path) {
  return path_text(std::filesystem::path(silent_place(path))) + " " + std::string(kDoesNotAnswer);
}

bool may_stop_answering(std::string_view type) {
  if (type.empty() || type.substr(0, 4) == "fuse") return true;
  static constexpr std::string_view kNetwork[] = {"nfs",   "nfs4",   "cifs",   "smb3",    "smbfs",   "9p",
                                                  "ceph",  "afs",    "davfs",  "ncpfs",   "lustre",  "glusterfs",
                                                  "gfs2",  "ocfs2",  "autofs", "orangefs", "beegfs", "gpfs",
                                                  "coda",  "sshfs",  "vboxsf", "virtiofs"};
  for (std::string_view t : kNetwork)
    if (type == t) return true;
  return false;
}

}  // namespace quorvane::platform
