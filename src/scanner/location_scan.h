#pragma once
// One scan location: its folders and files of at least 1 MiB are analysed one
// by one (in parallel), its smaller files are summed per extension and shown
// as one item per kind once a group reaches 5 MiB.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/entry.h"
#include "scanner/records.h"
#include "scanner/system_state.h"

namespace quorvane::scanner {

// A small-file group reaches the result from this total on.
inline constexpr std::uint64_t kMinGroupBytes = 5 * 1024 * 1024;

// The text after the last dot of a file name; none when the name has no dot
// or its only dot is its first character (".profile"). "name." has "".
std::optional<std::string_view> file_extension(std::string_view name);

// The key of a small file's group: its extension lower-cased, "other" without one.
std::string group_key(std::string_view name);

// The kind of a group from its key ("Screenshots & Images", ..., "Other Files").
std::string_view group_kind(std::string_view key);

// The small files of one extension key. Only the first five (in listing
// order) are kept by name: they are all the item shows.
struct SmallFileGroup {
  std::string key;
  std::vector<std::pair<std::string, std::uint64_t>> first_files;  // name, size
  std::uint64_t count = 0;
  std::uint64_t total = 0;

  void add(std::string name, std::uint64_t size);
};

// The item of a group of at least 5 MiB (none below that).
std::optional<ScanItem> group_item(const SmallFileGroup& group, const std::string& location_path_text,
                                   std::string_view category, std::string_view display_name);

// The location's items: analysed entries in listing order, then the group
// items in the order their extensions first appear in the listing. A folder
// that is missing or cannot be listed yields nothing. The path patterns read
// each entry's path below `pattern_base` (none: the whole path).
std::vector<ScanItem> scan_location(const std::filesystem::path& path, std::string_view category,
                                    std::string_view display_name, const StateAnswer& state,
                                    const std::filesystem::path& pattern_base = {});

}  // namespace quorvane::scanner
