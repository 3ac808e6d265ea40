#pragma once
// The browser cache folders under the home folder that hold data, largest
// first. Only measures: nothing is deleted or run.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json.h"

namespace quorvane::probes {

struct BrowserCache {
  std::string browser;
  std::uint64_t size_bytes = 0;
  std::string path;
  std::string clean_command;
};

void to_json(Json& j, const BrowserCache& c);

std::vector<BrowserCache> find_browser_caches(const std::filesystem::path& home);

// Under the home folder ("/Users/default" when there is none).
std::vector<BrowserCache> detect_browser_caches();

}  // namespace quorvane::probes
