#include "scanner/entry.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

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

// Folders this close to the entry are listed on their own and their
// subfolders handed to the pool; deeper ones are walked whole by one task.
constexpr int kSplitDepth = 3;

// One folder at `depth` of the entry's walk, reached as `name` inside `dirfd`
// (`follow` only for the entry itself, which may be a link to a folder).
WalkFacts measure_dir(int dirfd, const char* name, const std::string& path, std::optional<int> max_depth, int depth,
                      bool follow) {
  WalkFacts facts;
  if (depth >= kSplitDepth) {
    platform::TreeWalkOptions options;
    if (max_depth) options.max_depth = *max_depth - depth;
    options.max_open = 10;
    options.dir_metadata = false;
    platform::walk_tree_below(dirfd, name, path, options, [&](const platform::TreeEntry& e) {
      if (e.is_file_like()) facts.add_file(e.name, e.meta);
      return platform::Visit::Continue;
    });
    return facts;
  }
  int fd = platform::open_dir_at(dirfd, name, follow);
  // Out of handles is no trait of the folder: wait for the other tasks' back.
  for (int attempt = 0; fd < 0 && platform::out_of_handles(errno) && platform::wait_for_handles(attempt);)
    fd = platform::open_dir_at(dirfd, name, follow);
  if (fd < 0) return facts;
  platform::DirListing listing;
  int err = 0;
  // A listing that breaks off still counts what it gave.
  platform::read_dir_listing(fd, listing, &err);

  // The listing in order: files with their metadata, subfolders to descend.
  struct Listed {
    std::optional<platform::Metadata> meta;
    bool file_like = false;
    int sub = -1;  // index into `subs`
  };
  std::vector<Listed> entries(listing.size());
  std::vector<size_t> subs;
  for (size_t i = 0; i < listing.size(); ++i) {
    platform::EntryType type = listing.listed_type(i);
    if (type != platform::EntryType::Dir) {
      entries[i].meta = platform::read_metadata_at(fd, listing.name(i), false);
      if (entries[i].meta) type = entries[i].meta->type;
    }
    if (type == platform::EntryType::Dir) {
      if (!max_depth || depth + 1 < *max_depth) {
        entries[i].sub = static_cast<int>(subs.size());
        subs.push_back(i);
      }
    } else {
      entries[i].file_like = type != platform::EntryType::Symlink;
    }
  }
  std::vector<WalkFacts> below(subs.size());
  auto measure_sub = [&](size_t k) {
    std::string sub_path = path;
    platform::append_name(sub_path, listing.name_view(subs[k]));
    below[k] = measure_dir(fd, listing.name(subs[k]), sub_path, max_depth, depth + 1, false);
  };
  if (subs.size() == 1) {
    measure_sub(0);
  } else if (!subs.empty()) {
    // Isolated, so that a worker waiting here for its subfolders takes up
    // only their tasks and never another entry's, which would hold more
    // folders open on its stack: a worker holds at most one handle per split
    // level plus what its one walk holds.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, subs.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t k = r.begin(); k != r.end(); ++k) measure_sub(k);
      });
    });
  }
  ::close(fd);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].file_like) facts.add_file(listing.name_view(i), entries[i].meta);
    if (entries[i].sub >= 0) facts.merge(std::move(below[static_cast<size_t>(entries[i].sub)]));
  }
  return facts;
}

}  // namespace

void WalkFacts::add_file(std::string_view name, const std::optional<platform::Metadata>& meta) {
  const std::uint64_t size = meta ? meta->size : 0;
  // The name is only made for the few files that enter the list.
  if (largest.admits(size)) largest.offer(platform::sanitize_utf8(name), size);
  if (meta && (!newest || meta->modified > *newest)) newest = meta->modified;
  add_total(size, 1);
}

void WalkFacts::add_total(std::uint64_t size, std::uint64_t files) {
  // Sparse files can claim any length; a sum past 2^64 stays at the top.
  total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
  count += files;
}

void WalkFacts::merge(WalkFacts&& later) {
  for (auto& [name, size] : later.largest.take()) largest.offer(std::move(name), size);
  if (later.newest && (!newest || *later.newest > *newest)) newest = later.newest;
  add_total(later.total, later.count);
}

WalkFacts measure_tree(int dirfd, const char* name, const std::string& path, std::optional<int> max_depth,
                       bool follow) {
  return measure_dir(dirfd, name, path, max_depth, 0, follow);
}

DirFacts measure_folder(const fs::path& folder, bool has_git) {
  DirFacts facts;
  facts.has_git = has_git;
  WalkFacts walked = measure_tree(AT_FDCWD, folder.c_str(), folder.native(), kEntryWalkDepth, true);
  facts.total_size = walked.total;
  facts.file_count = walked.count;
  facts.largest_files = walked.largest.take();
  if (has_git) facts.git_dirty = git_has_uncommitted_changes(folder);
  if (walked.newest) facts.days_since_newest_change = platform::whole_days_since(*walked.newest, platform::now());
  return facts;
}

std::optional<ScanItem> analyze_entry(const ListedEntry& entry, const LocationContext& context) {
  // The entry's own facts (its access age above all) are read before the
  // walk: listing a folder can move its access time.
  EntryInfo info = read_entry_info(entry.path);
  std::optional<DirFacts> facts;
  std::uint64_t size = entry.listed_size;
  std::uint64_t file_count = 1;
  if (entry.is_dir) {
    facts = measure_folder(entry.path, info.has_git_dir);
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
  item.last_accessed_days = info.access_age_days;
  item.file_count = file_count;
  if (facts) {
    for (const auto& [name, bytes] : facts->largest_files) item.largest_files.push_back(largest_file_line(name, bytes));
  }
  apply_explanation(item, record);
  return item;
}

}  // namespace quorvane::scanner
