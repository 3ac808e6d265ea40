#include "archive/source.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/walk.h"

namespace quorvane::archive {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

// As many links as the system itself follows on one way.
constexpr int kMaxLinks = 40;

// Puts the names of `p` in front of the names still to go.
void prepend_names(std::deque<std::string>& names, const fs::path& p) {
  std::deque<std::string> front;
  for (const auto& part : p.relative_path()) {
    if (!part.empty()) front.push_back(part.native());
  }
  names.insert(names.begin(), front.begin(), front.end());
}

// A link that someone else put in a folder of the user's could lead a read
// anywhere that user may read; the user's own links, and the system's, lead
// where the user meant.
bool trusted_link(const platform::Metadata& link) { return link.uid == ::geteuid() || link.uid == 0; }

// The text of the link `name` of `dir_fd` when it is the user's own: checked
// and read through one handle of the link itself.
Result<std::string> read_own_link(int dir_fd, const std::string& name) {
  UniqueFd link(::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (link.get() < 0) return Err{platform::os_error_text(errno)};
  auto meta = platform::read_metadata_of(link.get());
  if (!meta || meta->type != platform::EntryType::Symlink || !trusted_link(*meta)) return Err{std::string()};
  std::string text(4096, '\0');
  const ssize_t n = ::readlinkat(link.get(), "", text.data(), text.size());
  if (n < 0 || static_cast<size_t>(n) >= text.size()) return Err{platform::os_error_text(n < 0 ? errno : ENAMETOOLONG)};
  if (n == 0) return Err{platform::os_error_text(ENOENT)};  // an empty link leads nowhere
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

Result<platform::HeldEntry> reach_source(const fs::path& source) {
  const fs::path item = platform::without_trailing_separators(source).lexically_normal();
  const auto home = platform::home_folder();
  const fs::path top = home ? platform::without_trailing_separators(home->lexically_normal()) : fs::path();
  // The folder the way starts from, trusted as the caller named it.
  fs::path start = item.parent_path();
  if (home && item != top && platform::path_within(item, top)) start = top;
  std::deque<std::string> names;
  prepend_names(names, item.lexically_relative(start.empty() ? fs::path(".") : start));
  if (names.empty()) return Err{platform::path_text(item) + ": " + platform::os_error_text(ENOENT)};

  const std::string start_text = start.empty() ? std::string(".") : start.native();
  const platform::PathAt at(start_text);
  if (at.error() != 0) return Err{platform::os_error_text(at.error())};
  UniqueFd dir(platform::open_dir_at(at.dirfd(), at.name(), true));
  if (dir.get() < 0) return Err{platform::os_error_text(errno)};
  fs::path reached = start;  // for messages: where the way is
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name == ".") continue;
    reached /= name;
    auto meta = platform::read_metadata_at(dir.get(), name.c_str(), false);
    if (meta && meta->type == platform::EntryType::Symlink) {
      auto text = read_own_link(dir.get(), name);
      if (!text || ++links > kMaxLinks) return Err{platform::path_text(reached) + " is a link or not a folder"};
      const fs::path target(text.value());
      if (target.is_absolute()) {
        dir = UniqueFd(platform::open_dir_at(AT_FDCWD, "/", true));
        if (dir.get() < 0) return Err{platform::os_error_text(errno)};
      }
      reached = target.is_absolute() ? fs::path("/") : reached.parent_path();
      prepend_names(names, target);
      continue;
    }
    // The last name is held as it is (missing, or not a folder, the caller
    // says so); every folder on the way is opened without following a link.
    if (names.empty()) {
      // A way that ends in ".." names no entry of a folder.
      if (name == "..") return Err{platform::path_text(reached) + " is a link or not a folder"};
      auto held = platform::hold_at(dir.get(), name);
      if (held) held.value().path = source.native();
      return held;
    }
    const int fd = platform::open_dir_at(dir.get(), name.c_str(), false);
    if (fd < 0) {
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR) return Err{platform::path_text(reached) + " is a link or not a folder"};
      return Err{platform::path_text(reached) + ": " + platform::os_error_text(err)};
    }
    dir = UniqueFd(fd);
  }
  return Err{platform::path_text(item) + ": " + platform::os_error_text(ENOENT)};
}

}  // namespace quorvane::archive
