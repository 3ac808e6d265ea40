#include "scanner/drilldown.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <system_error>

#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/reach.h"
#include "platform/walk.h"
#include "scanner/categories.h"
#include "scanner/entry.h"
#include "scanner/git_status.h"
#include "scanner/locations.h"
#include "scanner/system_state.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPathDoesNotExist = "Path does not exist";
constexpr std::string_view kCannotReadDirectory = "Cannot read directory: ";
constexpr std::string_view kShortOfHandles =
    "Not enough file handles to measure every child; raise the open-file limit and try again";

struct Child {
  fs::path path;
  std::uint64_t listed_size;
  bool is_dir;  // a folder at the path itself (a link is not one)
  size_t listing_index;
  platform::Metadata meta;  // as listed
};

// The files below the child folder `name` of `dirfd`, every level, links
// below not followed, on the child's own mount as listed; split over the pool
// near the top like a scanned folder, so that one big child does not keep the
// reply waiting on one thread. A child that is a repository keeps the access
// times git may move; another keeps those of the repositories it holds.
WalkFacts tree_below(int dirfd, const char* name, const std::string& path, const platform::Metadata& listed,
                     bool repository) {
  const bool git = git_can_run();
  return measure_tree(dirfd, name, path, std::nullopt, false, &listed, repository && git, !repository && git);
}

// Where a drilled folder lies: the category its children are judged by
// and the folder its children's path patterns are read below. Below a
// location of the user's own places the children keep that place's
// category, so that its own rules judge them; elsewhere they are judged as
// drill-down children.
struct Place {
  std::string category{category::kDrillDown};
  std::string pattern_base;
};

Place place_of(const fs::path& folder) {
  const fs::path home = platform::scan_home();
  const std::string folder_text = platform::path_text(folder);
  const ScanLocation* within = nullptr;
  size_t longest = 0;
  const std::vector<ScanLocation> locations = scan_locations(home);
  for (const ScanLocation& loc : locations) {
    const std::string loc_text = platform::path_text(loc.path);
    if ((folder_text == loc_text || text_below(folder_text, loc_text)) && loc_text.size() >= longest) {
      within = &loc;
      longest = loc_text.size();
    }
  }
  Place place;
  if (within && is_own_place(within->category)) place.category = within->category;
  place.pattern_base = platform::path_text(pattern_base_of(folder, home, within ? within->path : fs::path()));
  return place;
}

}  // namespace

SafetyExplanation classify_path(const EntryInfo& entry, std::string_view category) {
  return classify_path(entry, category, probe_system_state());
}

SafetyExplanation classify_path(const EntryInfo& entry, std::string_view category, const SystemState& state) {
  SafetyExplanation record = classify_safety(entry, category, state, nullptr);
  return build_verdict(std::move(record), entry, category, state, nullptr);
}

// The drilled folder's own listing and what it holds, through its handle
// `fd`. On a file system that may stop answering, the caller runs it under
// the guard of such reads, which it stamps as each child comes back.
static Result<std::vector<ScanItem>> drill_here(int fd, const std::string& path, const std::string& shown_path,
                                                const platform::HandleShortageWatch& shortage) {
  const fs::path folder(path);
  std::atomic<std::int64_t>* progress = platform::guarded_progress();
  auto stamp = [progress] {
    if (progress) progress->store(platform::progress_stamp(), std::memory_order_relaxed);
  };
  platform::DirListing listing;
  int listing_error = 0;
  if (!platform::read_dir_listing(fd, listing, &listing_error)) {
    return Err{std::string(kCannotReadDirectory) + std::generic_category().message(listing_error)};
  }
  // The folder opened is the start, whatever drive it is on; a child that is
  // a mount point is another drive's space, not a part of it. The mount
  // table names those before they are touched: a mount that stopped
  // answering would hang the first look at it.
  const platform::MountsIn mounted(fd);
  const auto folder_meta = platform::read_metadata_of(fd);
  std::vector<Child> children;
  for (size_t i = 0; i < listing.size(); ++i) {
    if (mounted.holds(listing.name_view(i))) continue;
    auto child_meta = platform::read_metadata_at(fd, listing.name(i), false);
    if (!child_meta) continue;
    if (folder_meta && !platform::same_mount(*child_meta, *folder_meta)) continue;
    // A child weighs what moving it takes, and a move takes a link alone:
    // a link counts as its own length, never as what it leads to.
    const bool is_dir = child_meta->type == platform::EntryType::Dir;
    std::string child_path = path;
    platform::append_name(child_path, listing.name_view(i));
    children.push_back({fs::path(std::move(child_path)), child_meta->size, is_dir, i, *child_meta});
    stamp();
  }

  // Every child's own facts are read before any walk can move an access
  // time; then the children are measured at once, each into its own slot, so
  // the reply is the one a walk of one child after another gives.
  const Place place = place_of(folder);
  std::vector<EntryInfo> infos;
  infos.reserve(children.size());
  for (const Child& child : children) {
    // Only a folder or a large file can become an item; the facts of any
    // other child are never read (they follow a link, which may lead to a
    // mount that does not answer).
    if (!child.is_dir && child.listed_size < kMinItemBytes) {
      infos.emplace_back();
      continue;
    }
    infos.push_back(read_entry_info(child.path, place.pattern_base));
    infos.back().drilled = true;
    stamp();
  }
  std::vector<std::uint64_t> sizes(children.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, children.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t k = r.begin(); k != r.end(); ++k) {
      const Child& child = children[k];
      if (!child.is_dir) {
        sizes[k] = child.listed_size;
        continue;
      }
      // A child on a file system that stopped answering is left out.
      if (platform::device_stalled(child.meta.dev)) continue;
      // A child link is never a folder here: it weighs itself.
      const char* name = listing.name(child.listing_index);
      WalkFacts walked = tree_below(fd, name, child.path.native(), child.meta, infos[k].has_git_dir);
      if (walked.stalled) continue;
      sizes[k] = walked.total;
      infos[k].holds_credentials = walked.credentials;
      // A repository is asked of git as a scanned one is: without git's
      // whole answer it is never called committed.
      if (sizes[k] >= kMinItemBytes)
        infos[k].git = ask_git_about(fd, name, false, child.path.native(), infos[k].has_git_dir, walked);
      // A folder's age is that of what it holds: each slot is its own.
      infos[k].change_age_days = walked.newest ? std::optional(days_since_or_now(*walked.newest)) : std::nullopt;
      if (walked.newest_use) infos[k].inside_use_days = days_since_or_now(*walked.newest_use);
      stamp();
    }
  });

  // A child measured short of what it holds is never answered.
  if (shortage.happened()) return Err{std::string(kShortOfHandles)};

  // The system state does not change between children: one probe serves
  // them all, and none is made when no child is large enough.
  std::optional<SystemState> state;
  std::vector<ScanItem> items;
  for (size_t k = 0; k < children.size(); ++k) {
    const Child& child = children[k];
    if (sizes[k] < kMinItemBytes) continue;
    if (!state) state = probe_system_state();
    SafetyExplanation record = classify_path(infos[k], place.category, *state);
    ScanItem item;
    item.path = platform::path_text(child.path);
    item.name = platform::file_name_text(child.path);
    item.size_bytes = sizes[k];
    item.category = std::string(category::kDrillDown);
    item.subcategory = shown_path;
    item.last_accessed_days = std::nullopt;
    item.file_count = 0;
    apply_explanation(item, record);
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(), [](const ScanItem& a, const ScanItem& b) {
    return a.size_bytes > b.size_bytes;
  });
  return items;
}


Result<std::vector<ScanItem>> get_item_children(const std::string& shown_path) {
  const platform::HandleShortageWatch shortage;
  // A relative path would be taken from wherever the program was started:
  // refused, as the vault and the archive refuse it. An empty one names
  // nothing at all.
  if (auto why = platform::not_absolute_reason(shown_path); why && !shown_path.empty()) {
    return Err{"Refusing to open " + shown_path + ": " + std::string(*why)};
  }
  // The page hands back the path as it was shown: the folder it names alone,
  // or a refusal when it names several.
  auto named = platform::entry_named_by(shown_path);
  if (!named) return Err{named.error()};
  const std::string path = named.value().native();
  const fs::path folder(path);
  // A folder on a share that stopped answering would hang the first look.
  if (!platform::place_answers(path)) return Err{std::string(kCannotReadDirectory) + platform::silent_place_text(path)};
  auto meta = platform::read_metadata(folder, true);
  if (!meta) return Err{std::string(kPathDoesNotExist)};
  if (meta->type != platform::EntryType::Dir) {
    return Err{std::string(kCannotReadDirectory) + std::generic_category().message(ENOTDIR)};
  }

  // The folder's own listing, one level deep; every child is reached
  // through the folder's handle. A path too long for one call is reached
  // folder by folder.
  const platform::PathAt at(path);
  const int fd = at.error() != 0 ? (errno = at.error(), -1) : platform::open_dir_at(at.dirfd(), at.name(), true);
  if (fd < 0) return Err{std::string(kCannotReadDirectory) + std::generic_category().message(errno)};
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // On a file system that may stop answering, any read from here on may be
  // the one that hangs: the rest is read under the guard of such reads, and
  // given up it answers without what lies on that file system (all of it:
  // a child on another mount is never entered).
  if (!platform::some_mount_may_stop_answering() || !platform::on_place_that_may_stop_answering(fd))
    return drill_here(fd, path, shown_path, shortage);
  auto own = std::make_shared<platform::UniqueFd>(::dup(fd));
  if (own->get() < 0) return drill_here(fd, path, shown_path, shortage);
  auto answer = std::make_shared<std::optional<Result<std::vector<ScanItem>>>>();
  if (!platform::run_guarded(meta->dev, path,
                             [own, answer, path, shown_path, shortage](auto&) {
                               *answer = drill_here(own->get(), path, shown_path, shortage);
                             }))
    return std::vector<ScanItem>{};
  return std::move(**answer);
}

}  // namespace quorvane::scanner
