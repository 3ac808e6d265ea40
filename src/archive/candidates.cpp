#include "archive/candidates.h"

#include <algorithm>
#include <chrono>

#include "archive/project_types.h"
#include "archive/source.h"
#include "platform/paths.h"
#include "platform/reach.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/walk.h"
#include "platform/files.h"

namespace quorvane::archive {

namespace fs = std::filesystem;
using platform::EntryType;
using platform::Visit;
using platform::WalkEntry;

namespace {

constexpr std::uint64_t kMinAgeSeconds = 7'776'000;       // 90 days
constexpr std::uint64_t kRecommendedSeconds = 15'638'400;  // 181 days
constexpr std::uint64_t kStrongSeconds = 31'622'400;       // 366 days
constexpr std::uint64_t kMinSizeBytes = 50'000'000;
constexpr int kSampleDepth = 3;
constexpr int kSampleFiles = 100;

bool marker_matches(std::string_view marker, const std::string& name) {
  if (marker.empty()) return false;
  if (marker.front() == '*') return platform::ends_with(name, marker.substr(1));
  return name == marker;
}

struct Listed {
  fs::path path;
  EntryType type;  // as listed
  bool mount_point;  // another file system begins there: never looked at
};

// The entries directly inside `folder`, in listing order.
std::vector<Listed> listing(const fs::path& folder) {
  std::vector<Listed> out;
  platform::WalkOptions opts;
  opts.max_depth = 1;
  // Mount points are known from the mount table, not by asking them: a
  // mount that stopped answering would hang the search.
  opts.one_file_system = true;
  platform::walk(folder, opts, [&](const WalkEntry& e) {
    if (e.depth == 1) out.push_back(Listed{e.path, e.type, e.on_other_mount});
    return Visit::Continue;
  });
  return out;
}

bool is_folder(const fs::path& p, EntryType listed) {
  if (listed == EntryType::Dir) return true;
  if (listed != EntryType::Symlink && listed != EntryType::Unknown) return false;
  auto followed = platform::read_metadata(p, true);
  return followed && followed->type == EntryType::Dir;
}

// The newest modification time among the first files of a shallow walk.
std::optional<platform::TimePoint> sampled_newest(const fs::path& folder) {
  std::optional<platform::TimePoint> newest;
  int counted = 0;
  platform::WalkOptions opts;
  opts.max_depth = kSampleDepth;
  // The project's own files tell its age; what is mounted in it is not its.
  opts.one_file_system = true;
  platform::walk(folder, opts, [&](const WalkEntry& e) {
    if (e.depth == 0 || !e.is_file_like() || e.on_other_mount) return Visit::Continue;
    if (counted >= kSampleFiles) return Visit::Stop;
    if (e.meta && (!newest || e.meta->modified > *newest)) newest = e.meta->modified;
    ++counted;
    return Visit::Continue;
  });
  return newest;
}

}  // namespace

void to_json(Json& j, const ArchiveCandidate& c) {
  j = Json::object();
  j["path"] = c.path;
  j["name"] = c.name;
  j["size_bytes"] = c.size_bytes;
  j["last_opened_days"] = c.last_opened_days;
  j["project_type"] = c.project_type;
  j["status"] = c.status;
}

std::optional<std::string> project_type_of(const std::vector<std::string>& names) {
  for (const ProjectType& type : kProjectTypes) {
    for (std::string_view marker : type.markers) {
      for (const std::string& name : names) {
        if (marker_matches(marker, name)) return std::string(type.name);
      }
    }
  }
  return std::nullopt;
}

std::string archive_status(std::uint64_t age_seconds) {
  if (age_seconds >= kStrongSeconds) return std::string(kStrongArchiveRecommendation);
  if (age_seconds >= kRecommendedSeconds) return std::string(kArchiveRecommended);
  return std::string(kConsiderArchiving);
}

std::vector<ArchiveCandidate> find_archive_candidates(const fs::path& home) {
  std::vector<ArchiveCandidate> found;
  // A root on a share that stopped answering would hang its listing: all
  // are looked at side by side first, a silent one left out.
  std::vector<std::string> roots;
  for (std::string_view root_name : kSearchRoots) roots.push_back((home / fs::path(std::string(root_name))).native());
  const std::vector<bool> answered = platform::places_answer(roots);
  for (size_t r = 0; r < roots.size(); ++r) {
    const fs::path root = roots[r];
    if (!answered[r]) continue;
    const std::vector<Listed> entries = listing(root);
    // A link may lead to a share that stopped answering: the links are
    // looked at side by side first, and one whose look does not come back
    // is left out (and said) instead of hanging the search.
    std::vector<std::string> linked;
    for (const Listed& e : entries)
      if (!e.mount_point && (e.type == EntryType::Symlink || e.type == EntryType::Unknown)) linked.push_back(e.path.native());
    const std::vector<bool> linked_answered = platform::places_answer(linked);
    size_t next_linked = 0;
    for (const auto& [folder, type, mount_point] : entries) {
      if (!mount_point && (type == EntryType::Symlink || type == EntryType::Unknown) &&
          !linked_answered[next_linked++])
        continue;
      // A project is a folder of the root's own file system.
      if (mount_point || !is_folder(folder, type)) continue;
      const std::string name = platform::file_name_text(folder);
      if (platform::starts_with(name, ".")) continue;
      // Only a project the archive can reach, as it reaches it, is offered.
      auto reached = reach_source(folder);
      if (!reached || !reached.value().is_dir()) continue;

      std::vector<std::string> names;
      for (const auto& entry : listing(folder)) names.push_back(platform::file_name_text(entry.path));
      auto project_type = project_type_of(names);
      if (!project_type) continue;

      auto newest = sampled_newest(folder);
      if (!newest) continue;
      const auto since = platform::whole_seconds_since(*newest, platform::now());
      if (!since) continue;  // newer than the clock
      const std::uint64_t age = *since;
      if (age < kMinAgeSeconds) continue;

      const std::uint64_t size = platform::dir_size(folder);
      if (size <= kMinSizeBytes) continue;
      found.push_back(ArchiveCandidate{platform::path_text(folder), name, size, age / 86400, *project_type,
                                       archive_status(age)});
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ArchiveCandidate& a, const ArchiveCandidate& b) { return a.size_bytes > b.size_bytes; });
  return found;
}

}  // namespace quorvane::archive
