#pragma once
// For each application bundle, the space it takes together with the data it
// leaves in the user's library folders (caches, support data, logs,
// containers). macOS places: on Windows there is no "/Applications".
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json.h"

namespace quorvane::probes {

struct AppLocation {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string category;
};

struct AppFootprint {
  std::string name;
  std::uint64_t app_size = 0;
  std::uint64_t caches_size = 0;
  std::uint64_t support_size = 0;
  std::uint64_t logs_size = 0;
  std::uint64_t containers_size = 0;
  std::uint64_t other_size = 0;
  std::uint64_t total_size = 0;
  std::vector<AppLocation> locations;
};

void to_json(Json& j, const AppLocation& l);
void to_json(Json& j, const AppFootprint& f);

// Plain files under `path` down to depth 20, links below it not followed; a
// file's own length; 0 for nothing there.
std::uint64_t folder_size_deep(const std::filesystem::path& path);

// Every ".app" entry of `applications` whose total with its library data
// exceeds 100,000,000 bytes, largest first.
std::vector<AppFootprint> find_app_footprints(const std::filesystem::path& applications,
                                              const std::filesystem::path& home);

// "/Applications" and the home folder ("/Users/default" without one).
std::vector<AppFootprint> analyze_app_footprints();

}  // namespace quorvane::probes
