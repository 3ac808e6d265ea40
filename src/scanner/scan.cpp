#include "scanner/scan.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/folders.h"
#include "platform/text.h"
#include "scanner/health_score.h"
#include "scanner/location_scan.h"
#include "scanner/locations.h"

namespace quorvane::scanner {

namespace {

constexpr std::string_view kCheckingSystemState = "Checking system state...";
constexpr std::string_view kScanning = "Scanning {}... ({}/{})";
constexpr std::string_view kCalculating = "Calculating results...";
constexpr std::string_view kDone = "Done! Scanned in {}ms";

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The drive query keeps used = total - free; a free count above the total
// (a drive reporting oddly) gives 0 used rather than a wrapped count.
DriveTotals measured_drive() {
  DriveTotals totals = query_disk_space();
  totals.used_bytes = totals.total_bytes > totals.free_bytes ? totals.total_bytes - totals.free_bytes : 0;
  return totals;
}

void grade(ScanResult& result) {
  HealthGrade h = compute_health(result.total_bytes, result.free_bytes, result.safe_recovery_bytes, result.items);
  result.health_score = h.score;
  result.health_grade = std::move(h.grade);
  result.health_factors = std::move(h.factors);
}

}  // namespace

std::uint64_t whole_ms(std::chrono::nanoseconds span) {
  if (span.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

std::string scanning_message(const std::string& category, size_t index, size_t count) {
  return platform::fill(kScanning, {category, platform::format_uint(index), platform::format_uint(count)});
}

std::string done_message(std::uint64_t duration_ms) {
  return platform::fill(kDone, {platform::format_uint(duration_ms)});
}

ScanResult summarise_scan(const DriveTotals& totals, std::vector<ScanItem> joined) {
  ScanResult result;
  result.total_bytes = totals.total_bytes;
  result.used_bytes = totals.used_bytes;
  result.free_bytes = totals.free_bytes;
  for (const ScanItem& item : joined) {
    switch (item.safety) {
      case SafetyLevel::Safe: result.safe_recovery_bytes = add_saturating(result.safe_recovery_bytes, item.size_bytes); break;
      case SafetyLevel::Review: result.review_recovery_bytes = add_saturating(result.review_recovery_bytes, item.size_bytes); break;
      case SafetyLevel::Archive: result.archive_recovery_bytes = add_saturating(result.archive_recovery_bytes, item.size_bytes); break;
      case SafetyLevel::Protected: break;
    }
  }
  // Groups in the order their category first occurs, so that groups of equal
  // size keep one order from run to run.
  std::unordered_map<std::string, size_t> index;
  for (const ScanItem& item : joined) {
    auto [it, fresh] = index.try_emplace(item.category, result.categories.size());
    if (fresh) result.categories.push_back(CategoryGroup{item.category, 0, {}});
    CategoryGroup& group = result.categories[it->second];
    group.size_bytes = add_saturating(group.size_bytes, item.size_bytes);
    group.items.push_back(item);
  }
  auto larger = [](const auto& a, const auto& b) { return a.size_bytes > b.size_bytes; };
  std::stable_sort(result.categories.begin(), result.categories.end(), larger);
  std::stable_sort(joined.begin(), joined.end(), larger);
  result.items = std::move(joined);
  return result;
}

namespace {

Json release_into_json(std::vector<ScanItem>& items) {
  Json list = Json::array();
  for (ScanItem& item : items) {
    list.push_back(Json(item));
    item = ScanItem{};
  }
  std::vector<ScanItem>().swap(items);
  return list;
}

}  // namespace

Json scan_result_json(ScanResult&& result) {
  std::vector<CategoryGroup> groups = std::move(result.categories);
  std::vector<ScanItem> items = std::move(result.items);
  result.categories.clear();
  result.items.clear();
  // The record's own serialiser fixes the keys and their order.
  Json j = result;
  Json& json_groups = j["categories"];
  for (CategoryGroup& group : groups) {
    std::vector<ScanItem> group_items = std::move(group.items);
    group.items.clear();
    Json json_group = group;
    json_group["items"] = release_into_json(group_items);
    json_groups.push_back(std::move(json_group));
  }
  std::vector<CategoryGroup>().swap(groups);
  j["items"] = release_into_json(items);
  return j;
}

ScanResult scan_storage() {
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path home = platform::scan_home();
  const DriveTotals totals = measured_drive();
  const SystemState state = probe_system_state();
  const std::vector<ScanLocation> locations = scan_locations(home);

  // Each location fills its own slot; the slots are joined in table order.
  std::vector<std::vector<ScanItem>> per_location(locations.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, locations.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const ScanLocation& loc = locations[i];
      per_location[i] = scan_location(loc.path, loc.category, loc.display_name, state);
    }
  });
  std::vector<ScanItem> joined;
  for (auto& items : per_location) {
    for (auto& item : items) joined.push_back(std::move(item));
  }

  ScanResult result = summarise_scan(totals, std::move(joined));
  result.scan_duration_ms = whole_ms(std::chrono::steady_clock::now() - start);
  grade(result);
  return result;
}

ScanResult scan_storage_with_progress(const ProgressFn& progress) {
  auto tell = [&](std::string message) {
    if (progress) progress(message);
  };
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path home = platform::scan_home();
  const DriveTotals totals = measured_drive();
  tell(std::string(kCheckingSystemState));
  const SystemState state = probe_system_state();
  const std::vector<ScanLocation> locations = scan_locations(home);

  std::vector<ScanItem> joined;
  for (size_t i = 0; i < locations.size(); ++i) {
    const ScanLocation& loc = locations[i];
    tell(scanning_message(loc.category, i + 1, locations.size()));
    for (auto& item : scan_location(loc.path, loc.category, loc.display_name, state)) joined.push_back(std::move(item));
  }
  tell(std::string(kCalculating));

  ScanResult result = summarise_scan(totals, std::move(joined));
  result.scan_duration_ms = whole_ms(std::chrono::steady_clock::now() - start);
  tell(done_message(result.scan_duration_ms));
  grade(result);
  return result;
}

}  // namespace quorvane::scanner
