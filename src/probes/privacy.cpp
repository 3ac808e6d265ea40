/*
 * Looks for known traces of user activity in the two application-data folders and reports each one
 * found with its size. find_privacy_traces goes through the table rows in order and joins each
 * row's relative path under the matching base folder. It then measures the path according to the
 * row's kind: a single file, a places database in each Firefox profile, or a whole folder tree.
 * scan_privacy supplies the two bases from environment variables. Only things that exist are
 * reported, largest first.
 */
#include "probes/privacy.h"

#include <algorithm>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "probes/privacy_table.h"
#include "probes/reading.h"

namespace quorvane::probes {

namespace fs = std::filesystem;
namespace table = privacy_table;

void to_json(Json& j, const PrivacyItem& p) {
  j = Json::object();
  j["category"] = p.category;
  j["app"] = p.app;
  j["description"] = p.description;
  j["size_bytes"] = p.size_bytes;
  j["path"] = p.path;
  j["risk_level"] = p.risk_level;
}

namespace {

// Copies the row's texts into a new item together with the measured size and the path text.
PrivacyItem item_of(const table::TraceRow& row, std::uint64_t size, const fs::path& path) {
  return {std::string(row.category), std::string(row.app),        std::string(row.description), size,
          platform::path_text(path), std::string(row.risk_level)};
}

}  // namespace

std::vector<PrivacyItem> find_privacy_traces(const std::optional<fs::path>& local_app_data,
                                             const std::optional<fs::path>& app_data) {
  std::vector<PrivacyItem> out;
  for (const table::TraceRow& row : table::kRows) {
    const auto& base = row.base == table::Base::LocalAppData ? local_app_data : app_data;
    // Without the folder there is nowhere to look: a path built on nothing
    // would find whatever lies under the working folder.
    if (!base) continue;
    const fs::path path = platform::join_windows_relative(*base, row.relative);
    switch (row.kind) {
      case table::Kind::File:
        // A missing or unreadable file gives no metadata and therefore no item.
        if (auto meta = platform::read_metadata(path, true)) out.push_back(item_of(row, meta->size, path));
        break;
      case table::Kind::FirefoxProfiles: {
        platform::WalkOptions listing;
        listing.max_depth = 1;
        platform::walk(path, listing, [&](const platform::WalkEntry& e) {
          if (e.depth == 0) {
            // If the Profiles path is not a folder, its children are skipped and this row reports
            // nothing.
            return e.is_dir() ? platform::Visit::Continue : platform::Visit::SkipChildren;
          }
          // Each entry directly inside Profiles is tried. Only those holding a readable
          // places.sqlite give an item, so two profiles give two items that share the row's texts.
          const fs::path database = e.path / fs::path(std::string(table::kFirefoxDatabase));
          if (auto meta = platform::read_metadata(database, true)) out.push_back(item_of(row, meta->size, database));
          return platform::Visit::Continue;
        });
        break;
      }
      case table::Kind::Folder:
        // Existence is checked first, so a missing folder is left out instead of being reported
        // with size 0; the size counts the whole tree below it.
        if (platform::read_metadata(path, true)) out.push_back(item_of(row, platform::tree_size(path), path));
        break;
    }
  }
  // The stable sort keeps table order, and profile order within Firefox, among items of equal
  // size.
  std::stable_sort(out.begin(), out.end(),
                   [](const PrivacyItem& a, const PrivacyItem& b) { return a.size_bytes > b.size_bytes; });
  return out;
}

std::vector<PrivacyItem> scan_privacy() {
  return find_privacy_traces(env_folder("LOCALAPPDATA"), env_folder("APPDATA"));
}

}  // namespace quorvane::probes
