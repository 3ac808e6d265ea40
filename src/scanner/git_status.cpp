// Finding the folder's repository and asking git whether its work is
// committed: the repository must be the folder's own, its status clean, no
// hidden edit among the flagged index entries, and so for every checked-out
// submodule and every linked worktree, each passing the same checks before
// git runs in it. Where the commits are is judged in git_remotes.cpp, how
// git is run in git_run.cpp. Here too: keeping the access times git moves.
#include "scanner/git_status.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>


#include "platform/folders.h"
#include "platform/mounts.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "scanner/git_files.h"
#include "scanner/git_remotes.h"
#include "scanner/git_run.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;

namespace {

// Submodules inside submodules are followed this deep; a deeper one has not
// been asked and counts as changed.
constexpr int kMaxSubmoduleDepth = 8;

// `where` is what `rev-parse --absolute-git-dir --show-toplevel` printed.
// The repository found must be the folder's own: its work tree the folder
// itself, and its git folder the folder's ".git" folder, or, when ".git" is
// a file (a linked worktree, a submodule), one outside the folder. Anything
// else means git took configuration that sits somewhere unexpected.
bool repository_is_the_folders_own(const fs::path& folder, std::string_view where, std::string* git_dir_out) {
  std::error_code ec;
  const fs::path top = fs::canonical(folder, ec);
  if (ec) return false;
  // Paths may hold line breaks, so the known work tree is matched whole at the end.
  const std::string top_line = "\n" + top.native() + "\n";
  if (where.size() <= top_line.size() || !platform::ends_with(where, top_line)) return false;
  const std::string git_dir(where.substr(0, where.size() - top_line.size()));
  if (!fs::path(git_dir).is_absolute()) return false;
  *git_dir_out = git_dir;
  auto dot_git = platform::read_metadata(folder / ".git", true);
  if (!dot_git) return false;
  if (dot_git->type == platform::EntryType::Dir) {
    fs::path own = fs::canonical(folder / ".git", ec);
    return !ec && own.native() == git_dir;
  }
  if (dot_git->type != platform::EntryType::File) return false;
  std::string inside = top.native();
  if (inside.back() != '/') inside += '/';
  return git_dir != top.native() && !platform::starts_with(git_dir, inside);
}

// The worse of two answers: changes seen outrank an answer that did not come.
GitCheck worse(GitCheck a, GitCheck b) {
  GitCheck out;
  out.state = std::max(a.state, b.state);
  out.on_remote = a.on_remote && b.on_remote;
  return out;
}

constexpr GitCheck kUnknown{GitState::Unknown, false};
constexpr GitCheck kChanged{GitState::Changed, false};

// What one run of the checks is about. `within` is the scanned entry: a
// copy only counts as one when it lies outside it. `worktrees_of`, for a
// linked worktree of the entry's repository, is that repository's git
// folder, which the worktree's must lie in.
struct Scope {
  fs::path within;
  int depth = 0;
  std::string worktrees_of;
  // The home, canonical: a copy inside it is lost with it.
  fs::path home;
};

GitCheck repository_answer(const fs::path& folder, const Scope& scope);

// The folder of a submodule that `ls-tree` names at `path`: inside `folder`,
// reached through real folders only (no link), never a git folder. None
// when git would not check a submodule out there, or it is not there.
std::optional<fs::path> submodule_folder(const fs::path& folder, std::string_view path) {
  if (path.empty()) return std::nullopt;
  fs::path at = folder;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == ".." || ascii_lower(part) == ".git") return std::nullopt;
    at /= std::string(part);
    auto m = platform::read_metadata(at, false);
    if (!m || m->type != platform::EntryType::Dir) return std::nullopt;
    if (slash == std::string_view::npos) return at;
    start = slash + 1;
  }
}

bool empty_folder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it == fs::directory_iterator();
}

// `tree` is what `ls-tree -r -d -z --full-tree HEAD` printed: every folder
// and every submodule (a gitlink) of the commit checked out. With the status
// clean, these are the submodules of the work tree too.
GitCheck submodules_answer(const fs::path& folder, std::string_view tree, const Scope& scope) {
  const int depth = scope.depth;
  GitCheck all{GitState::Committed, true};
  // Each record is "<mode> <type> <object>\t<path>\0".
  while (!tree.empty()) {
    const size_t end = tree.find('\0');
    if (end == std::string_view::npos) return kUnknown;
    const std::string_view record = tree.substr(0, end);
    tree.remove_prefix(end + 1);
    const size_t tab = record.find('\t');
    const size_t space = record.find(' ');
    if (tab == std::string_view::npos || space == std::string_view::npos || space > tab) return kUnknown;
    const std::string_view mode = record.substr(0, space);
    if (mode == "040000") continue;
    if (mode != "160000" || depth >= kMaxSubmoduleDepth) return kUnknown;
    auto sub = submodule_folder(folder, record.substr(tab + 1));
    if (!sub) return kUnknown;
    // Not checked out: git leaves its folder empty and asks nothing of it.
    // Files in such a folder are no one's: git says nothing about them.
    if (!platform::read_metadata(*sub / ".git", false)) {
      if (!empty_folder(*sub)) return kUnknown;
      continue;
    }
    // Nothing runs in the submodule before it has passed the same checks
    // as the folder itself.
    all = worse(all, repository_answer(*sub, {scope.within, depth + 1, {}, scope.home}));
    if (all.state == GitState::Changed) return all;
  }
  return all;
}

// Index entries flagged "assume unchanged" or "skip worktree" are left out
// of every status: an edit to such a file, or its removal, shows nowhere.
// `listing` is what `ls-files -v -z` printed: "<tag> <path>\0" records, the
// tag in lower case for assume-unchanged entries, 'S' (or 's') for
// skip-worktree ones. A flagged file that is present is compared, as its
// bytes stand, with what the index records; an assume-unchanged one that is
// gone is a removal. A skip-worktree file that is absent is what a sparse
// checkout leaves out, and no change.
constexpr size_t kMaxFlaggedFiles = 4096;  // compared at most; more are no answer
constexpr size_t kFilesPerRun = 256;

GitCheck flagged_entries_answer(const fs::path& folder, std::string_view listing) {
  std::vector<std::string> present;
  while (!listing.empty()) {
    const size_t end = listing.find('\0');
    if (end == std::string_view::npos) return kUnknown;
    const std::string_view record = listing.substr(0, end);
    listing.remove_prefix(end + 1);
    if (record.size() < 3 || record[1] != ' ') return kUnknown;
    const char tag = record[0];
    const bool assume_unchanged = tag >= 'a' && tag <= 'z';
    const bool skip_worktree = tag == 'S' || tag == 's';
    if (!assume_unchanged && !skip_worktree) continue;
    const std::string_view path = record.substr(2);
    // A name that was not valid UTF-8 came back altered: it names no file.
    if (path.find("\xEF\xBF\xBD") != std::string_view::npos) return kUnknown;
    const bool here = platform::read_metadata(folder / std::string(path), false).has_value();
    if (!here) {
      if (assume_unchanged && !skip_worktree) return kChanged;
      continue;
    }
    if (present.size() == kMaxFlaggedFiles) return kUnknown;
    present.emplace_back(path);
  }
  for (size_t from = 0; from < present.size(); from += kFilesPerRun) {
    const size_t to = std::min(present.size(), from + kFilesPerRun);
    std::vector<std::string> staged = {"--literal-pathspecs", "ls-files", "-s", "-z", "--"};
    std::vector<std::string> hashed = {"hash-object", "--no-filters", "--"};
    for (size_t k = from; k < to; ++k) {
      staged.push_back(present[k]);
      hashed.push_back(present[k]);
    }
    const auto index = run_git(folder, staged);
    const auto files = run_git(folder, hashed);
    if (!ran_cleanly(index) || !ran_cleanly(files)) return kUnknown;
    // "<mode> <object> <stage>\t<path>\0" per entry, in the index's order;
    // the objects of the files, one a line, in the order they were named.
    std::vector<std::pair<std::string, std::string>> recorded;
    for (std::string_view rest = index.out; !rest.empty();) {
      const size_t end = rest.find('\0');
      if (end == std::string_view::npos) return kUnknown;
      const std::string_view record = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      const size_t tab = record.find('\t');
      const size_t first = record.find(' ');
      if (tab == std::string_view::npos || first == std::string_view::npos || first > tab) return kUnknown;
      const size_t second = record.find(' ', first + 1);
      if (second == std::string_view::npos || second > tab) return kUnknown;
      recorded.emplace_back(std::string(record.substr(tab + 1)),
                            std::string(record.substr(first + 1, second - first - 1)));
    }
    const std::vector<std::string> objects = files.lines();
    if (objects.size() != to - from) return kUnknown;
    for (size_t k = from; k < to; ++k) {
      bool same = false;
      for (const auto& [path, object] : recorded)
        if (path == present[k]) same = object == platform::trim(objects[k - from]);
      if (!same) return kChanged;
    }
  }
  return {GitState::Committed, true};
}

// Linked worktrees (`git worktree add`) keep their index and commits in the
// repository's git folder, inside the entry, and their files wherever they
// were made. Each is checked as the folder is, and anything about them that
// cannot be checked (a worktree whose folder is gone, or that is not this
// repository's any more) leaves no answer. `listing` is what
// `worktree list --porcelain -z` printed; its first record is the main
// worktree, and only when that is the folder itself do the others hang on it.
constexpr size_t kMaxWorktrees = 64;

GitCheck worktrees_answer(const fs::path& folder, std::string_view listing, const std::string& git_dir,
                          const Scope& scope) {
  std::vector<std::vector<std::string>> records(1);
  while (!listing.empty()) {
    const size_t end = listing.find('\0');
    if (end == std::string_view::npos) return kUnknown;
    const std::string_view field = listing.substr(0, end);
    listing.remove_prefix(end + 1);
    if (field.empty()) {
      records.emplace_back();
    } else {
      records.back().emplace_back(field);
    }
  }
  if (records.back().empty()) records.pop_back();
  if (records.empty() || records.size() > kMaxWorktrees + 1) return kUnknown;
  auto worktree_path = [](const std::vector<std::string>& record) -> std::optional<fs::path> {
    if (record.empty() || !platform::starts_with(record.front(), "worktree /")) return std::nullopt;
    return fs::path(record.front().substr(9));
  };
  std::error_code ec;
  const fs::path top = fs::canonical(folder, ec);
  const auto main = worktree_path(records.front());
  if (ec || !main) return kUnknown;
  const fs::path main_top = fs::canonical(*main, ec);
  // The folder is a linked worktree itself: the others do not live in it.
  if (ec || main_top != top) return {GitState::Committed, true};
  GitCheck all{GitState::Committed, true};
  for (size_t k = 1; k < records.size(); ++k) {
    const auto path = worktree_path(records[k]);
    if (!path) return kUnknown;
    for (const std::string& field : records[k])
      if (platform::starts_with(field, "prunable")) return kUnknown;
    KeptAccessTimes keep(*path);
    all = worse(all, repository_answer(*path, {scope.within, scope.depth + 1, git_dir, scope.home}));
    if (all.state == GitState::Changed) return all;
  }
  return all;
}

// The tools that keep clones of their own write files of their own beside
// them, which git lists as untracked: cargo marks a checkout it finished
// (".cargo-ok") and keeps beside its registry's index when it last fetched
// and what it read (".last-updated", ".cache/"). In a clone in that tool's
// own folder (a run of folder names, below) those are not the user's work.
struct ToolClone {
  std::string_view place;
  std::string_view own[2];
};
constexpr ToolClone kToolClones[] = {
    {"/.cargo/git/checkouts/", {".cargo-ok", ""}},
    {"/.cargo/registry/index/", {".last-updated", ".cache/"}},
};

// Whether every line of a status is an untracked file that the tool whose
// clone the folder is writes there itself.
bool only_the_tools_own_files(const fs::path& folder, std::string_view status) {
  std::error_code ec;
  const std::string at = fs::weakly_canonical(folder, ec).native() + "/";
  if (ec) return false;
  const ToolClone* tool = nullptr;
  for (const ToolClone& t : kToolClones)
    if (at.find(t.place) != std::string::npos) tool = &t;
  if (!tool) return false;
  bool any = false;
  while (!status.empty()) {
    const size_t end = status.find('\n');
    const std::string_view line = status.substr(0, end);
    status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
    if (line.empty()) continue;
    if (!platform::starts_with(line, "?? ")) return false;
    const std::string_view name = line.substr(3);
    if (std::none_of(std::begin(tool->own), std::end(tool->own),
                     [&](std::string_view own) { return !own.empty() && name == own; })) {
      return false;
    }
    any = true;
  }
  return any;
}

// Only a whole answer from git reads as committed: every run ended on its
// own with status 0 and was not cut off, the repository was the folder's own,
// its configuration passed, the status printed white space only and nothing
// on standard error, no flagged entry differs from the index, and so did
// every checked-out submodule and every linked worktree, asked the same way.
// A git that is not installed, or cannot be started, has not answered either.
GitCheck repository_answer(const fs::path& folder, const Scope& scope) {
  // A pipe or a device among what git reads, or a mount in the work tree,
  // would hold git, and the command, until its time limit: such a
  // repository gives no answer.
  if (git_may_wait(folder)) return kUnknown;
  // Neither of the first two starts a program, whatever the repository holds.
  const auto where = run_git(folder, {"rev-parse", "--absolute-git-dir", "--show-toplevel"});
  // git refused or failed (another owner, a newer format, a broken config,
  // a worktree whose repository is gone, ...): nothing is known.
  std::string git_dir;
  if (!ran_cleanly(where) || !repository_is_the_folders_own(folder, where.out, &git_dir)) return kUnknown;
  // A linked worktree keeps its own git folder among its repository's.
  if (!scope.worktrees_of.empty() && !platform::starts_with(git_dir, scope.worktrees_of + "/worktrees/")) {
    return kUnknown;
  }
  const auto config = run_git(folder, {"config", "--list", "--show-scope", "--includes", "-z"});
  if (!ran_cleanly(config) || git_config_listing_unsafe(config.out)) return kUnknown;
  // git starts nothing inside a submodule for this status; a submodule
  // whose checked-out commit is not the recorded one is still listed. Each
  // submodule's own changes are asked in it below, once it passed the checks.
  // Untracked files count whatever the configuration says: a setting that
  // hides them would otherwise make new work read as committed.
  const auto status = run_git(
      folder, {"status", "--porcelain", "--untracked-files=normal", "--ignore-submodules=dirty"}, true);
  // A listing too long to keep has changes in it, even when no whole line
  // was kept; one ended before git finished may have had them still to come.
  // Whole lines kept from a run that was ended are changes all the same.
  if (status.started && !status.truncated && ran_cleanly(status) && !status.printed_errors &&
      only_the_tools_own_files(folder, status.out)) {
    // A tool's own marks in its clone: no work of the user's.
  } else if (status.started && (status.truncated || !platform::trim(status.out).empty())) {
    return kChanged;
  }
  if (!ran_cleanly(status)) return kUnknown;
  // git warns and goes on where it cannot read a folder of the work tree:
  // what it could not see may hold changes.
  if (status.printed_errors) return kUnknown;
  const auto flags = run_git(folder, {"ls-files", "-v", "-z"});
  if (!ran_cleanly(flags)) return kUnknown;
  GitCheck answer = flagged_entries_answer(folder, flags.out);
  if (answer.state != GitState::Committed) return answer;
  const auto tree = run_git(folder, {"ls-tree", "-r", "-d", "-z", "--full-tree", "HEAD"});
  if (ran_cleanly(tree)) {
    answer = submodules_answer(folder, tree.out, scope);
  } else {
    // No commit checked out (a tool's clone that only fetched, as cargo's
    // index is): no tree, so no submodule. Anything else is no answer.
    const auto head = run_git(folder, {"rev-parse", "--verify", "-q", "HEAD"});
    if (!head.started || cut_off(head) || head.exit_code != 1 || !platform::trim(head.out).empty()) return kUnknown;
  }
  if (answer.state != GitState::Committed) return answer;
  // A linked worktree's refs are its repository's, asked there.
  if (!scope.worktrees_of.empty()) return answer;
  const auto worktrees = run_git(folder, {"worktree", "list", "--porcelain", "-z"});
  if (!ran_cleanly(worktrees)) return kUnknown;
  answer = worse(answer, worktrees_answer(folder, worktrees.out, git_dir, scope));
  if (answer.state != GitState::Committed) return answer;
  answer.on_remote = answer.on_remote && everything_on_a_remote(folder, {scope.within, scope.home});
  return answer;
}

}  // namespace

void AccessTimes::keep(const platform::Metadata& entry) {
  if (count_ >= kMaxKept) return;
  if (parts_.empty()) parts_.emplace_back();
  parts_.back().push_back({Identity{entry.dev, entry.ino}, entry.accessed});
  ++count_;
}

void AccessTimes::merge(AccessTimes&& later) {
  for (auto& part : later.parts_) {
    if (count_ >= kMaxKept) break;
    if (part.size() > kMaxKept - count_) part.resize(kMaxKept - count_);
    count_ += part.size();
    parts_.push_back(std::move(part));
  }
  later.parts_.clear();
  later.count_ = 0;
}

void AccessTimes::prepare() {
  index_.reserve(count_);
  // The first time kept for an entry (a file with several names is met more than once) stands.
  for (const auto& part : parts_)
    for (const Kept& k : part) index_.emplace(k.id, k.accessed);
}

std::optional<platform::TimePoint> AccessTimes::kept_for(const platform::Metadata& entry) const {
  auto kept = index_.find(Identity{entry.dev, entry.ino});
  if (kept == index_.end()) return std::nullopt;
  return kept->second;
}

namespace {

bool same_entry(const platform::Metadata& a, const platform::Metadata& b) { return a.dev == b.dev && a.ino == b.ino; }

// Puts one entry's time back through a handle of its own, opened in the
// held folder that lists it and checked to be the entry the walk saw; a link
// is set itself, never what it leads to. Other kinds git does not read.
void put_back(const platform::TreeEntry& e, platform::TimePoint accessed) {
  platform::UniqueFd own;
  if (e.type == platform::EntryType::Dir) {
    own = platform::UniqueFd(platform::open_dir_at(e.dirfd, e.at_name(), false));
  } else if (e.type == platform::EntryType::File) {
    // Opening reads nothing: the access time stays as it is until it is set.
    own = platform::UniqueFd(::openat(e.dirfd, e.at_name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  } else {
    if (e.type == platform::EntryType::Symlink) platform::set_access_time_at(e.dirfd, e.at_name(), accessed);
    return;
  }
  if (own.get() < 0) return;
  const auto now = platform::read_metadata_of(own.get());
  if (now && now->type == e.type && same_entry(*now, *e.meta)) platform::set_access_time_of(own.get(), accessed);
}

}  // namespace

KeptAccessTimes::KeptAccessTimes(const fs::path& folder) : path_(folder.native()) {
  if (!git_can_run()) return;
  const platform::PathAt at(path_);
  if (at.error() != 0) return;
  open(at.dirfd(), at.name(), true);
  walk([&](const platform::TreeEntry& e) { times_.keep(*e.meta); });
}

KeptAccessTimes::KeptAccessTimes(int dirfd, const char* name, bool follow, const std::string& path,
                                 const platform::Metadata& start, AccessTimes times)
    : path_(path) {
  open(dirfd, name, follow);
  // Swapped since the walk read it: those times are another folder's.
  if (!start_ || !same_entry(*start_, start)) {
    folder_.reset();
    start_.reset();
    return;
  }
  start_ = start;
  times_ = std::move(times);
  on_pool_ = true;
}

void KeptAccessTimes::open(int dirfd, const char* name, bool follow) {
  folder_ = platform::UniqueFd(platform::open_dir_at(dirfd, name, follow));
  if (folder_.get() >= 0) start_ = platform::read_metadata_of(folder_.get());
  if (!start_) folder_.reset();
  runs_before_ = git_runs_that_may_read_here();
}

template <typename Visit>
void KeptAccessTimes::walk(Visit&& visit) const {
  if (folder_.get() < 0) return;
  platform::TreeWalkOptions options;
  options.max_open = 4;
  options.one_file_system = true;
  platform::walk_tree_below(folder_.get(), ".", path_, options, [&](const platform::TreeEntry& e) {
    if (e.on_other_mount() || e.name == ".git") return platform::Visit::SkipChildren;
    if (e.meta) visit(e);
    return platform::Visit::Continue;
  });
}

void KeptAccessTimes::put_back_on_pool() const {
  // One walk of the work tree on every core, each entry looked at once.
  platform::TreeWalkOptions options;
  options.one_file_system = true;
  platform::walk_tree_parallel(folder_.get(), path_, options, [&](const platform::TreeEntry& e) {
    if (e.on_other_mount() || e.name == ".git") return platform::Visit::SkipChildren;
    if (!e.meta) return platform::Visit::Continue;
    const auto kept = times_.kept_for(*e.meta);
    if (kept && *kept != e.meta->accessed) put_back(e, *kept);
    return platform::Visit::Continue;
  });
}

KeptAccessTimes::~KeptAccessTimes() {
  // A git that never started, or found no repository, moved nothing.
  if (folder_.get() < 0 || (!read_elsewhere_ && git_runs_that_may_read_here() == runs_before_)) return;
  times_.prepare();
  if (on_pool_) {
    put_back_on_pool();
  } else {
    walk([&](const platform::TreeEntry& e) {
      const auto kept = times_.kept_for(*e.meta);
      if (kept && *kept != e.meta->accessed) put_back(e, *kept);
    });
  }
  const auto now = platform::read_metadata_of(folder_.get());
  if (now && now->accessed != start_->accessed) platform::set_access_time_of(folder_.get(), start_->accessed);
}

GitCheck check_git_repository(const fs::path& folder) { return check_git_repository(folder, folder); }

GitCheck check_git_repository(const fs::path& folder, const fs::path& within, bool keep_times) {
  std::optional<KeptAccessTimes> keep;
  if (keep_times) keep.emplace(folder);
  std::error_code ec;
  fs::path bound = fs::canonical(within, ec);
  if (ec) return kUnknown;
  fs::path home = fs::weakly_canonical(platform::scan_home(), ec);
  if (ec) home = platform::scan_home();
  return repository_answer(folder, {std::move(bound), 0, {}, std::move(home)});
}

namespace {

// The work tree a git folder's own configuration names (`core.worktree`, as
// the listing of its configuration gives it), resolved as git does: from the
// git folder. None when it names none.
std::optional<fs::path> named_work_tree(const fs::path& git_dir, std::string_view listing) {
  std::optional<fs::path> named;
  while (!listing.empty()) {
    const size_t scope_end = listing.find('\0');
    if (scope_end == std::string_view::npos) break;
    const std::string_view scope = listing.substr(0, scope_end);
    listing.remove_prefix(scope_end + 1);
    const size_t entry_end = listing.find('\0');
    if (entry_end == std::string_view::npos) break;
    const std::string_view entry = listing.substr(0, entry_end);
    listing.remove_prefix(entry_end + 1);
    const size_t line_break = entry.find('\n');
    if (line_break == std::string_view::npos || scope != "local") continue;
    if (ascii_lower(entry.substr(0, line_break)) != "core.worktree") continue;
    const fs::path value(std::string(entry.substr(line_break + 1)));
    named = value.is_absolute() ? value : git_dir / value;
  }
  return named;
}

}  // namespace

GitCheck check_git_directory(const fs::path& git_dir, const fs::path& within) {
  KeptAccessTimes keep(git_dir);
  std::error_code ec;
  const fs::path bound = fs::canonical(within, ec);
  if (ec) return kUnknown;
  fs::path home = fs::weakly_canonical(platform::scan_home(), ec);
  if (ec) home = platform::scan_home();
  const fs::path dir = fs::canonical(git_dir, ec);
  if (ec) return kUnknown;
  if (git_dir_may_wait(dir)) return kUnknown;
  const std::string pointed = "--git-dir=" + dir.native();
  // git must take the folder itself as the repository, none around it.
  const auto where = run_git(dir, {pointed, "rev-parse", "--absolute-git-dir"});
  if (!ran_cleanly(where) || where.out != dir.native() + "\n") return kUnknown;
  const auto config = run_git(dir, {pointed, "config", "--list", "--show-scope", "--includes", "-z"});
  if (!ran_cleanly(config) || git_config_listing_unsafe(config.out)) return kUnknown;
  if (const auto named = named_work_tree(dir, config.out)) {
    // A work tree inside the entry goes with it, and so does its uncommitted
    // work; one outside stays, and only the commits are lost.
    const fs::path work_tree = fs::weakly_canonical(*named, ec);
    const auto listed = ec ? std::nullopt : platform::read_metadata(work_tree, false);
    if (listed && listed->type == platform::EntryType::Dir && lies_in(work_tree, bound) &&
        !platform::read_metadata(work_tree / ".git", false) && !empty_folder(work_tree)) {
      if (git_may_wait(work_tree)) return kUnknown;
      // git reads the work tree's files: their times are put back too.
      KeptAccessTimes keep_work_tree(work_tree);
      const auto status = run_git(work_tree, {pointed, "--work-tree=" + work_tree.native(), "status", "--porcelain",
                                              "--untracked-files=normal", "--ignore-submodules=dirty"},
                                  true);
      if (status.started && (status.truncated || !platform::trim(status.out).empty())) return kChanged;
      if (!ran_cleanly(status) || status.printed_errors) return kUnknown;
    }
  }
  return {GitState::Committed, everything_on_a_remote(dir, {bound, std::move(home), dir.native()})};
}

bool git_has_uncommitted_changes(const fs::path& folder) {
  return check_git_repository(folder).state != GitState::Committed;
}

}  // namespace quorvane::scanner
