#pragma once
// The library folders where an application leaves data, in the order they
// are read, with the category each place is reported under.
#include <string_view>

namespace quorvane::probes::footprints_table {

enum class Field { Caches, Support, Logs, Containers };

struct LibraryFolder {
  std::string_view relative;  // joined to the home folder as written
  Field field;
  std::string_view category;
};

inline constexpr std::string_view kBundleCategory = "App Bundle";

inline constexpr LibraryFolder kLibraryFolders[] = {
    {"Library/Caches", Field::Caches, "Cache"},
    {"Library/Application Support", Field::Support, "Application Support"},
    {"Library/Logs", Field::Logs, "Logs"},
    {"Library/Containers", Field::Containers, "Container"},
};

}  // namespace quorvane::probes::footprints_table
