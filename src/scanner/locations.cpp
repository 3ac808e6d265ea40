/*
 * Builds the fixed list of scan locations in table order. Each row's Windows-form path is resolved
 * by the platform layer as an absolute path, or joined to the home folder or to home's AppData.
 * Each location also gets the base its path patterns are read against: home when the folder lies
 * in home, otherwise the folder itself.
 */
#include "scanner/locations.h"

#include <string_view>

#include "platform/paths.h"
#include "scanner/categories.h"
#include "scanner/classify.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;

namespace {

// Chooses what a row's path is resolved against: nothing, the home folder, or home/AppData.
enum class Base { Absolute, Home, AppData };

struct Row {
  std::string_view category;
  std::string_view display_name;
  Base base;
  std::string_view path;  // Windows form: absolute, or relative to its base
};

// Scan order. The relative texts keep their inner backslashes: each one is a
// list of folder names, laid out by the platform layer.
constexpr Row kRows[] = {
    {category::kSystemData, "Temp Files", Base::Absolute, "C:\\Windows\\Temp"},
    {category::kSystemData, "Local Cache", Base::AppData, "Local\\Temp"},
    {category::kSystemData, "App Cache", Base::AppData, "Local\\Microsoft"},
    {category::kSystemData, "Windows Update Cache", Base::Absolute, "C:\\Windows\\SoftwareDistribution\\Download"},
    {category::kDeveloper, "Cargo Registry", Base::Home, ".cargo\\registry"},
    {category::kDeveloper, "npm Cache", Base::AppData, "Local\\npm-cache"},
    {category::kDeveloper, "nuget Cache", Base::AppData, "Local\\NuGet"},
    {category::kDeveloper, "Gradle Cache", Base::Home, ".gradle"},
    {category::kDeveloper, "Android SDK", Base::AppData, "Local\\Android"},
    {category::kDocker, "Docker Data", Base::AppData, "Local\\Docker"},
    {category::kDownloads, "Downloads", Base::Home, "Downloads"},
    {category::kDocuments, "Documents", Base::Home, "Documents"},
    {category::kDesktop, "Desktop", Base::Home, "Desktop"},
    {category::kVideos, "Videos", Base::Home, "Videos"},
    {category::kMusic, "Music", Base::Home, "Music"},
    {category::kApplications, "Programs", Base::Absolute, "C:\\Program Files"},
    {category::kApplications, "Programs x86", Base::Absolute, "C:\\Program Files (x86)"},
    {category::kTrash, "Recycle Bin", Base::Absolute, "C:\\$Recycle.Bin"},
};

}  // namespace

// The comparison is on path texts. An empty home text always falls back to `location`. For
// example, a Downloads folder under home yields home, while C:\Windows\Temp yields itself.
fs::path pattern_base_of(const fs::path& folder, const fs::path& home, const fs::path& location) {
  const std::string folder_text = platform::path_text(folder);
  const std::string home_text = platform::path_text(home);
  if (!home_text.empty() && (folder_text == home_text || text_below(folder_text, home_text))) return home;
  return location;
}

std::vector<ScanLocation> scan_locations(const std::filesystem::path& home) {
  // AppData rows are joined below home, so their pattern base is home whenever the joined path
  // reads as being below home's text.
  const std::filesystem::path app_data = home / "AppData";
  std::vector<ScanLocation> out;
  // There is exactly one location per row, so a single reservation covers the whole loop.
  out.reserve(std::size(kRows));
  for (const Row& row : kRows) {
    std::filesystem::path path;
    switch (row.base) {
      case Base::Absolute: path = platform::map_windows_absolute(row.path); break;
      case Base::Home: path = platform::join_windows_relative(home, row.path); break;
      case Base::AppData: path = platform::join_windows_relative(app_data, row.path); break;
    }
    // The location's own path is passed as the fallback, so a folder outside home reads its
    // patterns from its own root.
    fs::path base = pattern_base_of(path, home, path);
    out.push_back({std::string(row.category), std::string(row.display_name), std::move(path), std::move(base)});
  }
  return out;
}

}  // namespace quorvane::scanner
