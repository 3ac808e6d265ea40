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
#include <string_view>
#include <vector>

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

// The lower-level walk under walk(): the same order, the same rules for links,
// errors and metadata, but every entry is handed over by its name, relative to
// the open handle of the folder that holds it. No path is composed per entry:
// the walker keeps one path buffer for the folder it is in and builds an
// entry's full path only when the visitor asks for it, so a walk of a million
// files costs a listing and a metadata read per entry and nothing per name.
class TreeEntry {
 public:
  std::string_view name;             // the entry's own name; for the root, the path it was given
  int depth;                         // the starting folder is depth 0
  EntryType type;                    // the listed type (links are Symlink)
  const std::optional<Metadata>& meta;  // absent when it could not be read (or not asked for)
  // A handle of the folder holding the entry, for *at() calls relative to it
  // (AT_FDCWD with a full path as `name` at the root, or when the walker had
  // to give the folder's handle up to stay within `max_open`).
  int dirfd;

  bool is_dir() const { return type == EntryType::Dir; }
  bool is_file_like() const { return type != EntryType::Dir && type != EntryType::Symlink; }
  // The holding folder's path joined with the name, as path / name gives it.
  const std::string& path() const;
  // The name `dirfd` resolves (the full path when dirfd is AT_FDCWD).
  const char* at_name() const;

  TreeEntry(std::string_view n, int d, EntryType t, const std::optional<Metadata>& m, int fd, const void* w)
      : name(n), depth(d), type(t), meta(m), dirfd(fd), walker_(w) {}

 private:
  const void* walker_;
};

struct TreeWalkOptions {
  std::optional<int> max_depth;  // entries deeper than this are not visited
  int max_open = 10;             // folders held open at once
  // Whether folders below the root get their metadata read. Without it a
  // folder is known by its listed type and visited without metadata; walks
  // that only add up files save a metadata read per folder.
  bool dir_metadata = true;
};

using TreeVisitor = std::function<Visit(const TreeEntry&)>;
// The failing path (composed only for the error) and the system's error number.
using TreeErrorHandler = std::function<void(std::string_view path, int error_number)>;

// Walks `root` (followed when it is a link) like walk().
void walk_tree(const std::string& root, const TreeWalkOptions& options, const TreeVisitor& visit,
               const TreeErrorHandler& on_error = {});

// Walks the folder `name` inside the open folder `dirfd`, never following a
// link there; `root_path` is its full path, used only for the paths the
// visitor asks for. The folder itself is not visited: its entries come at
// depth 1. Returns false (and reports the error) when it cannot be opened.
bool walk_tree_below(int dirfd, const char* name, const std::string& root_path, const TreeWalkOptions& options,
                     const TreeVisitor& visit, const TreeErrorHandler& on_error = {});

// The entries of one folder, read in full; false with the system's error when
// the listing could not be read to its end (the entries read are kept).
struct DirListing {
  struct Item {
    std::uint32_t offset;  // of the name in `names`
    std::uint32_t length;
    unsigned char d_type;
  };
  std::vector<char> names;  // each name followed by a NUL
  std::vector<Item> items;
  size_t size() const { return items.size(); }
  const char* name(size_t i) const { return names.data() + items[i].offset; }
  std::string_view name_view(size_t i) const { return {name(i), items[i].length}; }
  EntryType listed_type(size_t i) const;
  void clear() {
    names.clear();
    items.clear();
  }
};
bool read_dir_listing(int fd, DirListing& out, int* error_number);

// Whether a call failed only because this process (or the system) has no
// handle left to give: not a fault of the file, and worth another try once
// the process's other tasks give some back.
bool out_of_handles(int error_number);
// Waits a little longer each time for handles to come back; false once the
// waits of one open add up to a few seconds, when the caller should give up.
bool wait_for_handles(int& attempt);

// Opens a folder for listing, without moving its access time where allowed.
int open_dir_at(int dirfd, const char* name, bool follow);
// Metadata of `name` relative to `dirfd`.
std::optional<Metadata> read_metadata_at(int dirfd, const char* name, bool follow, int* error_number = nullptr);

// Joins a folder's path text and a name the way std::filesystem's `/` does.
void append_name(std::string& folder_path, std::string_view name);

// Metadata of one path; `follow` decides whether a final link is followed.
// None for a path that holds a NUL character: it names nothing. Every
// command that takes a path decides through here whether it exists.
std::optional<Metadata> read_metadata(const std::filesystem::path& p, bool follow);

// Puts back a path's last-access time (links followed), leaving its other
// times as they are. For a tool that reads a folder the walker did not read
// (git), so that a scan never makes a folder look freshly used.
bool set_access_time(const std::filesystem::path& p, TimePoint accessed);

// Sum of the lengths of every file below `root` (or of `root` itself when it is
// a file); links below it are not followed and errors count nothing.
std::uint64_t tree_size(const std::filesystem::path& root);

}  // namespace quorvane::platform
