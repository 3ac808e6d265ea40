#include "platform/copy.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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
#include "platform/removal.h"

namespace quorvane::platform {

using namespace detail;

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
      note_progress();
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

// Gives the copy `out` the space its source `in` (with metadata `st`) holds
// set aside and never written (fallocate), where the source's file system
// says where it lies: such a range reads as a hole, so copy_data leaves the
// copy a hole there. A source whose file system does not map its ranges but
// that holds space for all its length gets it all, as cp -a gives it. A
// copy whose volume cannot set space aside stays whole without it; one that
// has no room for it fails, as a copy that wrote the zeros would.
Status keep_reserved_space(int in, int out, const struct stat& st) {
  if (st.st_size <= 0) return ok_status();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto reserve = [&](std::uint64_t from, std::uint64_t length) -> Status {
    if (from >= size) return ok_status();
    length = std::min(length, size - from);
    if (::fallocate(out, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(length)) == 0 ||
        (errno != ENOSPC && errno != EDQUOT)) {
      return ok_status();
    }
    return Err{os_error_text(errno)};
  };
  constexpr unsigned kBatch = 64;
  alignas(struct fiemap) char buf[sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent)];
  std::uint64_t next = 0;
  while (next < size) {
    std::memset(buf, 0, sizeof buf);
    auto* map = reinterpret_cast<struct fiemap*>(buf);
    map->fm_start = next;
    map->fm_length = size - next;
    map->fm_extent_count = kBatch;
    if (::ioctl(in, FS_IOC_FIEMAP, map) != 0) {
      if (next == 0 && static_cast<std::uint64_t>(st.st_blocks) * 512 >= size) return reserve(0, size);
      return ok_status();
    }
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const struct fiemap_extent& e = map->fm_extents[i];
      if ((e.fe_flags & FIEMAP_EXTENT_UNWRITTEN) != 0) {
        if (auto r = reserve(e.fe_logical, e.fe_length); !r) return r;
      }
      next = std::max<std::uint64_t>(next, e.fe_logical + e.fe_length);
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST) != 0;
    }
    if (last) break;
  }
  return ok_status();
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
  if (::fstatat(source_fd, source_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    if (::geteuid() == 0) (void)::fchownat(target_fd, target_name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    // The link's own times, never its target's (as cp -a keeps them).
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(target_fd, target_name, times, AT_SYMLINK_NOFOLLOW);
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
  if (copied) copied = keep_reserved_space(in.get(), out, st);
  if (copied) copied = copy_xattrs(in.get(), out, source_text);
  Result<EntryAccess> access = copied ? read_access(in.get(), false) : Result<EntryAccess>(Err{""});
  in.reset();
  if (copied && !access) copied = Err{source_text + ": its access list cannot be read: " + access.error()};
  if (copied) {
    if (::geteuid() == 0) (void)::fchown(out, st.st_uid, st.st_gid);
    // The new file got the list of the folder it was made in; it is to let
    // in whom its source did, and no one else.
    if (auto given = give_access(out, st.st_mode, access.value(), false); !given) {
      copied = Err{source_text + ": its access cannot be kept: " + given.error()};
    }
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
  UniqueFd source(::openat(source_fd, source_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat again{};
  if (source.get() < 0 || ::fstat(source.get(), &again) != 0) return Err{os_error_text(errno)};
  if (again.st_dev != st.st_dev || again.st_ino != st.st_ino) return Err{source_text + " changed while it was copied"};
  auto access = read_access(source.get(), false);
  if (!access) return Err{source_text + ": its access list cannot be read: " + access.error()};
  if (::mknodat(target_fd, target_name, (st.st_mode & S_IFMT) | 0600, 0) != 0) return Err{os_error_text(errno)};
  keep_attributes_at(target_fd, target_name, st);
  UniqueFd made(::openat(target_fd, target_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (made.get() < 0) return Err{os_error_text(errno)};
  if (auto given = give_access(made.get(), st.st_mode, access.value(), false); !given) {
    return Err{source_text + ": its access cannot be kept: " + given.error()};
  }
  return ok_status();
}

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
        // A mount point comes without metadata: it is never asked for any.
        if (e.on_other_mount()) return fail("copy failed: " + mounted_text(e.path()));
        if (!e.meta) return fail("entry error: " + os_error_text(pending ? *pending : EIO));
        // An error before an entry that could be read: a folder above could
        // not be listed (in full).
        if (pending) return fail("readdir failed: " + os_error_text(*pending));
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
              struct stat st{};
              if (in.get() < 0) {
                return fail("copy failed: " + platform::sanitize_utf8(e.path()) + ": " + os_error_text(errno));
              }
              if (auto x = copy_xattrs(in.get(), dir.get(), platform::sanitize_utf8(e.path())); !x) {
                return fail("copy failed: " + x.error());
              }
              auto source = folder_source(in.get());
              if (!source) return fail("copy failed: " + platform::sanitize_utf8(e.path()) + ": " + source.error());
              if (::fstat(dir.get(), &st) == 0) times.insert_or_assign(FileId{st.st_dev, st.st_ino}, std::move(source).value());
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

}  // namespace

namespace detail {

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
    if (std::strncmp(key, "system.posix_acl_", 17) == 0) continue;  // given by give_access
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

UniqueFd open_below(int top, const std::vector<std::string>& names, size_t count) {
  UniqueFd fd(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count && fd.get() >= 0; ++i) fd = UniqueFd(platform::open_dir_at(fd.get(), names[i].c_str(), false));
  return fd;
}

Status keep_folder_times(int target_fd, const std::string& target_path, const FolderTimes& times) {
  std::optional<std::string> failure;
  platform::TreeWalkOptions options;
  options.dir_metadata = false;
  platform::walk_tree_below(
      target_fd, ".", target_path, options,
      [](const TreeEntry& e) { return e.type == EntryType::Dir ? Visit::Continue : Visit::SkipChildren; }, {},
      [&](const TreeEntry& e) {
        struct stat st{};
        if (::fstatat(e.dirfd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        auto it = times.find(FileId{st.st_dev, st.st_ino});
        if (it == times.end()) return;
        // By a handle of the folder itself; one without read permission for
        // the owner is still reached as a handle without access.
        UniqueFd fd(::openat(e.dirfd, e.name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) fd = UniqueFd(::openat(e.dirfd, e.name.data(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat again{};
        if (fd.get() < 0 || ::fstat(fd.get(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
          return;
        }
        if (auto s = apply_folder_source(fd.get(), it->second); !s && !failure) {
          failure = platform::sanitize_utf8(e.path()) + ": " + s.error();
        }
      });
  if (failure) return Err{*failure};
  return ok_status();
}

void AccessListFree::operator()(void* acl) const {
  if (acl) acl_free(acl);
}

namespace {

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool no_lists_here(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// What the copy under way on this thread gives its entries (see copy_held):
// every routine that sets access reads it, so that the rule reaches each
// entry of a folder without being passed down through every step.
thread_local Access t_access = Access::Exact;

// The bits that let in no one the access list `list` keeps out: its owner's
// and others' entries, and its owning group's within its mask.
mode_t bits_within(acl_t list, mode_t mode) {
  mode_t owner = 0, group = 0, other = 0, mask = 07;
  bool has_mask = false;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t perms;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) continue;
    const mode_t bits = (acl_get_perm(perms, ACL_READ) == 1 ? 4 : 0) | (acl_get_perm(perms, ACL_WRITE) == 1 ? 2 : 0) |
                        (acl_get_perm(perms, ACL_EXECUTE) == 1 ? 1 : 0);
    if (tag == ACL_USER_OBJ) owner = bits;
    if (tag == ACL_GROUP_OBJ) group = bits;
    if (tag == ACL_OTHER) other = bits;
    if (tag == ACL_MASK) {
      mask = bits;
      has_mask = true;
    }
  }
  if (has_mask) group &= mask;
  return (mode & 07000) | (owner << 6) | (group << 3) | other;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

constexpr const char* kNoListsText = "the file system it is copied to keeps no access lists";

// The permission bits, by the handle or, for a handle without access, its /proc name.
Status set_bits(int fd, mode_t mode) {
  if (::fchmod(fd, mode & 07777) == 0) return ok_status();
  if (errno == EBADF && ::chmod(fd_path(fd).c_str(), mode & 07777) == 0) return ok_status();
  return Err{os_error_text(errno)};
}

}  // namespace

Result<EntryAccess> read_access(int fd, bool folder) {
  EntryAccess access;
  const std::string p = fd_path(fd);
  if (acl_t own = acl_get_file(p.c_str(), ACL_TYPE_ACCESS)) {
    mode_t equal = 0;
    if (acl_equiv_mode(own, &equal) == 0) {
      acl_free(own);
    } else {
      access.own.reset(own);
    }
  } else if (!no_lists_here(errno)) {
    return Err{os_error_text(errno)};
  }
  if (!folder) return access;
  if (acl_t inherited = acl_get_file(p.c_str(), ACL_TYPE_DEFAULT)) {
    if (acl_entries(inherited) > 0) {
      access.inherited.reset(inherited);
    } else {
      acl_free(inherited);
    }
  } else if (!no_lists_here(errno)) {
    return Err{os_error_text(errno)};
  }
  return access;
}

Status give_access(int fd, mode_t mode, const EntryAccess& access, bool folder) {
  const std::string p = fd_path(fd);
  const bool exact = t_access == Access::Exact;
  if (auto bits = set_bits(fd, mode); !bits) {
    if (exact) return bits;
    // A volume that takes no change of bits (FAT through FUSE) shows bits of
    // its own, and keeps no lists either.
    return ok_status();
  }
  // The bits' own list (no more than the bits) takes away what was inherited.
  AccessList from_bits;
  acl_t own = static_cast<acl_t>(access.own.get());
  if (!own) {
    from_bits.reset(acl_from_mode(mode));
    own = static_cast<acl_t>(from_bits.get());
    if (!own) return Err{os_error_text(errno)};
  }
  // Where no lists are kept, the bits alone would not let in whom the list
  // did: the copy is refused there.
  if (acl_set_file(p.c_str(), ACL_TYPE_ACCESS, own) != 0) {
    if (!no_lists_here(errno)) return Err{os_error_text(errno)};
    if (access.own && exact) return Err{kNoListsText};
    // Without the list, the bits alone: none that lets in whom it kept out.
    if (access.own) {
      if (auto bits = set_bits(fd, bits_within(own, mode)); !bits) return bits;
      mode = bits_within(own, mode);
    }
  }
  if (folder) {
    if (access.inherited) {
      if (acl_set_file(p.c_str(), ACL_TYPE_DEFAULT, static_cast<acl_t>(access.inherited.get())) != 0) {
        if (!no_lists_here(errno)) return Err{os_error_text(errno)};
        // What would have been inherited is no more than each entry's own.
        if (exact) return Err{kNoListsText};
      }
    } else if (acl_delete_def_file(p.c_str()) != 0 && !no_lists_here(errno) && errno != ENODATA) {
      return Err{os_error_text(errno)};
    }
  }
  if (!exact) return ok_status();
  // A volume may take the change and show other bits all the same (more on
  // folders, say): the copy would give more access than its source has.
  // Set-id bits the kernel drops for a group the user is not in only narrow it.
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Err{os_error_text(errno)};
  if ((st.st_mode & 01777) != (mode & 01777)) {
    return Err{"the file system it is copied to shows mode " + octal(st.st_mode) + " where " + octal(mode) +
               " was given"};
  }
  return ok_status();
}

Result<FolderSource> folder_source(int fd) {
  FolderSource source{};
  if (::fstat(fd, &source.st) != 0) return Err{os_error_text(errno)};
  auto access = read_access(fd, true);
  if (!access) return Err{"its access list cannot be read: " + access.error()};
  source.access = std::move(access).value();
  return source;
}

namespace {

bool same_list(const AccessList& a, const AccessList& b) {
  if (!a || !b) return !a && !b;
  return acl_cmp(static_cast<acl_t>(a.get()), static_cast<acl_t>(b.get())) == 0;
}

// Whether the folder `fd` lets in exactly whom `source` does already: a
// folder the program may not change (immutable, append-only, another
// user's) that a put-back finds as it was has kept its access.
bool has_access_of(int fd, const FolderSource& source) {
  auto now = folder_source(fd);
  if (!now) return false;
  const struct stat& a = now.value().st;
  const struct stat& b = source.st;
  if ((a.st_mode & 07777) != (b.st_mode & 07777)) return false;
  if (::geteuid() == 0 && (a.st_uid != b.st_uid || a.st_gid != b.st_gid)) return false;
  return same_list(now.value().access.own, source.access.own) &&
         same_list(now.value().access.inherited, source.access.inherited);
}

}  // namespace

Status apply_folder_source(int fd, const FolderSource& source) {
  const struct stat& st = source.st;
  if (::geteuid() == 0) (void)::fchownat(fd, "", st.st_uid, st.st_gid, AT_EMPTY_PATH);
  Status given = give_access(fd, st.st_mode, source.access, true);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(fd, times) != 0) (void)::utimensat(AT_FDCWD, fd_path(fd).c_str(), times, 0);
  if (!given && !has_access_of(fd, source)) return Err{"its access cannot be kept: " + given.error()};
  return ok_status();
}

}  // namespace detail

Status copy_held(const HeldEntry& from, int to_dir, const std::string& to_name, Links links, CopiedIdentities* read,
                 Access access) {
  struct Rule {
    Access before = t_access;
    explicit Rule(Access a) { t_access = a; }
    ~Rule() { t_access = before; }
  } rule(access);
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
  auto top = folder_source(source.value().get());
  if (!top) return fail(Err{"copy failed: " + sanitize_utf8(from.path) + ": " + top.error()});
  std::vector<FileId> around;
  if (auto id = identity_of_fd(target.get())) around.push_back(id.value());
  FolderTimes times;
  // Paths in errors name the entry by its place as the caller knows it.
  Status copied = copy_tree(source.value().get(), ".", from.path, target.get(), links, around, times, read);
  if (!copied) return fail(copied);
  if (auto kept = keep_folder_times(target.get(), from.path, times); !kept) return fail(Err{"copy failed: " + kept.error()});
  if (auto kept = apply_folder_source(target.get(), top.value()); !kept) {
    return fail(Err{"copy failed: " + sanitize_utf8(from.path) + ": " + kept.error()});
  }
  return ok_status();
}

}  // namespace quorvane::platform
