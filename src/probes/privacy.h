#pragma once
// Where the computer keeps traces of the user's activity: browser histories
// and cookies, Firefox profiles' history, the recent-files list. Only lists;
// nothing is opened or changed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace quorvane::probes {

struct PrivacyItem {
  std::string category;
  std::string app;
  std::string description;
  std::uint64_t size_bytes = 0;
  std::string path;
  std::string risk_level;
};

void to_json(Json& j, const PrivacyItem& p);

// The traces under the two application-data folders, largest first. A folder
// that is not known gives none of its traces.
std::vector<PrivacyItem> find_privacy_traces(const std::optional<std::filesystem::path>& local_app_data,
                                             const std::optional<std::filesystem::path>& app_data);

// Under LOCALAPPDATA and APPDATA. Never fails.
std::vector<PrivacyItem> scan_privacy();

}  // namespace quorvane::probes
