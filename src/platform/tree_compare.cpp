/*
 * Checks that a copied folder tree matches its original by walking each side once into a map from
 * relative path to a few stat fields. The original's map is then checked against the copy's, and
 * the copy's against the original's. Because the map is sorted, the first difference in path order
 * ends the check as an error.
 */
#include "platform/tree_compare.h"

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

using namespace detail;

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
        // Links are not followed, so a link is recorded as a link, with its own text, not as its
        // target.
        if (::fstatat(e.dirfd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          // Only the first error number is kept, and the walk stops at it.
          if (!failure) failure = errno;
          return Visit::Stop;
        }
        Seen seen{static_cast<mode_t>(st.st_mode & S_IFMT), st.st_size, st.st_mtim, {}};
        // A link whose text cannot be read is recorded with empty text.
        if (S_ISLNK(st.st_mode)) seen.link = read_link_at(e.dirfd, e.name.data()).value_or("");
        if (S_ISDIR(st.st_mode)) seen.size = 0;
        out.emplace(e.path(), std::move(seen));
        return Visit::Continue;
      },
      [&](std::string_view, int err) {
        // A folder that cannot be opened does not stop the walk, but any such error fails the
        // whole listing.
        if (!failure) failure = err;
      });
  // If the start could not be opened and no error number was passed, EIO is reported.
  if (!opened || failure) return Err{os_error_text(failure ? *failure : EIO)};
  return out;
}

}  // namespace

Status same_tree(int a, const std::string& a_path, int b, std::int64_t time_tolerance_ns) {
  auto first = list_tree(a);
  if (!first) return Err{a_path + ": " + first.error()};
  auto second = list_tree(b);
  // Only the original's errors carry a path; the copy's path is not known here.
  if (!second) return Err{second.error()};
  auto named = [&](const std::string& rel) { return sanitize_utf8(a_path + "/" + rel); };
  for (const auto& [rel, x] : first.value()) {
    auto it = second.value().find(rel);
    if (it == second.value().end()) return Err{named(rel) + " is missing from the copy"};
    const Seen& y = it->second;
    if (x.type != y.type) return Err{named(rel) + " is of another kind in the copy"};
    if (x.type == S_IFREG) {
      const std::int64_t apart =
          (static_cast<std::int64_t>(x.modified.tv_sec) - y.modified.tv_sec) * 1'000'000'000 +
          (static_cast<std::int64_t>(x.modified.tv_nsec) - y.modified.tv_nsec);
      // Example: with a tolerance of 2e9 ns, times of 10.5 s and 10.0 s lie 5e8 ns apart and count
      // as the same. With no tolerance, the seconds must match, and the copy's nanoseconds must
      // either match or be zero.
      const bool same_time = time_tolerance_ns > 0
                                 ? apart > -time_tolerance_ns && apart < time_tolerance_ns
                                 : x.modified.tv_sec == y.modified.tv_sec &&
                                       (x.modified.tv_nsec == y.modified.tv_nsec || y.modified.tv_nsec == 0);
      // Size is checked before time, so a file differing in both is reported by its size.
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
