#pragma once
// The one directory walker of the system. Depth first, each folder's entry
// before its contents, entries in the order the file system lists them. Links
// below the starting path are reported but never followed or descended; the
// starting path itself is followed when it is a link. Each entry's metadata is
// read once, from the listing, before the entry is descended into (listing a
// folder would otherwise reset the access time an age is read from); no file
// is opened, and folders are opened without touching their access time where
// the system allows it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/time.h"

namespace quorvane::platform {

enum class EntryType { File, Dir, Symlink, Other, Unknown };

struct Metadata {
  EntryType type = EntryType::Unknown;
  std::uint64_t size = 0;
  TimePoint modified{};
  TimePoint accessed{};
  std::optional<TimePoint> created;  // birth time, where the file system keeps one
  mode_t mode = 0;
  uid_t uid = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

struct WalkEntry {
  const std::filesystem::path& path;
  int depth;                        // the starting path is depth 0
  EntryType type;                   // the listed type (links are Symlink)
  const std::optional<Metadata>& meta;  // absent when it could not be read

  bool is_dir() const { return type == EntryType::Dir; }
  bool is_file_like() const { return type != EntryType::Dir && type != EntryType::Symlink; }
};

enum class Visit { Continue, SkipChildren, Stop };

struct WalkOptions {
  std::optional<int> max_depth;  // entries deeper than this are not visited
  int max_open = 10;             // folders held open at once
};

using WalkVisitor = std::function<Visit(const WalkEntry&)>;
using WalkErrorHandler = std::function<void(const std::filesystem::path&, int error_number)>;

// Walks `root`. Errors (an unreadable folder, an entry that vanished) go to
// `on_error` and the walk goes on; an entry whose metadata cannot be read is
// still visited, without metadata.
void walk(const std::filesystem::path& root, const WalkOptions& options, const WalkVisitor& visit,
          const WalkErrorHandler& on_error = {});

// Metadata of one path; `follow` decides whether a final link is followed.
std::optional<Metadata> read_metadata(const std::filesystem::path& p, bool follow);

// Puts back a path's last-access time (links followed), leaving its other
// times as they are. For a tool that reads a folder the walker did not read
// (git), so that a scan never makes a folder look freshly used.
bool set_access_time(const std::filesystem::path& p, TimePoint accessed);

// Sum of the lengths of every file below `root` (or of `root` itself when it is
// a file); links below it are not followed and errors count nothing.
std::uint64_t tree_size(const std::filesystem::path& root);

}  // namespace quorvane::platform
