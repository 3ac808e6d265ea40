#pragma once
// The fixed table of places a storage scan looks at, in scan order.
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::scanner {

struct ScanLocation {
  std::string category;      // one of the texts of categories.h; the items' category
  std::string display_name;  // the items' subcategory
  std::filesystem::path path;
  // What the path patterns of its entries are read below: the home folder
  // for a location inside it, else the location itself.
  std::filesystem::path pattern_base;
};

// The pattern base of a folder: `home` when the folder is the home or lies
// below it, else `location` (or nothing, when that is empty).
std::filesystem::path pattern_base_of(const std::filesystem::path& folder, const std::filesystem::path& home,
                                      const std::filesystem::path& location);

// The eighteen rows for this home folder, in table order. Rows written as
// Windows-relative texts lie under the home folder or under home/"AppData";
// the absolute Windows rows lie under the drive root. Never fails; whether a
// folder exists is not looked at.
std::vector<ScanLocation> scan_locations(const std::filesystem::path& home);

}  // namespace quorvane::scanner
