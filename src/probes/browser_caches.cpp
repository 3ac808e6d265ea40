#include "probes/browser_caches.h"

#include <algorithm>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/reach.h"
#include "platform/walk.h"
#include "probes/browser_table.h"

namespace quorvane::probes {

namespace fs = std::filesystem;

void to_json(Json& j, const BrowserCache& c) {
  j = Json::object();
  j["browser"] = c.browser;
  j["size_bytes"] = c.size_bytes;
  j["path"] = c.path;
  j["clean_command"] = c.clean_command;
}

std::vector<BrowserCache> find_browser_caches(const fs::path& home) {
  std::vector<BrowserCache> out;
  // A cache folder on a share that stopped answering would hang its
  // measuring; all are looked at side by side first, a silent one left out.
  std::vector<std::string> folders;
  for (const auto& row : browser_table::kRows) folders.push_back((home / fs::path(std::string(row.folder))).native());
  const std::vector<bool> answered = platform::places_answer(folders);
  size_t i = 0;
  for (const auto& row : browser_table::kRows) {
    const fs::path folder = folders[i];
    if (!answered[i++]) continue;
    // tree_size walks the folder itself (followed when it is a link) and
    // every file below it, links below it not followed; a missing folder is 0.
    const std::uint64_t size = platform::tree_size(folder);
    if (size == 0) continue;
    out.push_back({std::string(row.browser), size, platform::path_text(folder), std::string(row.clean_command)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const BrowserCache& a, const BrowserCache& b) { return a.size_bytes > b.size_bytes; });
  return out;
}

std::vector<BrowserCache> detect_browser_caches() { return find_browser_caches(platform::scan_home()); }

}  // namespace quorvane::probes
