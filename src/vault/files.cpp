/*
 * Measures, removes and copies files and folders for the vault through POSIX calls. Removal opens
 * each folder relative to its parent without following links and deletes children before the
 * folder that holds them; remove_copied_original deletes an original only where each file or link
 * still matches its copy. Copying creates every entry fresh (exclusive open, mkdir, symlink),
 * keeps sparse holes, and sets folder modes and times only after the folders are filled. Errors
 * come back as a Status holding the system's message text; removals keep trying after the first
 * failure and report it, while copy_tree stops at its first failure.
 */
#include "vault/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/walk.h"

namespace quorvane::vault {

namespace fs = std::filesystem;
using platform::EntryType;
using platform::Metadata;
using platform::Visit;
using platform::WalkEntry;

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

std::uint64_t dir_size(const fs::path& folder) { return platform::tree_size(folder); }

// Links are followed, so a link to a folder gets the folder's total. A path that cannot be read
// counts as 0.
std::uint64_t path_size(const fs::path& p) {
  auto meta = platform::read_metadata(p, true);
  if (!meta) return 0;
  if (meta->type == EntryType::Dir) return dir_size(p);
  return meta->size;
}

// Only trailing '/' characters are dropped, and a lone "/" is kept: "/a/b//" becomes "/a/b", and
// "/" stays "/".
fs::path without_trailing_separators(const fs::path& p) {
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// The comparison is lexical, whole component against whole component, and resolves no links. With
// outer "/home/u", inner "/home/u/x" and "/home/u" itself both give true, but "/home/user" gives
// false because "user" differs from "u".
bool path_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool entry_exists(const fs::path& p) {
  struct stat st{};
  // lstat does not follow links, so a dangling link still counts as existing.
  if (::lstat(p.c_str(), &st) == 0) return true;
  // Only a definite "not there" counts as gone; an unreadable entry may still
  // hold data.
  return errno != ENOENT && errno != ENOTDIR;
}

// Each prefix is made in turn, so for "/a/b" the root is skipped and then "/a" and "/a/b" are
// tried. Only folders created here get mode 0700; folders that already exist keep theirs. stat
// follows links, so a link to a folder is accepted as the folder.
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

// Returns 0 or an errno value rather than a Status. EINVAL and ENOSYS are the errors that make it
// fall back to checking first and then doing a plain rename.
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

}  // namespace

// Works through descriptors, one level of recursion and one open descriptor per folder depth. The
// entry is examined without following links, so a link is unlinked rather than entered. Every
// child is tried even after a failure, and only the first error is kept.
Status remove_at(int dir_fd, const std::string& name) {
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err{os_error_text(errno)};
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return Err{os_error_text(errno)};
    return ok_status();
  }
  // O_NOFOLLOW makes the open fail if a link replaced the folder after the fstatat above.
  platform::UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub.get() < 0) return Err{os_error_text(errno)};
  // The names first: a folder changed while it is read may skip entries.
  platform::DirListing names;
  if (int err = 0; !platform::read_dir_listing(sub.get(), names, &err)) return Err{os_error_text(err)};
  std::optional<std::string> failure;
  for (size_t i = 0; i < names.size(); ++i) {
    if (auto s = remove_at(sub.get(), names.name(i)); !s && !failure) failure = s.error();
  }
  // If any child stayed behind, the folder is not removed, because removing it would fail anyway.
  if (failure) return Err{*failure};
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return Err{os_error_text(errno)};
  return ok_status();
}

Status remove_in(const fs::path& dir, const std::string& name) {
  // Rejecting ".", ".." and names containing '/' keeps remove_at acting only on one entry directly
  // inside `dir`.
  if (!is_single_name(name)) return Err{os_error_text(EINVAL)};
  platform::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return Err{os_error_text(errno)};
  return remove_at(d.get(), name);
}

// "a/b/" gives parent "a" and name "b"; a bare "x" gives parent "."; "/" leaves an empty name,
// which remove_in refuses with EINVAL.
Status remove_entry(const fs::path& p) {
  const fs::path entry = without_trailing_separators(p);
  fs::path parent = entry.parent_path();
  if (parent.empty()) parent = ".";
  return remove_in(parent, entry.filename().native());
}

namespace {

// Unlinks the file or link `p` when `copy` holds it as it is now.
Status remove_if_copied(const fs::path& p, const fs::path& copy) {
  struct stat a{}, b{};
  // An original that is already gone counts as removed.
  if (::lstat(p.c_str(), &a) != 0) return errno == ENOENT ? ok_status() : Status(Err{os_error_text(errno)});
  const std::string kept = platform::path_text(p) + " changed after it was copied and stays in place";
  if (::lstat(copy.c_str(), &b) != 0) return Err{kept};
  if (S_ISLNK(a.st_mode)) {
    std::error_code e1, e2;
    if (!S_ISLNK(b.st_mode) || fs::read_symlink(p, e1) != fs::read_symlink(copy, e2) || e1 || e2) return Err{kept};
  } else if (S_ISREG(a.st_mode)) {
    // The copy was given the original's modification time; a file system
    // that keeps only whole seconds drops the fraction.
    bool same_time = a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
                     (a.st_mtim.tv_nsec == b.st_mtim.tv_nsec || b.st_mtim.tv_nsec == 0);
    if (!S_ISREG(b.st_mode) || a.st_size != b.st_size || !same_time) return Err{kept};
  } else {
    // Anything that is neither a regular file nor a link is never removed here.
    return Err{kept};
  }
  if (::unlink(p.c_str()) != 0) return Err{os_error_text(errno)};
  return ok_status();
}

}  // namespace

// A folder's entries are collected first and then handled in reverse walk order. The walk reports
// the folder itself at depth 0, so it is the last rmdir. rmdir fails on any folder that still
// holds a kept child. Walk errors become the reported failure, but the removals still go ahead.
Status remove_copied_original(const fs::path& original, const fs::path& copy) {
  struct stat st{};
  if (::lstat(original.c_str(), &st) != 0) return Err{os_error_text(errno)};
  if (!S_ISDIR(st.st_mode)) return remove_if_copied(original, copy);
  std::vector<std::pair<fs::path, EntryType>> entries;
  std::optional<std::string> failure;
  platform::walk(
      original, {},
      [&](const WalkEntry& e) {
        entries.emplace_back(e.path, e.type);
        return Visit::Continue;
      },
      [&](const fs::path&, int err) {
        if (!failure) failure = os_error_text(err);
      });
  // Children before the folders holding them.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    Status s = ok_status();
    if (it->second == EntryType::Dir) {
      if (::rmdir(it->first.c_str()) != 0) s = Err{os_error_text(errno)};
    } else {
      // An entry is checked against its counterpart in the copy, so original "/h/a" and entry
      // "/h/a/b/c" map to copy/"b/c".
      s = remove_if_copied(it->first, copy / it->first.lexically_relative(original));
    }
    if (!s && !failure) failure = s.error();
  }
  if (failure) return Err{*failure};
  return ok_status();
}

Status flush_file_system(const fs::path& p) {
  // syncfs flushes the whole file system behind the descriptor. If the path cannot be opened, for
  // instance because it is a link or is missing, its parent folder is opened instead. errno is
  // saved before close can overwrite it.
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
    // Trace for a 10 MiB file with data at 0–1 MiB and 9–10 MiB: the first pass copies 0–1 MiB,
    // SEEK_DATA from 1 MiB finds 9 MiB, the second pass copies up to 10 MiB, and ftruncate keeps
    // the 8 MiB gap as a hole. ENXIO means only a hole remains.
    off_t data = ::lseek(in, pos, SEEK_DATA);
    off_t hole = end;
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      data = pos;                 // no hole support: copy everything
    } else {
      hole = ::lseek(in, data, SEEK_HOLE);
      // Clamping to `end` stops data that was appended after the size was taken from being copied.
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
    // Taking pos + 1 as a floor guarantees the loop moves forward. When the inner loop stopped
    // early, the file shrank, and the copy ends there.
    pos = std::max(hole, pos + 1);
    if (at < hole) break;
  }
  // Sets the copy's length, which re-creates a trailing hole; after a shrink it cuts the copy to
  // the bytes actually read.
  if (::ftruncate(out, end) != 0) return Err{os_error_text(errno)};
  return ok_status();
}

void keep_mode_and_times(const fs::path& p, const Metadata& meta) {
  ::chmod(p.c_str(), meta.mode & 07777);
  auto ts = [](platform::TimePoint t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec out{};
    out.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    out.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Times before 1970 give negative remainders: -1.5 s is -1 s and -500000000 ns, which
    // normalises to -2 s and 500000000 ns.
    if (out.tv_nsec < 0) {
      out.tv_nsec += 1'000'000'000;
      out.tv_sec -= 1;
    }
    return out;
  };
  struct timespec times[2] = {ts(meta.accessed), ts(meta.modified)};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

// stat follows links, so a link to a folder yields the folder's identity.
std::optional<FileId> id_of(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::string cycle_text(const fs::path& link) {
  return "Link cycle: " + platform::path_text(link) + " leads back into a folder that is being copied";
}

// Copies the folder `source` into the existing folder `target`. `ancestors`
// are the folders being copied around this one (and the copy itself): a link
// that reaches one of them would copy without end.
Status copy_tree(const fs::path& source, const fs::path& target, Links links, const std::vector<FileId>& ancestors) {
  std::optional<Err> failure;
  // The walker reports errors through a separate callback. An error is tolerated only when the
  // next entry is the path it concerns; that entry then fails with this error if it has no
  // metadata, and clears it if it has.
  std::optional<std::pair<fs::path, int>> pending;  // the walker's last error
  // Resizing to the entry's depth drops the ids of sibling subtrees. At depth 2, for example, the
  // chain holds the root's id and its parent folder's id.
  std::vector<FileId> chain;                        // folders above the current entry, by depth
  std::vector<std::pair<fs::path, Metadata>> finished_dirs;
  std::optional<Metadata> root_meta;

  auto fail = [&](std::string text) {
    if (!failure) failure = Err{std::move(text)};
    return Visit::Stop;
  };

  platform::walk(
      source, {},
      [&](const WalkEntry& e) -> Visit {
        if (failure) return Visit::Stop;
        if (pending && pending->first != e.path) {
          // A folder above could not be listed.
          return fail("readdir failed: " + os_error_text(pending->second));
        }
        if (e.depth == 0) {
          // The root must be a readable folder, and it must not be one of `ancestors`, such as the
          // copy target.
          if (e.type != EntryType::Dir || !e.meta) return fail("readdir failed: " + os_error_text(ENOTDIR));
          FileId id{e.meta->dev, e.meta->ino};
          if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) return fail(cycle_text(source));
          chain = {id};
          root_meta = e.meta;
          return Visit::Continue;
        }
        if (!e.meta) {
          int err = pending ? pending->second : EIO;
          return fail("entry error: " + os_error_text(err));
        }
        pending.reset();
        chain.resize(static_cast<size_t>(e.depth));
        fs::path to = target / e.path.lexically_relative(source);
        EntryType type = e.type;
        fs::path from = e.path;
        Metadata meta = *e.meta;
        // With Links::Keep the link itself is recreated; otherwise the link is followed and what
        // it points to is copied.
        if (type == EntryType::Symlink) {
          if (links == Links::Keep) {
            if (auto s = copy_link(from, to); !s) return fail("copy failed: " + s.error());
            return Visit::Continue;
          }
          auto followed = platform::read_metadata(from, true);
          if (!followed) {
            int err = errno;
            return fail("copy failed: " + platform::path_text(from) + ": " + os_error_text(err));
          }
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
              return fail(cycle_text(from));
            }
            // New folders start as 0700, so they stay writable while being filled; their real
            // modes are applied at the end.
            if (::mkdir(to.c_str(), 0700) != 0) return fail("mkdir failed: " + os_error_text(errno));
            finished_dirs.emplace_back(to, meta);
            // A followed link's contents are copied by a nested call. Its ancestors add this
            // chain, so a link leading back into any folder above is caught by the nested call's
            // depth-0 check.
            if (e.type == EntryType::Symlink) {
              std::vector<FileId> around = ancestors;
              around.insert(around.end(), chain.begin(), chain.end());
              if (auto s = copy_tree(from, to, links, around); !s) return fail(s.error());
              return Visit::Continue;
            }
            // Pushing this folder's id lets the entries below it find it in the chain.
            chain.push_back(FileId{meta.dev, meta.ino});
            return Visit::Continue;
          }
          case EntryType::File: {
            bool created = false;
            if (auto s = copy_file_exclusive(from, to, &created); !s) return fail("copy failed: " + s.error());
            return Visit::Continue;
          }
          default:
            return fail("copy failed: " + platform::path_text(from) + " is not a regular file, folder or link");
        }
      },
      [&](const fs::path& p, int err) {
        // Only the first walker error is kept.
        if (!pending) pending = std::make_pair(p, err);
      });
  if (failure) return *failure;
  // An error reported after the last entry still fails the copy.
  if (pending) return Err{"readdir failed: " + os_error_text(pending->second)};
  // Folder times last, deepest first: filling a folder changes its times.
  for (auto it = finished_dirs.rbegin(); it != finished_dirs.rend(); ++it) keep_mode_and_times(it->first, it->second);
  return ok_status();
}

}  // namespace

// The source is checked with stat before opening and with fstat after opening, so only a regular
// file is ever read; stat follows links, so a link's target file is copied. O_EXCL with O_NOFOLLOW
// makes an existing name, including a link, fail with EEXIST. `target_created` tells the caller
// whether a partly written file may be left behind.
Status copy_file_exclusive(const fs::path& source, const fs::path& target, bool* target_created) {
  if (target_created) *target_created = false;
  // Devices and pipes are never opened: opening one can have effects of its own.
  struct stat before{};
  if (::stat(source.c_str(), &before) != 0) return Err{os_error_text(errno)};
  if (!S_ISREG(before.st_mode)) return Err{platform::path_text(source) + " is not a regular file"};
  // Non-blocking, so that a pipe swapped in meanwhile cannot hang the copy.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return Err{os_error_text(errno)};
  struct stat st{};
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    return Err{os_error_text(err)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return Err{platform::path_text(source) + " is not a regular file"};
  }
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return Err{os_error_text(err)};
  }
  if (target_created) *target_created = true;
  // The size and times come from the opened descriptor, not from the earlier stat.
  Status copied = copy_data(in, out, st.st_size);
  ::close(in);
  if (copied) {
    ::fchmod(out, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  // An error from close is reported only when the copy itself succeeded, so the first error is the
  // one returned.
  if (::close(out) != 0 && copied) return Err{os_error_text(errno)};
  return copied;
}

void copy_mode_and_times(const fs::path& source, const fs::path& target) {
  // A source that cannot be read leaves the target unchanged, and no error is returned.
  if (auto meta = platform::read_metadata(source, true)) keep_mode_and_times(target, *meta);
}

Status copy_link(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::path link_text = fs::read_symlink(source, ec);
  if (ec) return Err{ec.message()};
  // The link text is copied as it is, so a relative link resolves against its new location.
  if (::symlink(link_text.c_str(), target.c_str()) != 0) return Err{os_error_text(errno)};
  return ok_status();
}

Status copy_dir_contents(const fs::path& source, const fs::path& target, Links links) {
  std::vector<FileId> around;
  // The target's identity is listed as an ancestor, so a link in the source that leads into the
  // target is refused instead of copied without end.
  if (auto id = id_of(target)) around.push_back(*id);
  return copy_tree(without_trailing_separators(source), target, links, around);
}

CopyOutcome copy_dir_recursive(const fs::path& source, const fs::path& target, Links links) {
  CopyOutcome out;
  // Parent folders get default modes, unlike create_private_dirs. The target itself must be new,
  // so an existing target fails with EEXIST.
  if (fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      out.status = Err{"mkdir failed: " + ec.message()};
      return out;
    }
  }
  if (::mkdir(target.c_str(), 0700) != 0) {
    out.status = Err{"mkdir failed: " + os_error_text(errno)};
    return out;
  }
  // Set as soon as the target exists, even when the copy later fails, so the caller knows there is
  // something to clean up.
  out.created_target = true;
  out.status = copy_dir_contents(source, target, links);
  // The target's own mode and times are applied last, and only after a successful copy.
  if (out.status) copy_mode_and_times(source, target);
  return out;
}

}  // namespace quorvane::vault
