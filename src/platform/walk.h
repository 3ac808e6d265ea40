#pragma once
// The one directory walker of the system. Depth first, each folder's entry
// before its contents, entries in the order the file system lists them. Links
// below the starting path are reported but never followed or descended; the
// starting path itself is followed when it is a link. Each entry's metadata is
// read once, from the listing, before the entry is descended into (listing a
// folder would otherwise reset the access time an age is read from); no file
// is opened, and folders are opened without touching their access time where
// the system allows it.
#include <atomic>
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
  std::uint32_t links = 1;  // the names the file has (hard links)
  // Which mount the entry lies on (0 where the system does not say). A bind
  // mount of a folder of the same file system keeps the device but has a
  // mount of its own, so a file-system boundary is a change of either.
  std::uint64_t mount_id = 0;
};

// Whether `a` and `b` lie on the same mount of the same file system: the
// same mount where the system names both (a btrfs subvolume lies on the
// mount of the file system holding it, whatever its device), else, between
// two folders, the same device. An entry that is not a folder is never
// judged by its device (an overlay shows its layer's).
bool same_mount(const Metadata& a, const Metadata& b);

// An entry as walk() hands it over: with its full path composed.
struct WalkEntry {
  const std::filesystem::path& path;
  int depth;                        // the starting path is depth 0
  EntryType type;                   // the listed type (links are Symlink)
  const std::optional<Metadata>& meta;  // absent when it could not be read
  bool on_other_mount = false;      // as TreeEntry::on_other_mount

  bool is_dir() const { return type == EntryType::Dir; }
  bool is_file_like() const { return type != EntryType::Dir && type != EntryType::Symlink; }
};

enum class Visit { Continue, SkipChildren, Stop };

struct WalkOptions {
  std::optional<int> max_depth;  // entries deeper than this are not visited
  int max_open = 10;             // folders held open at once
  bool one_file_system = false;  // as TreeWalkOptions::one_file_system
};

using WalkVisitor = std::function<Visit(const WalkEntry&)>;
using WalkErrorHandler = std::function<void(const std::filesystem::path&, int error_number)>;

// walk_tree() for callers that want each entry's full path: the same walk,
// the same order and rules, with the path composed for every entry. Errors
// (an unreadable folder, an entry that vanished) go to `on_error` and the walk
// goes on; an entry whose metadata cannot be read is still visited, without
// metadata.
void walk(const std::filesystem::path& root, const WalkOptions& options, const WalkVisitor& visit,
          const WalkErrorHandler& on_error = {});

// The walk itself: every entry is handed over by its name, relative to the
// open handle of the folder that holds it, and every folder is opened
// relative to the handle of the folder above it, never through a path that a
// link put in meanwhile could redirect. No path is composed per entry: the
// walker keeps one path buffer for the folder it is in and builds an entry's
// full path only when the visitor asks for it, so a walk of a million files
// costs a listing and a metadata read per entry and nothing per name. The
// walk holds at most `max_open` folders open; a folder whose handle it gave
// up is reached again from the folder below it (its ".."), or name by name
// from the starting folder, and must still be the folder it was. So a tree
// of any depth, and paths of any length, are walked.
namespace detail {
// What a walk tells of the folder holding an entry, for TreeEntry's
// questions; each walker answers them its own way.
class EntryHolder {
 public:
  virtual const std::string& entry_path(std::string_view name, int depth) const = 0;
  virtual bool on_start_mount(const Metadata& m) const = 0;
  virtual bool lists(std::string_view name) const = 0;
  virtual const char* start_name() const = 0;
  // The holding folder's place in walk order (its listing indices from the start).
  virtual void folder_order(std::vector<std::uint32_t>& out) const = 0;
  // The holding folder's full path.
  virtual const std::string& folder_path() const = 0;

 protected:
  ~EntryHolder() = default;
};
}  // namespace detail

class TreeEntry {
 public:
  std::string_view name;             // the entry's own name; for the root, the path it was given
  int depth;                         // the starting folder is depth 0
  EntryType type;                    // the listed type (links are Symlink)
  const std::optional<Metadata>& meta;  // absent when it could not be read (or not asked for)
  // A handle of the folder holding the entry, for *at() calls relative to it
  // with `at_name()` (at the root: the folder holding the starting path, or
  // AT_FDCWD).
  int dirfd;

  bool is_dir() const { return type == EntryType::Dir; }
  bool is_file_like() const { return type != EntryType::Dir && type != EntryType::Symlink; }
  // In a walk that keeps to its file system: whether the entry is where
  // another file system, or another mount, begins below the walk's start (a
  // mount point): its contents are another drive's. A mount point the mount
  // table names comes without metadata (it was never asked); one the table
  // did not know of is told by its metadata. False at the start itself.
  bool on_other_mount() const;
  // The holding folder's path joined with the name, as path / name gives it.
  const std::string& path() const;
  // The entry's name as `dirfd` resolves it (at the root, the starting path
  // or its last name).
  const char* at_name() const;
  // Whether the folder holding the entry lists `other` (from the listing
  // already read: nothing is asked of the file system). False at the root.
  bool holder_lists(std::string_view other) const;
  // The entry's place in walk order: the listing index of each folder that
  // leads to it from the start, and its own. Comparing two such keys
  // element by element orders entries as one depth-first walk meets them,
  // however many threads walked them.
  void order_key(std::vector<std::uint32_t>& out) const;

  // What the caller carries along with the folder holding the entry (the
  // walk's `context` at the start, else what the holder's own entry was
  // given as `child_context`, or what `on_listed` made of it).
  const void* context = nullptr;
  // For a folder the visitor lets the walk enter: what its entries get as
  // their `context` (left alone: the holder's).
  mutable const void* child_context = nullptr;
  std::uint32_t index = 0;  // in the holding folder's listing

  TreeEntry(std::string_view n, int d, EntryType t, const std::optional<Metadata>& m, int fd,
            const detail::EntryHolder* w, bool mount_point = false, const void* ctx = nullptr, std::uint32_t i = 0)
      : name(n), depth(d), type(t), meta(m), dirfd(fd), context(ctx), child_context(ctx), index(i), walker_(w),
        mount_point_(mount_point) {}

 private:
  const detail::EntryHolder* walker_;
  bool mount_point_;  // named by the mount table
};

struct TreeWalkOptions {
  std::optional<int> max_depth;  // entries deeper than this are not visited
  int max_open = 10;             // folders held open at once
  // Whether folders below the root get their metadata read. Without it a
  // folder is known by its listed type and visited without metadata; walks
  // that only add up files save a metadata read per folder.
  bool dir_metadata = true;
  // walk_tree_below only: whether the folder walked may be a link to one.
  bool follow_start = false;
  // Never enter another file system or another mount: a folder where one
  // begins is still visited (so that the visitor can see it and say so) but
  // not descended. The mount points below the start come from the process's
  // mount table, read before the walk: one is never opened, listed or asked
  // for its metadata (a mount that stopped answering would hang the walk
  // there), and folders need no metadata read of their own to keep to the
  // file system. Where the table or the start's place cannot be had, folders
  // get their metadata read for it, whatever `dir_metadata` says; where
  // folders' metadata is read anyway, a mount made after the table was read
  // is told by it too.
  bool one_file_system = false;
  // With `one_file_system`: the caller has just learnt from the mount table
  // that nothing is mounted below the start, and the walk takes its word
  // (a walk split into many below one folder asks once, not once a part).
  bool nothing_mounted_below = false;
};

using TreeVisitor = std::function<Visit(const TreeEntry&)>;

struct DirListing;

// A folder just listed, before any of its entries is visited.
struct ListedFolder {
  int fd;                     // the folder's own handle
  int depth;                  // the start is depth 0
  const DirListing& listing;
  const void* context;        // as TreeEntry::context of its entries
  const detail::EntryHolder* holder;
  const std::string& path() const;  // composed when asked
  bool lists(std::string_view name) const;
};
// Returns the context the folder's entries get (the one given, to keep it).
using FolderListedVisitor = std::function<const void*(const ListedFolder&)>;
// Called when the walk has left a folder below the start, all its entries
// visited: the folder, by its name in the open folder holding it (`dirfd`),
// without metadata. Folders are left deepest first, so a visitor that removes
// entries can remove the folder here.
using TreeLeaveVisitor = std::function<void(const TreeEntry&)>;
// The failing path (composed only for the error) and the system's error number.
using TreeErrorHandler = std::function<void(std::string_view path, int error_number)>;

// Walks `root` (followed when it is a link).
void walk_tree(const std::string& root, const TreeWalkOptions& options, const TreeVisitor& visit,
               const TreeErrorHandler& on_error = {}, const TreeLeaveVisitor& on_leave = {});

// Walks the folder `name` inside the open folder `dirfd`, following a link
// there only with `follow_start`; `root_path` is its full path, used only for
// the paths the visitor asks for. The folder itself is not visited: its
// entries come at depth 1. Returns false (and reports the error) when it
// cannot be opened.
bool walk_tree_below(int dirfd, const char* name, const std::string& root_path, const TreeWalkOptions& options,
                     const TreeVisitor& visit, const TreeErrorHandler& on_error = {},
                     const TreeLeaveVisitor& on_leave = {});

// The same walk on every core of the pool: the open folder `fd` (full path
// `root_path`, kept open by the caller until the walk returns) and every
// folder below it, each opened once, from the handle of the folder that
// lists it, listed once, each entry's metadata read once, and every folder
// listed open to any thread of the pool as soon as it is found, at every
// level. `visit` (and `on_listed`) are called from many threads at once,
// but the entries of one folder one after another, in listing order, on
// one thread, each before what lies below it; TreeEntry::order_key() gives
// the place each would have in walk_tree_below's order. The folder itself
// is not visited. Folders held open for the folders below them count
// against the handles the pool's tasks share (HandleSlot's); where none is
// left, a folder is walked by walk_tree_below's walker on the thread that
// found it, a few handles at a time. The rules are walk_tree_below's;
// `on_leave` and `follow_start` are not offered. `progress`, when given, is
// stamped with the steady clock's time whenever a call to the file system
// comes back.
void walk_tree_parallel(int fd, const std::string& root_path, const TreeWalkOptions& options, const TreeVisitor& visit,
                        const TreeErrorHandler& on_error = {}, const FolderListedVisitor& on_listed = {},
                        const void* context = nullptr, std::atomic<std::int64_t>* progress = nullptr);

// The steady clock's time as walk_tree_parallel stamps it (milliseconds).
std::int64_t progress_stamp();

// Work on a place that may stop answering, run on a thread of its own and
// waited for only while it makes progress, gives that thread a stamp: every
// call of the serial walker (and every block a copy reads) that comes back
// then stamps it, so that the waiter can tell a long job from a stalled one.
void set_thread_progress(std::atomic<std::int64_t>* progress);
void note_progress();

// Whether the open folder `fd` lies on a file system whose server may stop
// answering (a network share, a FUSE file system), as the mount table says.
bool on_place_that_may_stop_answering(int fd);

// Whether any file system mounted here may stop answering, as the mount
// table says (the file systems are not asked): where none may, no place
// needs to be looked up to know that it will answer.
bool some_mount_may_stop_answering();

// The file systems (by device) on which a walk was given up because it made
// no progress: while such a walk is still out, nothing more is asked of its
// file system. `stalled_since` is marked by the walk given up, and cleared
// by it if it ever comes back.
void mark_stalled_device(dev_t dev);
void clear_stalled_device(dev_t dev);
bool device_stalled(dev_t dev);

// Runs `work` on a thread of its own (its pool work on that thread alone),
// for reads of a place on a file system that may stop answering: the caller
// waits only while `work` makes progress, stamped (progress_stamp()) in the
// counter it is handed, and gives it up once none came for
// kPlaceAnswerBound. A call given up is abandoned, never joined, so `work`
// must own (by value) all it touches; while it is out its device (when not
// 0) counts as stalled, and `path` is noted as left out of the answer.
// True when `work` came back (run here when no thread could be had);
// false when given up. Code running inside stamps guarded_progress().
bool run_guarded(dev_t dev, const std::string& path, std::function<void(std::atomic<std::int64_t>&)> work);

// The progress counter of the guarded call running on this thread, or none:
// a walk inside one stamps it rather than taking a guard of its own.
std::atomic<std::int64_t>* guarded_progress();

// A path made ready for *at() calls: `dirfd()` and `name()` resolve it as
// the path itself would, links included. A path too long for one system call
// is reached folder by folder: the folder holding its last name is opened
// relative to the one above it, a stretch of at most PATH_MAX bytes at a time.
class PathAt {
 public:
  explicit PathAt(const std::string& path);
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;
  ~PathAt();
  int dirfd() const { return fd_; }
  const char* name() const { return name_; }
  // 0, or the system's error when the folders above could not be reached.
  int error() const { return error_; }

 private:
  int fd_;
  bool owned_ = false;
  const char* name_;
  std::string last_;
  int error_ = 0;
};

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
// Records that a walk or a read gave up for want of handles: part of a tree
// went unseen, and no size or count built on it may be answered as whole.
void note_out_of_handles();

// Watches for note_out_of_handles() over one command (each process serves one
// command at a time): a command that saw one answers failure.
class HandleShortageWatch {
 public:
  HandleShortageWatch();
  bool happened() const;

 private:
  std::uint64_t start_;
};

// A share of the process's open-file limit for one task of the pool that
// opens files or folders: at most kSlotHandles handles, fewer when the soft
// limit is low. Half of the soft limit is shared out this way, the other half
// stays for everything else the process holds. Slots are taken one at a time
// and never while another is held, so a task waiting for one holds no handle
// and the tasks that hold one always finish: under any limit a walk is slower,
// never shorter.
class HandleSlot {
 public:
  static constexpr int kSlotHandles = 12;
  HandleSlot();
  ~HandleSlot();
  HandleSlot(const HandleSlot&) = delete;
  HandleSlot& operator=(const HandleSlot&) = delete;
  // The handles this slot may hold at once (at least 3).
  int handles() const { return handles_; }
  // The folders a walk under this slot may hold open: two of the slot's
  // handles stay for reaching the walk's start and for one file or listing.
  int walk_handles() const { return handles_ > 3 ? handles_ - 2 : 1; }

 private:
  int handles_;
};
// Fits the handles the slots share to the process's open-file limit, as it
// is now: once per command (the dispatcher), and after a change of the limit.
void fit_handle_share();
// One handle of the slots' share for a folder held open by a parallel walk,
// taken only when it is free (no waiting); given back with
// give_back_handle().
bool try_take_handle();
void give_back_handle();

// Waits a little longer each time for handles to come back; false once the
// waits of one open add up to a few seconds, when the caller should give up.
bool wait_for_handles(int& attempt);

// Opens a folder for listing, without moving its access time where allowed.
int open_dir_at(int dirfd, const char* name, bool follow);
// Metadata of `name` relative to `dirfd`.
std::optional<Metadata> read_metadata_at(int dirfd, const char* name, bool follow, int* error_number = nullptr);
// Metadata of the open file or folder `fd` itself.
std::optional<Metadata> read_metadata_of(int fd, int* error_number = nullptr);

// Joins a folder's path text and a name the way std::filesystem's `/` does.
void append_name(std::string& folder_path, std::string_view name);

// Metadata of one path; `follow` decides whether a final link is followed.
// None for a path that holds a NUL character: it names nothing. Every
// command that takes a path decides through here whether it exists.
std::optional<Metadata> read_metadata(const std::filesystem::path& p, bool follow);

// Puts back the last-access time of the open file or folder `fd`, leaving
// its other times as they are. For a tool that reads a folder the walker did
// not read (git), so that a scan never makes a folder look freshly used.
bool set_access_time_of(int fd, TimePoint accessed);
// The same for `name` inside the open folder `dirfd`, a link itself when it
// is one (never what it leads to).
bool set_access_time_at(int dirfd, const char* name, TimePoint accessed);

// Sum of the lengths of every file below `root` (or of `root` itself when it is
// a file); links below it are not followed, another file system or mount below
// it adds nothing (its bytes are another drive's), and errors count nothing.
std::uint64_t tree_size(const std::filesystem::path& root);

}  // namespace quorvane::platform
