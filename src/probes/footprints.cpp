/*
 * Estimates the disk space each application bundle takes, together with the library entries named
 * after it. find_app_footprints lists the applications folder and each library folder of the table
 * once. For every .app bundle, it adds the bundle's deep size. It then adds the size of each
 * library entry whose lowercased name contains the lowercased bundle stem, into the field the
 * table gives that folder. Only footprints above 100,000,000 bytes are returned, largest first.
 */
#include "probes/footprints.h"

#include <algorithm>
#include <map>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "probes/footprints_table.h"

namespace quorvane::probes {

namespace fs = std::filesystem;
namespace table = footprints_table;

void to_json(Json& j, const AppLocation& l) {
  j = Json::object();
  j["path"] = l.path;
  j["size_bytes"] = l.size_bytes;
  j["category"] = l.category;
}

void to_json(Json& j, const AppFootprint& f) {
  j = Json::object();
  j["name"] = f.name;
  j["app_size"] = f.app_size;
  j["caches_size"] = f.caches_size;
  j["support_size"] = f.support_size;
  j["logs_size"] = f.logs_size;
  j["containers_size"] = f.containers_size;
  j["other_size"] = f.other_size;
  j["total_size"] = f.total_size;
  j["locations"] = json_list(f.locations);
}

namespace {

// Files more than 20 levels below a measured folder are not counted, so a deeper tree reads
// smaller than it is.
constexpr int kDeepDepth = 20;
// Compared with strict greater-than, so a footprint of exactly 100,000,000 bytes is dropped.
constexpr std::uint64_t kReportAbove = 100'000'000;

struct Listed {
  fs::path path;
  std::string lower_name;
};

// The entries directly inside `folder`, in listing order; none when it cannot
// be listed.
std::vector<Listed> list_folder(const fs::path& folder) {
  std::vector<Listed> out;
  platform::WalkOptions listing;
  listing.max_depth = 1;
  platform::walk(folder, listing, [&](const platform::WalkEntry& e) {
    // The root itself is never listed, and when it is not a folder its children are skipped, so
    // the list stays empty.
    if (e.depth == 0) return e.is_dir() ? platform::Visit::Continue : platform::Visit::SkipChildren;
    out.push_back({e.path, platform::to_lower(platform::file_name_text(e.path))});
    return platform::Visit::Continue;
  });
  return out;
}

}  // namespace

std::uint64_t folder_size_deep(const fs::path& path) {
  std::uint64_t total = 0;
  platform::WalkOptions options;
  options.max_depth = kDeepDepth;
  platform::walk(path, options, [&](const platform::WalkEntry& e) {
    // Only file-like entries with metadata add their size; folders add nothing themselves.
    if (e.is_file_like() && e.meta) total += e.meta->size;
    return platform::Visit::Continue;
  });
  return total;
}

std::vector<AppFootprint> find_app_footprints(const fs::path& applications, const fs::path& home) {
  std::vector<AppFootprint> out;
  const std::vector<Listed> bundles = list_folder(applications);
  // With no application listed, no library folder is read at all.
  if (bundles.empty()) return out;

  // Each library folder is listed once per call, and an entry that matches
  // several applications is measured once.
  std::vector<std::vector<Listed>> libraries;
  for (const auto& folder : table::kLibraryFolders) {
    libraries.push_back(list_folder(home / fs::path(std::string(folder.relative))));
  }
  std::map<fs::path, std::uint64_t> measured;
  auto measure = [&](const fs::path& p) {
    auto it = measured.find(p);
    if (it == measured.end()) it = measured.emplace(p, folder_size_deep(p)).first;
    return it->second;
  };

  for (const Listed& bundle : bundles) {
    // Only entries with the .app extension count, and the name is the stem: Notes.app gives Notes.
    if (bundle.path.extension() != ".app") continue;
    AppFootprint f;
    f.name = platform::file_name_text(bundle.path.stem());
    const std::string app = platform::to_lower(f.name);
    f.app_size = folder_size_deep(bundle.path);
    f.locations.push_back({platform::path_text(bundle.path), f.app_size, std::string(table::kBundleCategory)});
    for (size_t i = 0; i < libraries.size(); ++i) {
      const auto& folder = table::kLibraryFolders[i];
      // Any field other than Caches, Support or Logs lands in containers_size; other_size is never
      // written here.
      std::uint64_t* field = folder.field == table::Field::Caches    ? &f.caches_size
                             : folder.field == table::Field::Support ? &f.support_size
                             : folder.field == table::Field::Logs    ? &f.logs_size
                                                                     : &f.containers_size;
      for (const Listed& entry : libraries[i]) {
        // A plain substring test on lowercased names: the app notes matches both notes-backup and
        // quicknotes, so one library entry can be charged to several apps, its size added to each.
        if (!platform::contains(entry.lower_name, app)) continue;
        const std::uint64_t size = measure(entry.path);
        // Empty matches stay out of both the field total and the locations.
        if (size == 0) continue;
        *field += size;
        f.locations.push_back({platform::path_text(entry.path), size, std::string(folder.category)});
      }
    }
    // other_size is left out of this sum.
    f.total_size = f.app_size + f.caches_size + f.support_size + f.logs_size + f.containers_size;
    if (f.total_size > kReportAbove) out.push_back(std::move(f));
  }
  // The sort is stable, so equal totals keep the applications folder's listing order.
  std::stable_sort(out.begin(), out.end(),
                   [](const AppFootprint& a, const AppFootprint& b) { return a.total_size > b.total_size; });
  return out;
}

std::vector<AppFootprint> analyze_app_footprints() {
  return find_app_footprints(fs::path("/Applications"), platform::scan_home());
}

}  // namespace quorvane::probes
