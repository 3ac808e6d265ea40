/*
 * Turns a scan's records into JSON for the page, with one to_json overload per record type. A
 * result nests its category groups and its items, and a group nests its items, so serialising a
 * ScanResult descends through every overload here. The safety level is written as its name rather
 * than its number.
 */
#include "scanner/records.h"

namespace quorvane::scanner {

std::string_view safety_level_name(SafetyLevel level) {
  switch (level) {
    case SafetyLevel::Safe: return "Safe";
    case SafetyLevel::Review: return "Review";
    case SafetyLevel::Archive: return "Archive";
    case SafetyLevel::Protected: return "Protected";
  }
  // Reached only for a value outside the four enumerators, for example a byte cast to SafetyLevel;
  // such a value is shown as the cautious "Review" rather than left without a name.
  return "Review";
}

// The page gets the text, such as "Archive", and never the stored byte 2.
void to_json(Json& j, const SafetyLevel& level) { j = std::string(safety_level_name(level)); }

void to_json(Json& j, const ScanItem& item) {
  // Assigning a fresh object first means whatever j held before is replaced, not merged with these
  // keys.
  j = Json::object();
  j["path"] = item.path;
  j["name"] = item.name;
  j["size_bytes"] = item.size_bytes;
  j["category"] = item.category;
  j["subcategory"] = item.subcategory;
  j["safety"] = item.safety;
  j["safety_score"] = item.safety_score;
  j["last_accessed_days"] = json_optional(item.last_accessed_days);
  j["description"] = item.description;
  j["impact"] = item.impact;
  j["recovery_method"] = item.recovery_method;
  j["owner"] = item.owner;
  j["verdict"] = item.verdict;
  j["verdict_reason"] = item.verdict_reason;
  j["file_count"] = item.file_count;
  j["largest_files"] = json_list(item.largest_files);
  j["depends_on"] = json_list(item.depends_on);
  j["clean_command"] = item.clean_command;
  j["recommendation"] = item.recommendation;
  j["action_label"] = item.action_label;
  j["risk_level"] = item.risk_level;
  j["time_to_rebuild"] = item.time_to_rebuild;
  j["side_effects"] = item.side_effects;
  j["why_here"] = item.why_here;
  j["reasoning"] = json_list(item.reasoning);
  j["confidence"] = item.confidence;
  j["evidence"] = json_list(item.evidence);
  j["why_recommended"] = item.why_recommended;
  j["what_if_wrong"] = item.what_if_wrong;
}

void to_json(Json& j, const CategoryGroup& group) {
  j = Json::object();
  j["name"] = group.name;
  j["size_bytes"] = group.size_bytes;
  j["items"] = json_list(group.items);
}

void to_json(Json& j, const ScanResult& result) {
  j = Json::object();
  j["total_bytes"] = result.total_bytes;
  j["used_bytes"] = result.used_bytes;
  j["free_bytes"] = result.free_bytes;
  j["safe_recovery_bytes"] = result.safe_recovery_bytes;
  j["review_recovery_bytes"] = result.review_recovery_bytes;
  j["archive_recovery_bytes"] = result.archive_recovery_bytes;
  // Each item is written in full twice, once inside its category group and once in this flat list,
  // so the output grows with both.
  j["categories"] = json_list(result.categories);
  j["items"] = json_list(result.items);
  j["scan_duration_ms"] = result.scan_duration_ms;
  j["health_score"] = result.health_score;
  j["health_grade"] = result.health_grade;
  j["health_factors"] = json_list(result.health_factors);
}

}  // namespace quorvane::scanner
