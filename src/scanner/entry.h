#pragma once
// Measuring and classifying one entry found directly inside a scan location:
// a folder is walked (size, file count, five largest files, newest change,
// uncommitted git changes), a file is taken at its listed size; either then
// passes through both classification stages and becomes a ScanItem.
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/walk.h"
#include "scanner/classify.h"
#include "scanner/git_status.h"
#include "scanner/records.h"
#include "scanner/system_state.h"

namespace quorvane::scanner {

// Entries smaller than this yield no item.
inline constexpr std::uint64_t kMinItemBytes = 1024 * 1024;
// How deep a scanned folder is walked (the folder itself is depth 0).
inline constexpr int kEntryWalkDepth = 20;

// The system's state as the classification reads it: at hand, or still
// being probed while the locations are walked (the probes are programs run
// and waited for, and nothing before the classification needs their answer).
class StateAnswer {
 public:
  StateAnswer(const SystemState& state) : ready_(&state) {}  // NOLINT(google-explicit-constructor)
  StateAnswer(std::shared_future<SystemState> later) : later_(std::move(later)) {}  // NOLINT
  const SystemState& get() const { return ready_ != nullptr ? *ready_ : later_.get(); }

 private:
  const SystemState* ready_ = nullptr;
  std::shared_future<SystemState> later_;
};

// What the location scan passes with every entry; shared and only read.
struct LocationContext {
  std::string_view category;
  std::string_view display_name;
  StateAnswer state;
  // Path text of the folder the path patterns are read below: the home, or
  // the location itself outside the home. Empty: the whole path counts.
  std::string_view pattern_base{};
};

// One record of a location's listing.
struct ListedEntry {
  std::filesystem::path path;     // the location folder joined with the entry's name
  std::uint64_t listed_size = 0;  // the size the listing records
  bool is_dir = false;            // a directory at the path itself (a link is not one)
  // The entry as the listing read it: the folder walked must still be on
  // its mount.
  std::optional<platform::Metadata> meta;
};

// The five largest files seen so far, largest first; of equal sizes the one
// seen first stays ahead and a later one does not displace it.
class LargestFiles {
 public:
  static constexpr size_t kKeep = 5;
  // Whether a file of this size would enter the list, offered after every
  // file offered before it.
  bool admits(std::uint64_t size) const { return files_.size() < kKeep || size > files_.back().second; }
  void offer(std::string name, std::uint64_t size);
  // For files offered in any order, each with its place in walk order
  // (platform::TreeEntry::order_key): the list is the one a walk in that
  // order would give. A file that fails `may_admit` never enters.
  bool may_admit(std::uint64_t size) const { return files_.size() < kKeep || size >= files_.back().second; }
  void offer(std::string name, std::uint64_t size, std::vector<std::uint32_t> key);
  const std::vector<std::pair<std::string, std::uint64_t>>& files() const { return files_; }
  std::vector<std::pair<std::string, std::uint64_t>> take() {
    keys_.clear();
    return std::move(files_);
  }
  // Offers every file of `other` (keyed) to this list.
  void merge(LargestFiles&& other);

 private:
  std::vector<std::pair<std::string, std::uint64_t>> files_;
  std::vector<std::vector<std::uint32_t>> keys_;  // beside files_, for keyed offers
};

// What a walk learnt over one stretch of a tree. Stretches are merged in walk
// order, so the largest five, the newest change and every tie come out as one
// walk from start to end would give them.
struct WalkFacts {
  LargestFiles largest;
  std::optional<platform::TimePoint> newest;  // newest last-write time of a file
  std::optional<platform::TimePoint> newest_use;  // newest last-access or last-write time of a file outside ".git"
  std::uint64_t total = 0;                    // saturates at 2^64 - 1
  std::uint64_t count = 0;
  // Folders met that hold a ".git" (a folder, a file or a link), in walk
  // order, at most kMaxRepositoriesAsked + 1 of them.
  std::vector<std::string> repositories;
  // How many of each the walk met in all, past those kept above.
  std::size_t repositories_met = 0;
  std::size_t git_dirs_met = 0;
  // Git folders met that are no work tree's ".git" (bare repositories, git
  // folders under other names or beside their work trees, a superproject's
  // copies of its submodules), known by their layout, in walk order, at
  // most kMaxRepositories + 1 of them.
  std::vector<std::string> git_dirs;
  // A repository of a version-control system git cannot ask (Mercurial,
  // Jujutsu, Fossil) was met.
  bool other_vcs = false;
  // A folder below the start could not be listed or reached (an entry that
  // vanished is no such failure).
  bool unreadable = false;
  // A folder at the depth limit was not entered: the walk did not reach
  // the bottom of the tree.
  bool cut = false;
  // A file met is a credential file (is_credential_file).
  bool credentials = false;
  // A file met lies in no repository: neither in a folder listing ".git"
  // nor below one.
  bool loose_files = false;
  // Asked for: the access times of every entry outside git's own folders,
  // for git's runs to be undone, and the start as the walk opened it.
  AccessTimes access_times;
  std::optional<platform::Metadata> start;
  // Asked for instead: the same for each repository met below the start
  // (a folder listing ".git", outside git's own folders), by its path as in
  // `repositories`, with the folder as the walk found it. An entry inside
  // nested repositories is kept for each of them.
  struct RepositoryTimes {
    std::string path;
    std::optional<platform::Metadata> start;
    AccessTimes times;
  };
  std::vector<RepositoryTimes> repository_times;
  RepositoryTimes& times_of(std::string_view repository_path);
  // The folder lies on a share that stopped answering during the walk (no
  // progress for platform::kPlaceAnswerBound): the walk was given up and
  // nothing of it is known; the place is noted as left out.
  bool stalled = false;

  // A ".git" met at `key` in walk order.
  void add_repository(std::string_view dot_git_path, std::vector<std::uint32_t> key);
  // Looks at one entry of a folder's listing for the marks of a repository
  // that is not a ".git" of a work tree: a HEAD beside "objects" and "refs"
  // (the holder is a git folder), or another system's own folder or file.
  // `holder_is_start`: the entry lies directly in the walk's start, which is
  // judged by its own layout.
  void note_listing(const platform::TreeEntry& e, bool holder_is_start);

  // `shows_use`: whether the file's times tell of the user's use (git's own
  // files do not). The file's place in walk order is asked of `e` only when
  // it may enter the largest five.
  void add_file(const platform::TreeEntry& e, bool shows_use = true);
  void add_total(std::uint64_t size, std::uint64_t files);
  // Takes in what another thread of the same walk learnt.
  void merge(WalkFacts&& other);
  // Once every thread's facts are merged: `repositories` and `git_dirs` in
  // walk order.
  void finish();

 private:
  std::vector<std::pair<std::vector<std::uint32_t>, std::string>> found_repositories_;
  std::vector<std::pair<std::vector<std::uint32_t>, std::string>> found_git_dirs_;
};

// The files below the folder `name` of `dirfd` (full path `path`) down to
// `max_depth` (the folder is depth 0; none: every level), links below it not
// followed (the folder itself only when `follow`), every error skipped, no
// other file system or mount below it entered or counted; with `on_mount`,
// nothing at all unless the folder lies on the mount of that metadata. One
// walk on every core (platform::walk_tree_parallel): each folder opened once,
// from the folder that lists it, and open to any worker from the first level
// down; the folders it holds open share the slots' handles. With
// `keep_access_times` the walk also keeps the times git may move; with
// `keep_repository_times` it keeps them only in the repositories it meets
// below the folder, each apart, so that none needs a walk of its own.
WalkFacts measure_tree(int dirfd, const char* name, const std::string& path, std::optional<int> max_depth,
                       bool follow, const platform::Metadata* on_mount = nullptr, bool keep_access_times = false,
                       bool keep_repository_times = false);

// Git folders found by their layout (no work tree's ".git") of one entry
// that git is asked about, one after another; past this many the rest count
// as not answered. Each asks git six times or more.
inline constexpr size_t kMaxRepositories = 32;
// Work trees of one entry that git is asked about, side by side on the pool
// (a tool's cache of clones holds hundreds); past this many, or once the
// command's budget for programs is spent, the rest count as not checked.
inline constexpr size_t kMaxRepositoriesAsked = 1024;

// git's answer about the repositories of the folder `name` of `dirfd` (full
// path `path`), measured as `walked`: its own (`has_git`) and each one the
// walk met below it, side by side, then each git folder it found by its
// layout, one after another; those left unasked (past the caps above, or
// with the budget spent) and those git gave no answer for are counted; with another system's repository, or short of the bottom of the
// folder (too deep, or unreadable), what could not be asked is said; none
// when it holds none and was walked whole. The times
// the walk kept for the folder are put back once, after all of them; those
// it kept for a repository below, after that one.
std::optional<GitAnswer> ask_git_about(int dirfd, const char* name, bool follow, const std::string& path, bool has_git,
                                       WalkFacts& walked);

// Walks a folder to `kEntryWalkDepth` and gathers its DirFacts. git is asked
// about the folder's own repository (when `has_git` holds) and about every
// folder holding a ".git" that the walk met below it.
// With `on_mount` as for measure_tree. With `programs_first`, git is started
// only once that state's probes are done, as if they had run before the walk.
DirFacts measure_folder(const std::filesystem::path& folder, bool has_git,
                        const platform::Metadata* on_mount = nullptr, const StateAnswer* programs_first = nullptr);

// The entry's item, or none when it is smaller than 1 MiB.
std::optional<ScanItem> analyze_entry(const ListedEntry& entry, const LocationContext& context);

// analyze_entry's two halves: what the entry is and holds, read from the
// file system (none when it yields no item), then its item, from those facts
// and the system's state alone. A scan measures every entry before it
// classifies any, so that no walk waits for the system's probes.
struct MeasuredEntry {
  EntryInfo info;
  std::optional<DirFacts> facts;  // a folder's
  std::uint64_t size = 0;
  std::uint64_t file_count = 1;
};
std::optional<MeasuredEntry> measure_entry(const ListedEntry& entry, const LocationContext& context);
ScanItem classify_entry(const ListedEntry& entry, const MeasuredEntry& measured, const LocationContext& context);

}  // namespace quorvane::scanner
