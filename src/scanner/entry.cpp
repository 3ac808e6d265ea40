#include "scanner/entry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "platform/fd.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/reach.h"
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
  keys_.insert(keys_.begin() + (at - files_.begin()), std::vector<std::uint32_t>{});
  files_.insert(at, {std::move(name), size});
  if (files_.size() > kKeep) {
    files_.pop_back();
    keys_.pop_back();
  }
}

void LargestFiles::offer(std::string name, std::uint64_t size, std::vector<std::uint32_t> key) {
  if (!may_admit(size)) return;
  // After every file bigger, and every one as big that comes earlier.
  size_t at = 0;
  while (at < files_.size() && (files_[at].second > size || (files_[at].second == size && keys_[at] < key))) ++at;
  if (at >= kKeep) return;
  files_.insert(files_.begin() + static_cast<std::ptrdiff_t>(at), {std::move(name), size});
  keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(at), std::move(key));
  if (files_.size() > kKeep) {
    files_.pop_back();
    keys_.pop_back();
  }
}

void LargestFiles::merge(LargestFiles&& other) {
  for (size_t i = 0; i < other.files_.size(); ++i)
    offer(std::move(other.files_[i].first), other.files_[i].second, std::move(other.keys_[i]));
  other.files_.clear();
  other.keys_.clear();
}

namespace {

// An entry that is gone by the time the walk reaches it was no part of the
// tree to read.
bool vanished(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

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

// What the measuring walk carries along with each folder: whether it lies in
// git's own folders; whether it lies in a repository (it, or a folder above
// it below the start, lists ".git"); and the repositories that hold it
// (their paths), whose access times the walk keeps, each apart, so that
// git's runs there can be undone without a walk of each repository before
// them.
struct FolderContext {
  bool in_git = false;
  std::vector<std::string> holding;
  bool in_repository = false;
};

// The contexts one walk makes: few (one per repository and ".git" met),
// kept until the walk's facts are merged.
class FolderContexts {
 public:
  const FolderContext* add(FolderContext c) {
    std::lock_guard lock(mutex_);
    return &made_.emplace_back(std::move(c));
  }

 private:
  std::mutex mutex_;
  std::deque<FolderContext> made_;
};

}  // namespace

void WalkFacts::add_file(const platform::TreeEntry& e, bool shows_use) {
  const auto& meta = e.meta;
  const std::uint64_t size = meta ? meta->size : 0;
  // The name and the place are only made for the few files that may enter the list.
  if (largest.may_admit(size)) {
    std::vector<std::uint32_t> key;
    e.order_key(key);
    largest.offer(platform::sanitize_utf8(e.name), size, std::move(key));
  }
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

void WalkFacts::add_repository(std::string_view dot_git_path, std::vector<std::uint32_t> key) {
  std::string_view holder = dot_git_path.substr(0, dot_git_path.size() - std::string_view(".git").size());
  while (holder.size() > 1 && holder.back() == '/') holder.remove_suffix(1);
  found_repositories_.emplace_back(std::move(key), std::string(holder));
}

void WalkFacts::finish() {
  std::sort(found_repositories_.begin(), found_repositories_.end());
  repositories_met = found_repositories_.size();
  git_dirs_met = found_git_dirs_.size();
  for (auto& [key, path] : found_repositories_) {
    if (repositories.size() > kMaxRepositoriesAsked) break;
    repositories.push_back(std::move(path));
  }
  found_repositories_.clear();
  std::sort(found_git_dirs_.begin(), found_git_dirs_.end());
  for (auto& [key, path] : found_git_dirs_) {
    if (git_dirs.size() > kMaxRepositories) break;
    git_dirs.push_back(std::move(path));
  }
  found_git_dirs_.clear();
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
  // Its place in walk order is that of its HEAD: the git folders come out
  // as one sequential walk meets them.
  std::vector<std::uint32_t> key;
  e.order_key(key);
  found_git_dirs_.emplace_back(std::move(key), std::string(holder));
}

WalkFacts::RepositoryTimes& WalkFacts::times_of(std::string_view repository_path) {
  for (RepositoryTimes& r : repository_times)
    if (r.path == repository_path) return r;
  repository_times.push_back({std::string(repository_path), std::nullopt, {}});
  return repository_times.back();
}

void WalkFacts::merge(WalkFacts&& other) {
  largest.merge(std::move(other.largest));
  for (RepositoryTimes& r : other.repository_times) {
    RepositoryTimes& mine = times_of(r.path);
    if (!mine.start) mine.start = r.start;
    mine.times.merge(std::move(r.times));
  }
  for (auto& found : other.found_repositories_) found_repositories_.push_back(std::move(found));
  for (auto& found : other.found_git_dirs_) found_git_dirs_.push_back(std::move(found));
  other_vcs = other_vcs || other.other_vcs;
  unreadable = unreadable || other.unreadable;
  cut = cut || other.cut;
  credentials = credentials || other.credentials;
  loose_files = loose_files || other.loose_files;
  access_times.merge(std::move(other.access_times));
  if (other.newest && (!newest || *other.newest > *newest)) newest = other.newest;
  if (other.newest_use && (!newest_use || *other.newest_use > *newest_use)) newest_use = other.newest_use;
  add_total(other.total, other.count);
}

namespace {

// The measuring walk below the open folder `fd`, on every core of the pool.
WalkFacts walk_below(int fd, const std::string& path, std::optional<int> max_depth, bool keep_access_times,
                     bool keep_repository_times, std::atomic<std::int64_t>* progress) {
  platform::TreeWalkOptions options;
  options.max_depth = max_depth;
  // Another file system below the folder is another drive's space: it is
  // seen, never entered or counted. Folders are known by their listed type,
  // and asked who they are only where git will read them, so that their
  // times can be kept.
  options.dir_metadata = keep_access_times;
  options.one_file_system = true;

  FolderContexts contexts;
  static const FolderContext kOutside{};
  // git's own folders lie in the repository whose ".git" they are.
  static const FolderContext kInGit{true, {}, true};
  tbb::enumerable_thread_specific<WalkFacts> local;

  // A folder that lists ".git" (outside git's own folders) is a repository:
  // what lies in it and below lies in a repository, and, where asked, its
  // entries, and all below, are kept for it too, and its own times as the
  // walk holds it.
  const platform::FolderListedVisitor on_listed = [&](const platform::ListedFolder& f) -> const void* {
    const auto* ctx = static_cast<const FolderContext*>(f.context);
    if (ctx->in_git || !f.lists(".git")) return ctx;
    FolderContext inside{false, ctx->holding, true};
    if (keep_repository_times) {
      if (const auto held = platform::read_metadata_of(f.fd)) {
        std::string holder = f.path();
        while (holder.size() > 1 && holder.back() == '/') holder.pop_back();
        local.local().times_of(holder).start = held;
        inside.holding.push_back(std::move(holder));
      }
    }
    if (ctx->in_repository && inside.holding.size() == ctx->holding.size()) return ctx;
    return contexts.add(std::move(inside));
  };
  auto on_error = [&](std::string_view, int error_number) { local.local().unreadable |= !vanished(error_number); };
  platform::walk_tree_parallel(
      fd, path, options,
      [&](const platform::TreeEntry& e) {
        if (e.on_other_mount()) return platform::Visit::SkipChildren;
        const auto* ctx = static_cast<const FolderContext*>(e.context);
        WalkFacts& facts = local.local();
        const bool git_own = ctx->in_git || is_git_dir_name(e.name);
        if (!ctx->holding.empty() && !git_own) {
          std::optional<platform::Metadata> own;
          const platform::Metadata* meta = e.meta ? &*e.meta : nullptr;
          if (!meta && e.type == platform::EntryType::Dir) {
            own = platform::read_metadata_at(e.dirfd, e.at_name(), false);
            if (own) meta = &*own;
          }
          if (meta)
            for (const std::string& repository : ctx->holding) facts.times_of(repository).times.keep(*meta);
        }
        if (!ctx->in_repository && e.is_file_like()) facts.loose_files = true;
        if (e.name == ".git") {
          std::vector<std::uint32_t> key;
          e.order_key(key);
          facts.add_repository(e.path(), std::move(key));
        }
        facts.note_listing(e, e.depth == 1);
        if (keep_access_times && e.meta && !git_own) facts.access_times.keep(*e.meta);
        if (e.is_file_like()) {
          facts.add_file(e, !ctx->in_git);
          if (!facts.credentials) facts.credentials = is_credential_file(e.dirfd, e.at_name(), e.name);
        } else if (e.type == platform::EntryType::Dir) {
          if (max_depth && e.depth >= *max_depth) facts.cut = true;
          if (!ctx->in_git && is_git_dir_name(e.name)) e.child_context = &kInGit;
        }
        return platform::Visit::Continue;
      },
      on_error, on_listed, &kOutside, progress);

  WalkFacts facts;
  for (WalkFacts& part : local) facts.merge(std::move(part));
  facts.finish();
  return facts;
}


// A walk on a share that may stop answering, under the guard of such reads
// (platform::run_guarded): given up after the bound with no progress, the
// place left out.
WalkFacts walk_guarded(int fd, const std::string& path, dev_t dev, std::optional<int> max_depth,
                       bool keep_access_times, bool keep_repository_times) {
  // A handle of its own, which the walk keeps for as long as it is out.
  auto own = std::make_shared<platform::UniqueFd>(::dup(fd));
  if (own->get() < 0) return walk_below(fd, path, max_depth, keep_access_times, keep_repository_times, nullptr);
  auto facts = std::make_shared<WalkFacts>();
  const bool came_back = platform::run_guarded(
      dev, path, [own, facts, path, max_depth, keep_access_times, keep_repository_times](auto& progress) {
        *facts = walk_below(own->get(), path, max_depth, keep_access_times, keep_repository_times, &progress);
      });
  if (came_back) return std::move(*facts);
  WalkFacts given_up;
  given_up.stalled = true;
  return given_up;
}

}  // namespace

WalkFacts measure_tree(int dirfd, const char* name, const std::string& path, std::optional<int> max_depth,
                       bool follow, const platform::Metadata* on_mount, bool keep_access_times,
                       bool keep_repository_times) {
  platform::UniqueFd top = reach(dirfd, name, follow);
  const auto top_meta = top.get() < 0 ? std::nullopt : platform::read_metadata_of(top.get());
  if (!top_meta) return {};
  // A folder that has become another mount since it was listed holds none
  // of the bytes it was listed for.
  if (on_mount && !platform::same_mount(*top_meta, *on_mount)) return {};
  WalkFacts facts;
  // A share may stop answering anywhere below its first look. Inside a
  // guarded call already, the walk stamps that call's progress.
  if (auto* progress = platform::guarded_progress())
    facts = walk_below(top.get(), path, max_depth, keep_access_times, keep_repository_times, progress);
  else if (platform::on_place_that_may_stop_answering(top.get()))
    facts = walk_guarded(top.get(), path, top_meta->dev, max_depth, keep_access_times, keep_repository_times);
  else
    facts = walk_below(top.get(), path, max_depth, keep_access_times, keep_repository_times, nullptr);
  facts.start = *top_meta;
  return facts;
}

namespace {
// The handles held for repositories' times while git runs, in every
// ask at once (the drill-down asks its children side by side): at most an
// eighth of the open-file limit, so that hundreds of clones leave git its
// pipes and the walks their slots. A repository past that keeps its own
// times around its own runs, as one whose folder cannot be held does.
std::atomic<long> g_held_for_put_back{0};

long put_back_handle_cap() {
  struct rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1L << 16;
  return static_cast<long>(std::min<rlim_t>(lim.rlim_cur, 1u << 20) / 8);
}

class HeldForPutBack {
 public:
  bool take() {
    if (g_held_for_put_back.fetch_add(1) >= cap_) {
      g_held_for_put_back.fetch_sub(1);
      return false;
    }
    ++taken_;
    return true;
  }
  void give_back() {
    g_held_for_put_back.fetch_sub(taken_);
    taken_ = 0;
  }
  ~HeldForPutBack() { give_back(); }

 private:
  long cap_ = put_back_handle_cap();
  long taken_ = 0;
};

// Once the command's programs have spent its budget, git starts no more.
bool budget_spent() {
  const auto left = platform::command_budget_left();
  return left && left->count() <= 0;
}
}  // namespace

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
  // What the walk could not read, git may not have seen either; the work
  // trees past the cap are counted as not checked.
  const size_t cut_off = walked.repositories_met - std::min(walked.repositories_met, walked.repositories.size());
  const size_t beyond_asked =
      cut_off + (repositories.size() > kMaxRepositoriesAsked ? repositories.size() - kMaxRepositoriesAsked : 0);
  const size_t dirs_met = std::max(walked.git_dirs_met, walked.git_dirs.size());
  // Git folders found by their layout: up to kMaxRepositories in all, the
  // work trees' count included; past that many work trees, as many again.
  const size_t dirs_here =
      std::min(walked.git_dirs.size(), repositories.size() + cut_off <= kMaxRepositories
                                           ? kMaxRepositories - repositories.size() - cut_off
                                           : kMaxRepositories);
  const size_t dirs_unasked = dirs_met - dirs_here;
  const size_t total = repositories.size() + cut_off + dirs_met;
  if (walked.unreadable || beyond_asked + dirs_unasked > 0) add({GitState::Unknown, false});
  // Another system's repository may hold work that exists only here, and
  // git cannot say.
  if (walked.other_vcs) add({GitState::Unknown, false});
  // The repositories are asked side by side, each run's pipes under a
  // handle slot. The times the walk kept are put back once every one has
  // been asked (git in one may read a file of another, through its
  // configuration), on the pool, with no slot held here.
  const size_t asked = std::min(repositories.size(), kMaxRepositoriesAsked);
  // Repositories git gave no answer for: not asked once the command's
  // budget for programs was spent, or asked without a whole answer.
  std::atomic<size_t> unchecked{0};
  std::atomic<bool> unasked{false};
  std::optional<KeptAccessTimes> kept;
  std::deque<std::optional<KeptAccessTimes>> theirs(asked);
  std::vector<char> keep_own(asked, 0);
  // The walk kept the folder's times when it is a repository itself: they
  // cover every repository below it too, unless the walk stopped short of
  // the bottom. Otherwise each keeps its own.
  if (has_git && walked.start && !walked.cut)
    kept.emplace(dirfd, name, follow, path, *walked.start, std::move(walked.access_times));
  std::unordered_map<std::string_view, WalkFacts::RepositoryTimes*> times_by_path;
  if (!kept)
    for (WalkFacts::RepositoryTimes& r : walked.repository_times)
      if (r.start) times_by_path[r.path] = &r;
  HeldForPutBack held_for_put_back;
  for (size_t k = 0; k < asked && !kept; ++k) {
    // A repository below whose times the walk kept (to the bottom) is held
    // from here, reached folder by folder from the folder, while git runs.
    WalkFacts::RepositoryTimes* own = nullptr;
    if (const auto at = times_by_path.find(repositories[k].native()); at != times_by_path.end()) own = at->second;
    if (!own || walked.cut || own->path.compare(0, path.size(), path) != 0 || !held_for_put_back.take()) {
      keep_own[k] = 1;
      continue;
    }
    platform::UniqueFd held = reach(dirfd, name, follow);
    std::string_view rest = own->path;
    rest.remove_prefix(std::min(rest.size(), path.size()));
    while (held.get() >= 0 && !rest.empty()) {
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      const std::string component(rest.substr(0, rest.find('/')));
      rest.remove_prefix(component.size());
      if (!component.empty()) held = reach(held.get(), component.c_str(), false);
    }
    if (held.get() >= 0) theirs[k].emplace(held.get(), ".", false, own->path, *own->start, std::move(own->times));
    if (!theirs[k]) keep_own[k] = 1;
  }
  std::mutex answers;
  std::atomic<bool> changed{false}, read{false};
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, asked, [&](size_t k) {
      // One repository with changes answers for all: the rest need not be asked.
      if (changed.load()) return;
      if (budget_spent()) {
        unasked = true;
        ++unchecked;
        std::lock_guard lock(answers);
        add({GitState::Unknown, false});
        return;
      }
      const std::uint64_t runs = git_runs_that_may_read_here();
      GitCheck one;
      {
        platform::HandleSlot slot;
        one = check_git_repository(repositories[k], path, keep_own[k] != 0);
      }
      if (git_runs_that_may_read_here() != runs) read = true;
      if (one.state == GitState::Changed) changed = true;
      if (one.state == GitState::Unknown) ++unchecked;
      std::lock_guard lock(answers);
      add(one);
    });
  });
  if (read) {
    if (kept) kept->git_may_have_read();
    for (auto& its : theirs)
      if (its) its->git_may_have_read();
  }
  theirs.clear();
  held_for_put_back.give_back();
  kept.reset();
  // Each git folder found by its layout, as many as the budget leaves.
  size_t dirs_unchecked = dirs_unasked;
  for (size_t k = 0; k < dirs_here && all.state != GitState::Changed; ++k) {
    if (budget_spent()) {
      unasked = true;
      dirs_unchecked += dirs_here - k;
      add({GitState::Unknown, false});
      break;
    }
    platform::HandleSlot slot;
    const GitCheck one = check_git_directory(walked.git_dirs[k], path);
    if (one.state == GitState::Unknown) ++dirs_unchecked;
    add(one);
  }
  GitAnswer answer;
  // How many went unchecked is said where some of more than 32 were never
  // asked; one git was asked about but could not answer counts among them.
  if (all.state == GitState::Unknown && total > kMaxRepositories &&
      (unasked.load() || beyond_asked + dirs_unasked > 0)) {
    answer.unchecked = beyond_asked + unchecked.load() + dirs_unchecked;
    answer.repositories_met = total;
  }
  answer.other_vcs = walked.other_vcs;
  answer.unreached = unreached;
  answer.dirty = all.state != GitState::Committed;
  answer.unanswered = all.state == GitState::Unknown;
  answer.on_remote = all.state == GitState::Committed && all.on_remote;
  answer.repository = true;
  answer.loose_files = walked.loose_files;
  return answer;
}

DirFacts measure_folder(const fs::path& folder, bool has_git, const platform::Metadata* on_mount,
                        const StateAnswer* programs_first) {
  DirFacts facts;
  facts.has_git = has_git;
  WalkFacts walked = measure_tree(AT_FDCWD, folder.c_str(), folder.native(), kEntryWalkDepth, true, on_mount,
                                  has_git && git_can_run());
  if (walked.stalled) {
    facts.left_out = true;
    return facts;
  }
  facts.total_size = walked.total;
  facts.file_count = walked.count;
  facts.largest_files = walked.largest.take();
  facts.holds_credentials = walked.credentials;
  facts.loose_files = walked.loose_files;
  // The system's probes spend the command's budget for programs before any
  // git does, whether they ran before the walk or beside it: a probe that
  // hangs leaves git the same budget either way.
  const bool asks_git = has_git || !walked.repositories.empty() || !walked.git_dirs.empty() || walked.other_vcs;
  if (programs_first != nullptr && asks_git) (void)programs_first->get();
  if (auto git = ask_git_about(AT_FDCWD, folder.c_str(), true, folder.native(), has_git, walked)) {
    facts.git_dirty = git->dirty;
    facts.git_unanswered = git->unanswered;
    facts.git_on_remote = git->on_remote;
    facts.git_repository = git->repository;
    facts.git_other_vcs = git->other_vcs;
    facts.walk_unreached = git->unreached;
    facts.git_unchecked = git->unchecked;
    facts.git_repositories_met = git->repositories_met;
  }
  // A newest change in the future is a change now, never an absent one.
  if (walked.newest) facts.days_since_newest_change = days_since_or_now(*walked.newest);
  if (walked.newest_use) facts.days_since_newest_use = days_since_or_now(*walked.newest_use);
  return facts;
}

std::optional<MeasuredEntry> measure_entry(const ListedEntry& entry, const LocationContext& context) {
  // The entry's own facts (its access age above all) are read before the
  // walk: listing a folder can move its access time.
  // An entry on a file system that stopped answering during this scan is
  // left out with it, never looked at.
  if (entry.meta && platform::device_stalled(entry.meta->dev)) return std::nullopt;
  MeasuredEntry m;
  m.info = read_entry_info(entry.path, context.pattern_base);
  m.size = entry.listed_size;
  if (entry.is_dir) {
    m.facts = measure_folder(entry.path, m.info.has_git_dir, entry.meta ? &*entry.meta : nullptr, &context.state);
    if (m.facts->left_out) return std::nullopt;
    m.info.change_age_days = m.facts->days_since_newest_change;
    m.info.inside_use_days = m.facts->days_since_newest_use;
    m.size = m.facts->total_size;
    m.file_count = m.facts->file_count;
  }
  if (m.size < kMinItemBytes) return std::nullopt;
  return m;
}

ScanItem classify_entry(const ListedEntry& entry, const MeasuredEntry& m, const LocationContext& context) {
  const EntryInfo& info = m.info;
  const DirFacts* dir_facts = m.facts ? &*m.facts : nullptr;
  SafetyExplanation record = classify_safety(info, context.category, context.state.get(), dir_facts);
  record = build_verdict(std::move(record), info, context.category, context.state.get(), dir_facts);

  ScanItem item;
  item.path = platform::path_text(entry.path);
  item.name = info.name;
  item.size_bytes = m.size;
  item.category = std::string(context.category);
  item.subcategory = std::string(context.display_name);
  // The age the rules graded the entry by, so that its reason and the page agree.
  item.last_accessed_days = shown_access_age(info);
  item.file_count = m.file_count;
  if (m.facts) {
    for (const auto& [name, bytes] : m.facts->largest_files) item.largest_files.push_back(largest_file_line(name, bytes));
  }
  apply_explanation(item, record);
  return item;
}

std::optional<ScanItem> analyze_entry(const ListedEntry& entry, const LocationContext& context) {
  auto m = measure_entry(entry, context);
  if (!m) return std::nullopt;
  return classify_entry(entry, *m, context);
}

}  // namespace quorvane::scanner
