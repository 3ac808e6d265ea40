#include "scanner/drilldown.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/paths.h"
#include "platform/walk.h"
#include "scanner/categories.h"
#include "scanner/entry.h"
#include "scanner/system_state.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPathDoesNotExist = "Path does not exist";
constexpr std::string_view kCannotReadDirectory = "Cannot read directory: ";

struct Child {
  fs::path path;
  std::uint64_t listed_size;
  bool is_dir;
};

}  // namespace

SafetyExplanation classify_path(const EntryInfo& entry, std::string_view category) {
  const SystemState state = probe_system_state();
  SafetyExplanation record = classify_safety(entry, category, state, nullptr);
  return build_verdict(std::move(record), entry, category, state, nullptr);
}

Result<std::vector<ScanItem>> get_item_children(const std::string& path) {
  const fs::path folder(path);
  auto meta = platform::read_metadata(folder, true);
  if (!meta) return Err{std::string(kPathDoesNotExist)};
  if (meta->type != platform::EntryType::Dir) {
    return Err{std::string(kCannotReadDirectory) + std::generic_category().message(ENOTDIR)};
  }

  // The folder's own listing, one level deep.
  std::vector<Child> children;
  int listing_error = 0;
  platform::WalkOptions options;
  options.max_depth = 1;
  platform::walk(
      folder, options,
      [&](const platform::WalkEntry& e) {
        if (e.depth == 0 || !e.meta) return platform::Visit::Continue;
        bool is_dir = e.type == platform::EntryType::Dir;
        if (e.type == platform::EntryType::Symlink) {
          auto target = platform::read_metadata(e.path, true);
          is_dir = target && target->type == platform::EntryType::Dir;
        }
        children.push_back({e.path, e.meta->size, is_dir});
        return platform::Visit::Continue;
      },
      [&](const fs::path& p, int error_number) {
        if (p == folder && listing_error == 0) listing_error = error_number;
      });
  if (listing_error != 0) {
    return Err{std::string(kCannotReadDirectory) + std::generic_category().message(listing_error)};
  }

  std::vector<ScanItem> items;
  for (const Child& child : children) {
    // Read before the walk below can move the child's access time.
    EntryInfo info = read_entry_info(child.path);
    std::uint64_t size = child.is_dir ? platform::tree_size(child.path) : child.listed_size;
    if (size < kMinItemBytes) continue;
    SafetyExplanation record = classify_path(info, category::kDrillDown);
    ScanItem item;
    item.path = platform::path_text(child.path);
    item.name = platform::file_name_text(child.path);
    item.size_bytes = size;
    item.category = std::string(category::kDrillDown);
    item.subcategory = path;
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

}  // namespace quorvane::scanner
