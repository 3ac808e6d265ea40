/*
 * Finds application folders under the program roots that have gone unchanged for a given number of
 * days. find_old_apps turns the fixed root texts into paths and hands them to find_old_apps_in.
 * That function lists each root one level deep and keeps folders that are not system folders and
 * are old enough. Each kept folder is sized with a depth-limited walk and given an age-band
 * recommendation, and the results are sorted largest first.
 */
#include "probes/old_apps.h"

#include <algorithm>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/walk.h"
#include "probes/old_apps_texts.h"

namespace quorvane::probes {

namespace fs = std::filesystem;
namespace texts = old_apps_texts;

void to_json(Json& j, const OldApp& a) {
  j = Json::object();
  j["name"] = a.name;
  j["path"] = a.path;
  j["size_bytes"] = a.size_bytes;
  j["last_opened_days"] = a.last_opened_days;
  j["recommendation"] = a.recommendation;
}

// Bands are tried from the oldest down and the first whose minimum is met wins: 400 days gives
// "Remove", 365 gives "Consider removing", 10 gives "Monitor".
std::string old_app_recommendation(std::uint64_t days) {
  for (const auto& band : texts::kBands) {
    if (days >= band.min_days) return std::string(band.recommendation);
  }
  return {};
}

namespace {

constexpr int kSizeDepth = 3;

// This is a substring match on the lower-cased name, so a folder named, for example,
// "WindowsPowerShell" is also treated as a system folder.
bool is_system_folder(std::string_view name) {
  const std::string lower = platform::to_lower(name);
  return std::any_of(std::begin(texts::kSystemWords), std::end(texts::kSystemWords),
                     [&](std::string_view w) { return platform::contains(lower, w); });
}

// Files below the walk's depth limit are not added, so the total can be less than the folder's
// full size.
std::uint64_t size_to_depth(const fs::path& folder) {
  std::uint64_t total = 0;
  platform::WalkOptions options;
  options.max_depth = kSizeDepth;
  platform::walk(folder, options, [&](const platform::WalkEntry& e) {
    if (e.is_file_like() && e.meta) total += e.meta->size;
    return platform::Visit::Continue;
  });
  return total;
}

}  // namespace

std::vector<OldApp> find_old_apps_in(const std::vector<fs::path>& roots, std::uint64_t days_threshold) {
  const platform::TimePoint now = platform::now();
  std::vector<OldApp> out;
  for (const fs::path& root : roots) {
    platform::WalkOptions listing;
    listing.max_depth = 1;
    platform::walk(root, listing, [&](const platform::WalkEntry& e) {
      // Depth 0 is the root itself; continuing lets the walk reach the entries inside it.
      if (e.depth == 0) return platform::Visit::Continue;
      // The entry itself, a link followed: only folders are applications.
      const auto meta = e.type == platform::EntryType::Symlink ? platform::read_metadata(e.path, true) : e.meta;
      if (!meta || meta->type != platform::EntryType::Dir) return platform::Visit::Continue;
      const std::string name = platform::file_name_text(e.path);
      if (is_system_folder(name)) return platform::Visit::Continue;
      // An unreadable modification time counts as 0 days, so the folder is dropped for any
      // positive threshold and kept only when the threshold is 0.
      const std::uint64_t days = platform::whole_days_since(meta->modified, now).value_or(0);
      if (days < days_threshold) return platform::Visit::Continue;
      // The name and path are those of the entry inside the root, even when it is a link to a
      // folder elsewhere.
      out.push_back({name, platform::path_text(e.path), size_to_depth(e.path), days, old_app_recommendation(days)});
      return platform::Visit::Continue;
    });
  }
  // Sorting happens once, after every root is scanned; ties keep root order and then walk order.
  std::stable_sort(out.begin(), out.end(), [](const OldApp& a, const OldApp& b) { return a.size_bytes > b.size_bytes; });
  return out;
}

std::vector<OldApp> find_old_apps(std::uint64_t days_threshold) {
  std::vector<fs::path> roots;
  for (std::string_view root : texts::kRoots) roots.push_back(platform::map_windows_absolute(root));
  return find_old_apps_in(roots, days_threshold);
}

}  // namespace quorvane::probes
