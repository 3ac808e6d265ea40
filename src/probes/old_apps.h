#pragma once
// Installed applications (folders directly inside the program roots) that
// have not changed for a given number of days, with their size.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json.h"

namespace quorvane::probes {

struct OldApp {
  std::string name;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t last_opened_days = 0;
  std::string recommendation;
};

void to_json(Json& j, const OldApp& a);

// The recommendation for an application unchanged for `days` days.
std::string old_app_recommendation(std::uint64_t days);

// The folders directly inside `roots` (in order) at least `days_threshold`
// days old, Windows' own and shared-component folders left out; size counted
// three levels deep. Largest first.
std::vector<OldApp> find_old_apps_in(const std::vector<std::filesystem::path>& roots, std::uint64_t days_threshold);

// Under "C:\Program Files" and "C:\Program Files (x86)". Never fails.
std::vector<OldApp> find_old_apps(std::uint64_t days_threshold);

}  // namespace quorvane::probes
