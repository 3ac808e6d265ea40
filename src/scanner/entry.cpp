#include "scanner/entry.h"

#include <algorithm>
#include <cstdint>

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

DirFacts measure_folder(const fs::path& folder, bool has_git) {
  DirFacts facts;
  facts.has_git = has_git;
  LargestFiles largest;
  std::optional<platform::TimePoint> newest;
  platform::TreeWalkOptions options;
  options.max_depth = kEntryWalkDepth;
  options.max_open = 10;
  options.dir_metadata = false;
  platform::walk_tree(folder.native(), options, [&](const platform::TreeEntry& e) {
    if (!e.is_file_like()) return platform::Visit::Continue;
    std::uint64_t size = e.meta ? e.meta->size : 0;
    // The name is only made for the few files that enter the list.
    if (largest.admits(size)) largest.offer(platform::sanitize_utf8(e.name), size);
    if (e.meta && (!newest || e.meta->modified > *newest)) newest = e.meta->modified;
    // Sparse files can claim any length; a sum past 2^64 stays at the top.
    facts.total_size = size > UINT64_MAX - facts.total_size ? UINT64_MAX : facts.total_size + size;
    facts.file_count += 1;
    return platform::Visit::Continue;
  });
  facts.largest_files = largest.take();
  if (has_git) facts.git_dirty = git_has_uncommitted_changes(folder);
  if (newest) facts.days_since_newest_change = platform::whole_days_since(*newest, platform::now());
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
