#include "platform/files.h"

#include <system_error>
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

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

std::uint64_t dir_size(const fs::path& folder) {
  // Another mount below the folder is another drive's space: it is never
  // counted (nor entered).
  std::uint64_t total = 0;
  platform::TreeWalkOptions options;
  options.one_file_system = true;
  platform::walk_tree(folder.native(), options, [&](const TreeEntry& e) {
    if (e.is_file_like() && e.meta && !e.on_other_mount()) total += e.meta->size;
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

namespace detail {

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

bool locked_by_owner(const struct stat& st) {
  return S_ISDIR(st.st_mode) && ::geteuid() != 0 && st.st_uid == ::geteuid() &&
         (st.st_mode & S_IRWXU) != S_IRWXU;
}

std::string mounted_text(const std::string& path) {
  return sanitize_utf8(path) + " is where another file system is mounted; unmount it first";
}

}  // namespace detail

}  // namespace quorvane::platform
