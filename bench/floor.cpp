// The yardstick of the walks: a bare parallel walker of the same folders.
// Each folder is opened once, from the handle of the folder that lists it,
// and listed with getdents64; each entry gets one statx; every folder found
// goes to the pool at once (oneTBB's task_group, which steals work at every
// level). Nothing is classified, nothing kept but a sum: no program can
// walk the folders with less. Links are not followed, other mounts are
// entered (the trees it is run on hold none).
//
//   quorvane-floor [-j THREADS] FOLDER...
//
// Prints the files, folders and bytes it saw.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/task_group.h>

namespace {

std::atomic<std::uint64_t> g_files{0}, g_dirs{0}, g_bytes{0};

// A folder open for the folders it lists, until the last of them is open.
struct Held {
  int fd;
  explicit Held(int f) : fd(f) {}
  ~Held() { ::close(fd); }
};

struct Dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

void list(tbb::task_group& tasks, std::shared_ptr<Held> dir);

// Opens a listed folder from its parent's handle and lists it; the parent's
// handle goes once the last folder it lists is open.
struct Open {
  tbb::task_group* tasks;
  mutable std::shared_ptr<Held> dir;
  std::string name;
  void operator()() const {
    const int fd = ::openat(dir->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
    dir.reset();
    if (fd >= 0) list(*tasks, std::make_shared<Held>(fd));
  }
};

void list(tbb::task_group& tasks, std::shared_ptr<Held> dir) {
  g_dirs.fetch_add(1, std::memory_order_relaxed);
  alignas(8) char buf[32 * 1024];
  std::uint64_t files = 0, bytes = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir->fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buf + pos);
      pos += d->d_reclen;
      const char* nm = d->d_name;
      if (nm[0] == '.' && (nm[1] == '\0' || (nm[1] == '.' && nm[2] == '\0'))) continue;
      struct statx sx{};
      if (::statx(dir->fd, nm, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &sx) != 0) continue;
      if (S_ISDIR(sx.stx_mode)) {
        tasks.run(Open{&tasks, dir, nm});
      } else {
        ++files;
        bytes += sx.stx_size;
      }
    }
  }
  g_files.fetch_add(files, std::memory_order_relaxed);
  g_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-j") == 0) {
    threads = std::atoi(argv[2]);
    first = 3;
  }
  std::unique_ptr<tbb::global_control> cap;
  if (threads > 0) cap = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
  tbb::task_group tasks;
  for (int i = first; i < argc; ++i) {
    const int fd = ::open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
    if (fd < 0) continue;
    tasks.run([&tasks, fd] { list(tasks, std::make_shared<Held>(fd)); });
  }
  tasks.wait();
  std::printf("files %llu folders %llu bytes %llu\n", static_cast<unsigned long long>(g_files.load()),
              static_cast<unsigned long long>(g_dirs.load()), static_cast<unsigned long long>(g_bytes.load()));
  return 0;
}
