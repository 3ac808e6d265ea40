#include "scanner/entry.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/fd.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/walk.h"
#include "scanner/classify.h"
#include "scanner/git_status.h"
#include "scanner/size_text.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;

void LargestFiles::offer(std::string name, std::uint64_t size) {
  if (!admits(size)) return;
  // Equivalent to appending, sorting stably by size (largest first) and
  // cutting to five: the newcomer goes after every entry at least as big.
  auto at = std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f.second < size; });
  files_.insert(at, {std::move(name), size});
  if (files_.size() > kKeep) files_.pop_back();
}

namespace {

// The entry's first levels are walked by one task; each folder this deep is
// then walked by a task of its own on the pool, so that one big entry does
// not keep the scan waiting on one thread.
constexpr int kSplitDepth = 3;

// An entry that is gone by the time the walk reaches it was no part of the
// tree to read.
bool vanished(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
};

// A folder kSplitDepth levels below the entry, by the names of the folders
// that lead to it, and its identity.
struct Deeper {
  std::string names[kSplitDepth + 1];  // [1] .. [kSplitDepth]
  FolderId id;
  std::string path;
  std::vector<std::string> repositories;  // that hold it, whose times are kept
  bool in_repository = false;             // it lies in a repository (InRepository)
};

// Opens the folder `name` of `dirfd`, waiting for handles like the walker does.
platform::UniqueFd reach(int dirfd, const char* name, bool follow, int* error = nullptr) {
  int fd = platform::open_dir_at(dirfd, name, follow);
  for (int attempt = 0; fd < 0 && platform::out_of_handles(errno) && platform::wait_for_handles(attempt);)
    fd = platform::open_dir_at(dirfd, name, follow);
  if (fd < 0 && platform::out_of_handles(errno)) platform::note_out_of_handles();
  if (fd < 0 && error) *error = errno;
  return platform::UniqueFd(fd);
}

// Git's own files change whenever git runs (the scan's own status refreshes
// the index): they tell nothing of the user's use of a project.
bool is_git_dir_name(std::string_view name) { return name == ".git"; }

// Keeps, during one measuring walk, the access times of what lies in the
// repositories the walk meets, so that git's runs there can be undone
// without a walk of each repository before them. A folder is known as a
// repository by its own listing (it lists ".git") at the first of its
// entries, before any of them is kept; its own times as the walk holds it.
// Only folders inside a repository are asked for their metadata.
class RepositoryTimesKeeper {
 public:
  // `holding`: the repositories that hold the walk's start (found by the
  // stretch that met them).
  RepositoryTimesKeeper(bool on, std::vector<std::string> holding) : on_(on) {
    if (!on_) return;
    open_.push_back(std::move(holding));
    pending_.push_back(true);
  }
  // For every entry the walk visits on its own mount, before it is
  // descended; `holder_in_git`: the folder holding it lies in a ".git" folder.
  void visit(const platform::TreeEntry& e, bool holder_in_git, WalkFacts& facts) {
    if (!on_ || e.depth < 1) return;
    const size_t up = static_cast<size_t>(e.depth - 1);
    if (pending_[up]) {
      pending_[up] = false;
      // A repository inside git's own folders is left to a walk of its own.
      if (!holder_in_git && e.holder_lists(".git")) {
        if (auto held = platform::read_metadata_of(e.dirfd)) {
          std::string_view holder = e.path();
          holder.remove_suffix(e.name.size());
          while (holder.size() > 1 && holder.back() == '/') holder.remove_suffix(1);
          facts.times_of(holder).start = held;
          open_[up].emplace_back(holder);
        }
      }
    }
    if (e.type == platform::EntryType::Dir) {
      const size_t at = up + 1;
      if (open_.size() <= at) {
        open_.resize(at + 1);
        pending_.resize(at + 1);
      }
      open_[at] = open_[up];
      pending_[at] = true;
    }
    if (open_[up].empty() || holder_in_git || is_git_dir_name(e.name)) return;
    std::optional<platform::Metadata> own;
    const platform::Metadata* meta = e.meta ? &*e.meta : nullptr;
    if (!meta && e.type == platform::EntryType::Dir) {
      own = platform::read_metadata_at(e.dirfd, e.at_name(), false);
      if (own) meta = &*own;
    }
    if (!meta) return;
    for (const std::string& repository : open_[up]) facts.times_of(repository).times.keep(*meta);
  }
  // The repositories that hold the folder at `depth`.
  std::vector<std::string> holding(int depth) const {
    return on_ && static_cast<size_t>(depth) < open_.size() ? open_[depth] : std::vector<std::string>{};
  }

 private:
  bool on_;
  std::vector<std::vector<std::string>> open_;  // per depth: the repositories holding that folder
  std::vector<bool> pending_;                   // per depth: the folder's listing not yet looked at
};

// Whether the entries a walk meets lie in a repository: a folder that lists
// ".git", or one below such a folder. Each folder's listing is looked at
// once, at the first of its entries.
class InRepository {
 public:
  explicit InRepository(bool start_in) : in_{start_in}, pending_{true} {}
  // For every entry the walk visits, before it is descended.
  bool visit(const platform::TreeEntry& e) {
    if (e.depth < 1) return in_[0];
    const size_t up = static_cast<size_t>(e.depth - 1);
    if (pending_[up]) {
      pending_[up] = false;
      in_[up] = in_[up] || e.holder_lists(".git");
    }
    if (e.type == platform::EntryType::Dir) {
      const size_t at = up + 1;
      if (in_.size() <= at) {
        in_.resize(at + 1);
        pending_.resize(at + 1);
      }
      in_[at] = in_[up];
      pending_[at] = true;
    }
    return in_[up];
  }
  // Whether the folder at `depth`, whose listing has been looked at, lies in one.
  bool folder_in(int depth) const { return static_cast<size_t>(depth) < in_.size() && in_[depth]; }

 private:
  std::vector<bool> in_;       // per depth: that folder lies in a repository
  std::vector<bool> pending_;  // per depth: its listing not yet looked at
};

// Walks one deeper folder under a handle slot of its own: it is reached name
// by name from the entry (whose own metadata is `top`), and holds at most the
// slot's handles. It must still be the folder the first levels saw, on the
// entry's mount: one metadata read of the folder reached tells both.
WalkFacts measure_deeper(int dirfd, const char* name, bool follow, const platform::Metadata& top, const Deeper& d,
                         std::optional<int> max_depth, bool nothing_mounted, bool keep_access_times,
                         bool keep_repository_times) {
  // in_git[k]: the folder at depth k of this walk lies in a ".git" folder.
  std::vector<bool> in_git{std::any_of(d.names + 1, d.names + kSplitDepth + 1, is_git_dir_name)};
  WalkFacts facts;
  platform::HandleSlot slot;
  int error = 0;
  platform::UniqueFd at = reach(dirfd, name, follow, &error);
  for (int level = 1; level <= kSplitDepth && at.get() >= 0; ++level)
    at = reach(at.get(), d.names[level].c_str(), false, &error);
  if (at.get() < 0) {
    // Moved or gone meanwhile, as a walk skips it; refused is another matter.
    facts.unreadable = error != 0 && !vanished(error);
    return facts;
  }
  // Swapped for another folder, or for a mount point, since the first
  // levels were walked: none of its bytes are the entry's.
  const auto reached = platform::read_metadata_of(at.get());
  if (!reached || reached->dev != d.id.dev || reached->ino != d.id.ino || !platform::same_mount(*reached, top)) {
    return facts;
  }
  platform::TreeWalkOptions options;
  if (max_depth) options.max_depth = *max_depth - kSplitDepth;
  options.max_open = slot.walk_handles();
  // Folders' own times are kept only where git will read them.
  options.dir_metadata = keep_access_times;
  options.one_file_system = true;
  options.nothing_mounted_below = nothing_mounted;
  RepositoryTimesKeeper repository_times(keep_repository_times, d.repositories);
  InRepository in_repository(d.in_repository);
  platform::walk_tree_below(
      at.get(), ".", d.path, options,
      [&](const platform::TreeEntry& e) {
        if (e.on_other_mount()) return platform::Visit::SkipChildren;
        repository_times.visit(e, in_git[e.depth - 1], facts);
        if (!in_repository.visit(e) && e.is_file_like()) facts.loose_files = true;
        if (e.name == ".git") facts.add_repository(e.path());
        facts.note_listing(e, false);
        if (keep_access_times && e.meta && !in_git[e.depth - 1] && !is_git_dir_name(e.name))
          facts.access_times.keep(*e.meta);
        if (e.is_file_like()) {
          facts.add_file(e.name, e.meta, !in_git[e.depth - 1]);
          if (!facts.credentials) facts.credentials = is_credential_file(e.dirfd, e.at_name(), e.name);
        } else if (e.type == platform::EntryType::Dir) {
          in_git.resize(e.depth + 1);
          in_git[e.depth] = in_git[e.depth - 1] || is_git_dir_name(e.name);
          if (options.max_depth && e.depth >= *options.max_depth) facts.cut = true;
        }
        return platform::Visit::Continue;
      },
      [&](std::string_view, int error_number) { facts.unreadable |= !vanished(error_number); });
  return facts;
}

}  // namespace

void WalkFacts::add_file(std::string_view name, const std::optional<platform::Metadata>& meta, bool shows_use) {
  const std::uint64_t size = meta ? meta->size : 0;
  // The name is only made for the few files that enter the list.
  if (largest.admits(size)) largest.offer(platform::sanitize_utf8(name), size);
  if (meta) {
    if (!newest || meta->modified > *newest) newest = meta->modified;
    const auto used = std::max(meta->accessed, meta->modified);
    if (shows_use && (!newest_use || used > *newest_use)) newest_use = used;
  }
  add_total(size, 1);
}

void WalkFacts::add_total(std::uint64_t size, std::uint64_t files) {
  // Sparse files can claim any length; a sum past 2^64 stays at the top.
  total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
  count += files;
}

void WalkFacts::add_repository(std::string_view dot_git_path) {
  if (repositories.size() > kMaxRepositories) return;
  std::string_view holder = dot_git_path.substr(0, dot_git_path.size() - std::string_view(".git").size());
  while (holder.size() > 1 && holder.back() == '/') holder.remove_suffix(1);
  repositories.emplace_back(holder);
}

void WalkFacts::note_listing(const platform::TreeEntry& e, bool holder_is_start) {
  // Mercurial's and Jujutsu's folders, Fossil's checkout file (under either
  // of its names) beside the work they track; whatever kind the listing
  // gives them, a link aside.
  if ((e.name == ".hg" || e.name == ".jj" || e.name == ".fslckout" || e.name == "_FOSSIL_") &&
      e.type != platform::EntryType::Symlink) {
    other_vcs = true;
    return;
  }
  // A git folder is known by its layout, whatever its name: git itself
  // takes a folder with a HEAD beside "objects" and "refs" for one, each of
  // them possibly a link git follows (the walk does not), and one whose
  // "objects" or "refs" is of another kind still holds what git made
  // (git's refusal leaves it unchecked). A work tree's ".git" is asked
  // through its work tree; the entry itself, when it is one, is asked too.
  (void)holder_is_start;
  if (e.name != "HEAD" || e.type == platform::EntryType::Dir) return;
  if (!e.holder_lists("objects") || !e.holder_lists("refs")) return;
  std::string_view holder = e.path();
  holder.remove_suffix(e.name.size());
  while (holder.size() > 1 && holder.back() == '/') holder.remove_suffix(1);
  const size_t slash = holder.rfind('/');
  if (holder.substr(slash == std::string_view::npos ? 0 : slash + 1) == ".git") return;
  if (git_dirs.size() <= kMaxRepositories) git_dirs.emplace_back(holder);
}

WalkFacts::RepositoryTimes& WalkFacts::times_of(std::string_view repository_path) {
  for (RepositoryTimes& r : repository_times)
    if (r.path == repository_path) return r;
  repository_times.push_back({std::string(repository_path), std::nullopt, {}});
  return repository_times.back();
}

void WalkFacts::merge(WalkFacts&& later) {
  for (auto& [name, size] : later.largest.take()) largest.offer(std::move(name), size);
  for (RepositoryTimes& r : later.repository_times) {
    RepositoryTimes& mine = times_of(r.path);
    if (!mine.start) mine.start = r.start;
    mine.times.merge(std::move(r.times));
  }
  for (auto& repository : later.repositories) {
    if (repositories.size() > kMaxRepositories) break;
    repositories.push_back(std::move(repository));
  }
  for (auto& git_dir : later.git_dirs) {
    if (git_dirs.size() > kMaxRepositories) break;
    git_dirs.push_back(std::move(git_dir));
  }
  other_vcs = other_vcs || later.other_vcs;
  unreadable = unreadable || later.unreadable;
  cut = cut || later.cut;
  credentials = credentials || later.credentials;
  loose_files = loose_files || later.loose_files;
  access_times.merge(std::move(later.access_times));
  if (later.newest && (!newest || *later.newest > *newest)) newest = later.newest;
  if (later.newest_use && (!newest_use || *later.newest_use > *newest_use)) newest_use = later.newest_use;
  add_total(later.total, later.count);
}

WalkFacts measure_tree(int dirfd, const char* name, const std::string& path, std::optional<int> max_depth,
                       bool follow, const platform::Metadata* on_mount, bool keep_access_times,
                       bool keep_repository_times) {
  // The first levels, in walk order: the stretches of files between the
  // deeper folders, which are measured after them, on the pool.
  std::vector<WalkFacts> stretches(1);
  std::vector<Deeper> deeper;
  platform::Metadata entry;
  bool nothing_mounted = false;
  {
    platform::HandleSlot slot;
    platform::UniqueFd top = reach(dirfd, name, follow);
    const auto top_meta = top.get() < 0 ? std::nullopt : platform::read_metadata_of(top.get());
    if (!top_meta) return {};
    // A folder that has become another mount since it was listed holds none
    // of the bytes it was listed for.
    if (on_mount && !platform::same_mount(*top_meta, *on_mount)) return {};
    entry = *top_meta;
    // Where nothing is mounted below the entry (the usual case), its walks
    // need not each look it up again.
    if (const auto table = platform::MountTable::current()) {
      const auto place = platform::path_of_open(top.get());
      nothing_mounted = place && table->below(*place).empty();
    }
    Deeper at;
    bool in_git[kSplitDepth + 1] = {};  // the folder at that depth lies in a ".git" folder
    platform::TreeWalkOptions options;
    options.max_depth = max_depth ? std::min(*max_depth, kSplitDepth) : kSplitDepth;
    options.max_open = slot.walk_handles();
    // Another file system below the folder is another drive's space: it is
    // seen, never entered or counted. Folders are known by their listed
    // type; only those measured apart below are asked who they are, and
    // all of them where git will read them, so their times can be kept.
    options.dir_metadata = keep_access_times;
    options.one_file_system = true;
    options.nothing_mounted_below = nothing_mounted;
    auto on_error = [&](std::string_view, int error_number) {
      stretches.back().unreadable |= !vanished(error_number);
    };
    RepositoryTimesKeeper repository_times(keep_repository_times, {});
    InRepository in_repository(false);
    platform::walk_tree_below(top.get(), ".", path, options, [&](const platform::TreeEntry& e) {
      if (e.on_other_mount()) return platform::Visit::SkipChildren;
      repository_times.visit(e, in_git[e.depth - 1], stretches.back());
      if (!in_repository.visit(e) && e.is_file_like()) stretches.back().loose_files = true;
      if (e.name == ".git") stretches.back().add_repository(e.path());
      stretches.back().note_listing(e, e.depth == 1);
      if (keep_access_times && e.meta && !in_git[e.depth - 1] && !is_git_dir_name(e.name))
        stretches.back().access_times.keep(*e.meta);
      if (e.is_file_like()) {
        stretches.back().add_file(e.name, e.meta, !in_git[e.depth - 1]);
        if (!stretches.back().credentials)
          stretches.back().credentials = is_credential_file(e.dirfd, e.at_name(), e.name);
        return platform::Visit::Continue;
      }
      if (e.type != platform::EntryType::Dir) return platform::Visit::Continue;
      if (max_depth && e.depth >= *max_depth) stretches.back().cut = true;
      at.names[e.depth] = e.name;
      in_git[e.depth] = in_git[e.depth - 1] || is_git_dir_name(e.name);
      if (e.depth < kSplitDepth) return platform::Visit::Continue;
      if (!max_depth || kSplitDepth < *max_depth) {
        // A folder whose metadata cannot be read is not entered: what it is is unknown.
        int serr = 0;
        const auto meta = platform::read_metadata_at(e.dirfd, e.name.data(), false, &serr);
        if (!meta) {
          on_error(e.path(), serr);
          return platform::Visit::SkipChildren;
        }
        if (meta->type != platform::EntryType::Dir || !platform::same_mount(*meta, entry)) {
          return platform::Visit::SkipChildren;
        }
        at.id = FolderId{meta->dev, meta->ino};
        at.path = e.path();
        at.repositories = repository_times.holding(e.depth);
        at.in_repository = in_repository.folder_in(e.depth);
        deeper.push_back(at);
        stretches.emplace_back();
      }
      return platform::Visit::SkipChildren;
    }, on_error);
  }
  std::vector<WalkFacts> below(deeper.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, deeper.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t k = r.begin(); k != r.end(); ++k)
      below[k] = measure_deeper(dirfd, name, follow, entry, deeper[k], max_depth, nothing_mounted, keep_access_times,
                                keep_repository_times);
  });
  WalkFacts facts = std::move(stretches[0]);
  for (size_t k = 0; k < deeper.size(); ++k) {
    facts.merge(std::move(below[k]));
    facts.merge(std::move(stretches[k + 1]));
  }
  facts.start = entry;
  return facts;
}

std::optional<GitAnswer> ask_git_about(int dirfd, const char* name, bool follow, const std::string& path, bool has_git,
                                       WalkFacts& walked) {
  // The folder's own repository first, then each one met below it, once.
  std::vector<fs::path> repositories;
  if (has_git) repositories.emplace_back(path);
  for (const std::string& found : walked.repositories) {
    if (std::find(repositories.begin(), repositories.end(), fs::path(found)) == repositories.end())
      repositories.emplace_back(found);
  }
  // What the walk did not reach may hold anything, a repository too.
  const bool unreached = walked.unreadable || walked.cut;
  if (repositories.empty() && walked.git_dirs.empty() && !walked.other_vcs) {
    if (!unreached) return std::nullopt;
    GitAnswer answer;
    answer.unreached = true;
    return answer;
  }
  GitCheck all{GitState::Committed, true};
  auto add = [&](GitCheck one) {
    all.state = std::max(all.state, one.state);
    all.on_remote = all.on_remote && one.on_remote;
  };
  // What the walk could not read, git may not have seen either.
  if (walked.unreadable || repositories.size() + walked.git_dirs.size() > kMaxRepositories)
    add({GitState::Unknown, false});
  // Another system's repository may hold work that exists only here, and
  // git cannot say.
  if (walked.other_vcs) add({GitState::Unknown, false});
  // The run's pipes are handles too: each check holds a slot. The times a
  // walk kept are put back on the pool once no slot is held here.
  auto check = [&](const fs::path& repository, bool keep_times) {
    platform::HandleSlot slot;
    add(check_git_repository(repository, path, keep_times));
  };
  {
    // The walk kept the folder's times when it is a repository itself: they
    // cover every repository below it too, unless the walk stopped short of
    // the bottom. Otherwise each keeps its own.
    std::optional<KeptAccessTimes> kept;
    if (has_git && walked.start && !walked.cut) kept.emplace(dirfd, name, follow, path, *walked.start, std::move(walked.access_times));
    for (size_t k = 0; k < repositories.size() && k < kMaxRepositories && all.state != GitState::Changed; ++k) {
      if (kept) {
        check(repositories[k], false);
        continue;
      }
      // A repository below whose times the walk kept (to the bottom) is held
      // from here, reached folder by folder from the folder, while git runs.
      WalkFacts::RepositoryTimes* own = nullptr;
      for (WalkFacts::RepositoryTimes& r : walked.repository_times)
        if (r.start && r.path == repositories[k].native()) own = &r;
      if (!own || walked.cut || own->path.compare(0, path.size(), path) != 0) {
        check(repositories[k], true);
        continue;
      }
      std::optional<KeptAccessTimes> its;
      {
        platform::UniqueFd held = reach(dirfd, name, follow);
        std::string_view rest = own->path;
        rest.remove_prefix(std::min(rest.size(), path.size()));
        while (held.get() >= 0 && !rest.empty()) {
          while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
          const std::string component(rest.substr(0, rest.find('/')));
          rest.remove_prefix(component.size());
          if (!component.empty()) held = reach(held.get(), component.c_str(), false);
        }
        if (held.get() >= 0) its.emplace(held.get(), ".", false, own->path, *own->start, std::move(own->times));
      }
      check(repositories[k], !its);
    }
  }
  // Each git folder found by its layout, as many as the budget leaves.
  for (size_t k = 0; k < walked.git_dirs.size() && repositories.size() + k < kMaxRepositories &&
                     all.state != GitState::Changed;
       ++k) {
    platform::HandleSlot slot;
    add(check_git_directory(walked.git_dirs[k], path));
  }
  GitAnswer answer;
  answer.other_vcs = walked.other_vcs;
  answer.unreached = unreached;
  answer.dirty = all.state != GitState::Committed;
  answer.unanswered = all.state == GitState::Unknown;
  answer.on_remote = all.state == GitState::Committed && all.on_remote;
  answer.repository = true;
  answer.loose_files = walked.loose_files;
  return answer;
}

DirFacts measure_folder(const fs::path& folder, bool has_git, const platform::Metadata* on_mount) {
  DirFacts facts;
  facts.has_git = has_git;
  WalkFacts walked = measure_tree(AT_FDCWD, folder.c_str(), folder.native(), kEntryWalkDepth, true, on_mount,
                                  has_git && git_can_run());
  facts.total_size = walked.total;
  facts.file_count = walked.count;
  facts.largest_files = walked.largest.take();
  facts.holds_credentials = walked.credentials;
  facts.loose_files = walked.loose_files;
  if (auto git = ask_git_about(AT_FDCWD, folder.c_str(), true, folder.native(), has_git, walked)) {
    facts.git_dirty = git->dirty;
    facts.git_unanswered = git->unanswered;
    facts.git_on_remote = git->on_remote;
    facts.git_repository = git->repository;
    facts.git_other_vcs = git->other_vcs;
    facts.walk_unreached = git->unreached;
  }
  // A newest change in the future is a change now, never an absent one.
  if (walked.newest) facts.days_since_newest_change = days_since_or_now(*walked.newest);
  if (walked.newest_use) facts.days_since_newest_use = days_since_or_now(*walked.newest_use);
  return facts;
}

std::optional<ScanItem> analyze_entry(const ListedEntry& entry, const LocationContext& context) {
  // The entry's own facts (its access age above all) are read before the
  // walk: listing a folder can move its access time.
  EntryInfo info = read_entry_info(entry.path, context.pattern_base);
  std::optional<DirFacts> facts;
  std::uint64_t size = entry.listed_size;
  std::uint64_t file_count = 1;
  if (entry.is_dir) {
    facts = measure_folder(entry.path, info.has_git_dir, entry.meta ? &*entry.meta : nullptr);
    info.change_age_days = facts->days_since_newest_change;
    info.inside_use_days = facts->days_since_newest_use;
    size = facts->total_size;
    file_count = facts->file_count;
  }
  if (size < kMinItemBytes) return std::nullopt;

  const DirFacts* dir_facts = facts ? &*facts : nullptr;
  SafetyExplanation record = classify_safety(info, context.category, context.state, dir_facts);
  record = build_verdict(std::move(record), info, context.category, context.state, dir_facts);

  ScanItem item;
  item.path = platform::path_text(entry.path);
  item.name = info.name;
  item.size_bytes = size;
  item.category = std::string(context.category);
  item.subcategory = std::string(context.display_name);
  // The age the rules graded the entry by, so that its reason and the page agree.
  item.last_accessed_days = shown_access_age(info);
  item.file_count = file_count;
  if (facts) {
    for (const auto& [name, bytes] : facts->largest_files) item.largest_files.push_back(largest_file_line(name, bytes));
  }
  apply_explanation(item, record);
  return item;
}

}  // namespace quorvane::scanner
