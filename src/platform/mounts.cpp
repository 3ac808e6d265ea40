#include "platform/mounts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/walk.h"

namespace quorvane::platform {

namespace {

// A field of the table with its escapes decoded: the kernel writes a blank,
// a tab, a line break and a backslash in a path as \040, \011, \012, \134.
std::string unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The blank-separated fields of one line.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) break;
    const size_t end = std::min(line.find(' ', pos), line.size());
    out.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

std::string without_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The whole text of an open table, read from its start.
std::optional<std::string> read_all_from_start(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  std::string text;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string out = folder;
  append_name(out, name);
  return out;
}

}  // namespace

MountTable MountTable::parse(std::string_view text) {
  MountTable table;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    const auto fields = fields_of(text.substr(pos, end - pos));
    pos = end + 1;
    // id, parent id, device, root, mount point, options ...
    if (fields.size() < 5) continue;
    std::string where = without_trailing_slashes(unescaped(fields[4]));
    if (where.empty() || where.front() != '/' || where == "/") continue;
    // The optional fields end at a lone "-"; the file system's type follows.
    std::string type;
    for (size_t f = 6; f + 1 < fields.size(); ++f) {
      if (fields[f] == "-") {
        type = unescaped(fields[f + 1]);
        break;
      }
    }
    const unsigned long id = std::strtoul(std::string(fields[0]).c_str(), nullptr, 10);
    table.points_.push_back(MountPoint{std::move(where), unescaped(fields[3]), std::move(type), id});
  }
  // Of mounts stacked on one place the one mounted last is the one seen.
  std::stable_sort(table.points_.begin(), table.points_.end(),
                   [](const MountPoint& a, const MountPoint& b) { return a.path < b.path; });
  std::vector<MountPoint> kept;
  for (auto& p : table.points_) {
    if (!kept.empty() && kept.back().path == p.path) kept.back() = std::move(p);
    else kept.push_back(std::move(p));
  }
  table.points_ = std::move(kept);
  return table;
}

std::shared_ptr<const MountTable> MountTable::current() {
  // The table is read again only when the system flags a change on the open
  // table (a mount or an unmount in this process's view), so a command's
  // many walks share one reading.
  static std::mutex mutex;
  static int fd = -1;
  static std::shared_ptr<const MountTable> table;
  std::lock_guard lock(mutex);
  bool fresh = false;
  if (fd < 0) {
    fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    fresh = true;
  } else {
    struct pollfd p{fd, POLLPRI, 0};
    fresh = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
  }
  if (fresh || !table) {
    auto text = read_all_from_start(fd);
    if (!text) {
      table.reset();
      return nullptr;
    }
    table = std::make_shared<const MountTable>(parse(*text));
  }
  return table;
}

const MountPoint* MountTable::at(std::string_view path) const {
  auto it = std::lower_bound(points_.begin(), points_.end(), path,
                             [](const MountPoint& p, std::string_view v) { return p.path < v; });
  return it != points_.end() && it->path == path ? &*it : nullptr;
}

std::vector<std::string> MountTable::below(std::string_view path) const {
  std::string prefix(path);
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  std::vector<std::string> out;
  auto it = std::lower_bound(points_.begin(), points_.end(), prefix,
                             [](const MountPoint& p, const std::string& v) { return p.path < v; });
  for (; it != points_.end() && it->path.compare(0, prefix.size(), prefix) == 0; ++it) {
    out.push_back(it->path.substr(prefix.size()));
  }
  return out;
}

std::optional<std::string> path_of_open(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlink(self.c_str(), text.data(), text.size());
  if (n <= 0 || static_cast<size_t>(n) >= text.size()) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  if (text.front() != '/') return std::nullopt;
  // The kernel writes " (deleted)" after the last path of an entry that was
  // removed, and a folder of the user's may bear a name that ends so: the
  // text alone cannot tell them apart. Such a text is the entry's place only
  // when that place, looked up, holds this very entry; the look goes to the
  // entry itself, which the handle already reached, and asks nothing a file
  // system must be called for.
  constexpr std::string_view kRemoved = " (deleted)";
  if (text.size() > kRemoved.size() && text.compare(text.size() - kRemoved.size(), kRemoved.size(), kRemoved) == 0) {
    struct statx held{}, placed{};
    constexpr unsigned kAsk = STATX_TYPE | STATX_INO | STATX_MNT_ID;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, kAsk, &held) != 0 ||
        ::statx(AT_FDCWD, text.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, kAsk, &placed) != 0) {
      return std::nullopt;
    }
    const bool both_mounts = (held.stx_mask & placed.stx_mask & STATX_MNT_ID) != 0;
    if (held.stx_dev_major != placed.stx_dev_major || held.stx_dev_minor != placed.stx_dev_minor ||
        held.stx_ino != placed.stx_ino || (both_mounts && held.stx_mnt_id != placed.stx_mnt_id)) {
      return std::nullopt;
    }
  }
  return text;
}

MountLookup mount_at(int dir_fd, std::string_view name) {
  MountLookup out;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return out;
  auto table = MountTable::current();
  if (!table) return out;
  auto folder = path_of_open(dir_fd);
  if (!folder) return out;
  out.known = true;
  if (const MountPoint* m = table->at(joined(*folder, name))) out.mount = *m;
  return out;
}

MountsIn::MountsIn(int dir_fd) {
  auto table = MountTable::current();
  if (!table) return;
  auto folder = path_of_open(dir_fd);
  if (!folder) return;
  known_ = true;
  for (std::string& rel : table->below(*folder)) {
    if (rel.find('/') == std::string::npos) names_.push_back(std::move(rel));
  }
}

bool MountsIn::holds(std::string_view name) const {
  return std::binary_search(names_.begin(), names_.end(), name, std::less<>());
}

MountLookup mount_at_path(const std::string& path) {
  std::string p = without_trailing_slashes(path);
  if (p.empty() || p == "/") return {};
  const size_t slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : p.substr(0, slash);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  const PathAt at(folder);
  if (at.error() != 0) return {};
  UniqueFd dir(::openat(at.dirfd(), at.name(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return {};
  return mount_at(dir.get(), name);
}

}  // namespace quorvane::platform
