#pragma once
// The records a storage scan hands to the page. Keys are written in
// declaration order, every key always present; the page reads them by name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace quorvane::scanner {

// How safe an item is to remove. Order matters: it is the order of the
// levels everywhere (memory, JSON names, sums).
enum class SafetyLevel : std::uint8_t { Safe, Review, Archive, Protected };

// "Safe", "Review", "Archive", "Protected".
std::string_view safety_level_name(SafetyLevel level);
void to_json(Json& j, const SafetyLevel& level);

// One classified storage item (29 keys, from `path` to `what_if_wrong`).
struct ScanItem {
  std::string path;
  std::string name;
  std::uint64_t size_bytes = 0;
  std::string category;
  std::string subcategory;
  SafetyLevel safety = SafetyLevel::Review;
  std::uint8_t safety_score = 0;
  std::optional<std::uint64_t> last_accessed_days;
  std::string description;
  std::string impact;
  std::string recovery_method;
  std::string owner;
  std::string verdict;
  std::string verdict_reason;
  std::uint64_t file_count = 0;
  std::vector<std::string> largest_files;
  std::vector<std::string> depends_on;
  std::string clean_command;
  std::string recommendation;
  std::string action_label;
  std::string risk_level;
  std::string time_to_rebuild;
  std::string side_effects;
  std::string why_here;
  std::vector<std::string> reasoning;
  std::uint8_t confidence = 0;
  std::vector<std::string> evidence;
  std::string why_recommended;
  std::string what_if_wrong;
};
void to_json(Json& j, const ScanItem& item);

// One category of a scan result: every item whose `category` is `name`.
struct CategoryGroup {
  std::string name;
  std::uint64_t size_bytes = 0;
  std::vector<ScanItem> items;
};
void to_json(Json& j, const CategoryGroup& group);

// The answer of a storage scan.
struct ScanResult {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t safe_recovery_bytes = 0;
  std::uint64_t review_recovery_bytes = 0;
  std::uint64_t archive_recovery_bytes = 0;
  std::vector<CategoryGroup> categories;
  std::vector<ScanItem> items;
  std::uint64_t scan_duration_ms = 0;
  std::uint8_t health_score = 0;
  std::string health_grade;
  std::vector<std::string> health_factors;
};
void to_json(Json& j, const ScanResult& result);

// What the entry analysis learnt about one folder it walked. Internal, never
// serialised; absent for files and for drill-down children.
struct DirFacts {
  std::optional<std::uint64_t> days_since_newest_change;  // 0 when the newest lies in the future
  std::optional<std::uint64_t> days_since_newest_use;     // newest access or change of a file inside
  std::vector<std::pair<std::string, std::uint64_t>> largest_files;  // at most 5, largest first
  std::uint64_t total_size = 0;
  std::uint64_t file_count = 0;
  bool has_git = false;    // ".git" (file or folder) directly inside
  // Some repository of the folder (the folder's own, or one the walk met
  // below it) may hold uncommitted work: git showed changes, or gave no whole
  // answer (not installed or not startable, refused, failed, cut off, part of
  // the tree unreadable, more repositories than are asked).
  bool git_dirty = false;
  // git_dirty holds only because an answer did not come: no repository
  // showed changes.
  bool git_unanswered = false;
  // Every repository was checked clean and git shows all of its commits on
  // a remote (each local branch on an upstream, nothing ahead, no stash).
  bool git_on_remote = false;
  // git was asked about a repository of the folder: its own or one below it.
  bool git_repository = false;
  // The folder holds a repository git cannot ask (Mercurial, Jujutsu,
  // Fossil): git_dirty and git_unanswered hold too.
  bool git_other_vcs = false;
  // The walk did not reach the bottom of the folder (past its depth bound,
  // or a folder it could not read): what lies there is unknown.
  bool walk_unreached = false;
  // GitAnswer::unchecked and GitAnswer::repositories_met.
  std::size_t git_unchecked = 0;
  std::size_t git_repositories_met = 0;
  // A file inside is a credential file (is_credential_file).
  bool holds_credentials = false;
  // A file inside lies in no repository (no folder listing ".git" holds it).
  bool loose_files = false;
  // The folder's walk was given up on a share that stopped answering: it is
  // left out of the answer.
  bool left_out = false;
};

}  // namespace quorvane::scanner
