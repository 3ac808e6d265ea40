#include "scanner/large_files.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/reach.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/walk.h"
#include "scanner/location_scan.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxResults = 20;
constexpr int kWalkDepth = 5;

}  // namespace

void to_json(Json& j, const LargeFile& f) {
  j = Json::object();
  j["path"] = f.path;
  j["name"] = f.name;
  j["size_bytes"] = f.size_bytes;
  j["last_accessed_days"] = f.last_accessed_days;
  j["file_type"] = f.file_type;
}

std::string_view large_file_type(std::string_view name) {
  auto ext = file_extension(name);
  if (!ext) return "Other";
  std::string key = platform::to_lower(*ext);
  struct Row {
    std::string_view type;
    std::initializer_list<std::string_view> exts;
  };
  static const Row rows[] = {
      {"Video", {"mp4", "mov", "avi", "mkv"}},
      {"Archive/Installer", {"gz", "dmg", "iso", "zip", "tar"}},
      {"Audio", {"mp3", "wav", "m4a", "flac"}},
      {"Design", {"ai", "psd", "sketch"}},
      {"Virtual Machine", {"vdi", "vmdk", "qcow2"}},
  };
  for (const Row& row : rows) {
    for (std::string_view e : row.exts)
      if (e == key) return row.type;
  }
  return "Other";
}

std::uint64_t min_size_bytes(std::uint64_t min_size_mb) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (min_size_mb > std::numeric_limits<std::uint64_t>::max() / kMiB) return std::numeric_limits<std::uint64_t>::max();
  return min_size_mb * kMiB;
}

std::vector<LargeFile> find_large_files(std::uint64_t min_size_mb) {
  // Without a profile folder the names resolve against the working folder.
  const fs::path home = platform::home_folder().value_or(fs::path());
  const std::uint64_t threshold = min_size_bytes(min_size_mb);
  const platform::TimePoint now = platform::now();
  std::vector<LargeFile> found;
  platform::TreeWalkOptions options;
  options.max_depth = kWalkDepth;
  options.dir_metadata = false;
  // Each folder keeps to its own drive: what is mounted below it is not its.
  options.one_file_system = true;
  const char* const names[] = {"Desktop", "Documents", "Downloads", "Movies", "Music"};
  // A folder on a share that stopped answering would hang the first look at
  // it: all are looked at side by side first, a silent one left out.
  std::vector<std::string> roots;
  for (const char* folder : names) roots.push_back((home / folder).native());
  const std::vector<bool> answered = platform::places_answer(roots);
  for (size_t r = 0; r < roots.size(); ++r) {
    const fs::path root = roots[r];
    if (!answered[r]) continue;
    if (!platform::read_metadata(root, true)) continue;
    platform::walk_tree(root.native(), options, [&](const platform::TreeEntry& e) {
      if (!e.is_file_like() || e.on_other_mount()) return platform::Visit::Continue;
      std::uint64_t size = e.meta ? e.meta->size : 0;
      if (size < threshold) return platform::Visit::Continue;
      // Keeping only the best 20 (a later file of equal size never displaces
      // an earlier one) gives what a stable sort of every match, cut to 20,
      // gives, without holding every match of a large home folder.
      if (found.size() == kMaxResults && size <= found.back().size_bytes) return platform::Visit::Continue;
      LargeFile f;
      f.path = platform::sanitize_utf8(e.path());
      f.name = e.depth == 0 ? platform::file_name_text(root) : platform::sanitize_utf8(e.name);
      f.size_bytes = size;
      if (e.meta) f.last_accessed_days = platform::whole_days_since(e.meta->accessed, now).value_or(0);
      f.file_type = std::string(large_file_type(f.name));
      auto at = std::find_if(found.begin(), found.end(), [&](const LargeFile& g) { return g.size_bytes < size; });
      found.insert(at, std::move(f));
      if (found.size() > kMaxResults) found.pop_back();
      return platform::Visit::Continue;
    });
  }
  return found;
}

}  // namespace quorvane::scanner
