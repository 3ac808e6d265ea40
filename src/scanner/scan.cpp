#include "scanner/scan.h"

#include <algorithm>
#include <future>
#include <limits>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/folders.h"
#include "platform/reach.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "scanner/entry.h"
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

// The locations whose first look came back within the bound, all looked at
// side by side: one on a share that stopped answering is left out of the
// scan, as a location that cannot be listed is, and the reply names it
// among the places it left out.
std::vector<bool> answering(const std::vector<ScanLocation>& locations) {
  std::vector<std::string> paths;
  paths.reserve(locations.size());
  for (const ScanLocation& loc : locations) paths.push_back(loc.path.native());
  return platform::places_answer(paths);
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

namespace {

// What a scan gathered before it is summed up: the drive, every location's
// items joined in table order, and its start.
struct Gathered {
  std::chrono::steady_clock::time_point start;
  DriveTotals totals;
  std::vector<ScanItem> joined;
};

Gathered gather_parallel() {
  Gathered g;
  g.start = std::chrono::steady_clock::now();
  const std::filesystem::path home = platform::scan_home();
  // The drive's and the system's probes run programs and wait for them;
  // only the classification needs their answers, so they run beside the
  // first looks and the walks instead of before them. (Where no thread can
  // be started, the probes run at the first classification.)
  const std::shared_future<SystemState> state =
      std::async(std::launch::async | std::launch::deferred, [&g] {
        g.totals = measured_drive();
        return probe_system_state();
      }).share();
  const std::vector<ScanLocation> locations = scan_locations(home);
  const std::vector<bool> answered = answering(locations);

  // Each location fills its own slot; the slots are joined in table order.
  std::vector<std::vector<ScanItem>> per_location(locations.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, locations.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const ScanLocation& loc = locations[i];
      if (!answered[i]) continue;
      per_location[i] = scan_location(loc.path, loc.category, loc.display_name, state, loc.pattern_base);
    }
  });
  for (auto& items : per_location) {
    for (auto& item : items) g.joined.push_back(std::move(item));
  }
  // The drive's totals too, and a probe's failure, where nothing was classified.
  (void)state.get();
  return g;
}

Gathered gather_one_by_one(const std::function<void(std::string)>& tell) {
  Gathered g;
  g.start = std::chrono::steady_clock::now();
  const std::filesystem::path home = platform::scan_home();
  g.totals = measured_drive();
  tell(std::string(kCheckingSystemState));
  const SystemState state = probe_system_state();
  const std::vector<ScanLocation> locations = scan_locations(home);
  const std::vector<bool> answered = answering(locations);
  for (size_t i = 0; i < locations.size(); ++i) {
    const ScanLocation& loc = locations[i];
    tell(scanning_message(loc.category, i + 1, locations.size()));
    if (!answered[i]) continue;
    for (auto& item : scan_location(loc.path, loc.category, loc.display_name, state, loc.pattern_base)) g.joined.push_back(std::move(item));
  }
  tell(std::string(kCalculating));
  return g;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return whole_ms(std::chrono::steady_clock::now() - start);
}

std::string json_text(const Json& j) { return dump_compact(j); }

}  // namespace

ScanResult scan_storage() {
  Gathered g = gather_parallel();
  ScanResult result = summarise_scan(g.totals, std::move(g.joined));
  result.scan_duration_ms = elapsed_ms(g.start);
  grade(result);
  return result;
}

ScanResult scan_storage_with_progress(const ProgressFn& progress) {
  auto tell = [&](std::string message) {
    if (progress) progress(message);
  };
  Gathered g = gather_one_by_one(tell);
  ScanResult result = summarise_scan(g.totals, std::move(g.joined));
  result.scan_duration_ms = elapsed_ms(g.start);
  tell(done_message(result.scan_duration_ms));
  grade(result);
  return result;
}

std::string scan_result_text(const DriveTotals& totals, std::vector<ScanItem> joined,
                             const std::function<std::uint64_t()>& duration_ms) {
  // The same sums, groups and orders as summarise_scan, kept as positions
  // into the one list of items instead of copies.
  std::uint64_t sums[3] = {0, 0, 0};
  for (const ScanItem& item : joined) {
    if (item.safety != SafetyLevel::Protected) {
      auto& sum = sums[static_cast<size_t>(item.safety)];
      sum = add_saturating(sum, item.size_bytes);
    }
  }
  struct Group {
    std::string name;
    std::uint64_t size_bytes = 0;
    std::vector<size_t> members;  // positions in `joined`, in scan order
  };
  std::vector<Group> groups;
  {
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < joined.size(); ++i) {
      auto [it, fresh] = index.try_emplace(joined[i].category, groups.size());
      if (fresh) groups.push_back(Group{joined[i].category, 0, {}});
      Group& group = groups[it->second];
      group.size_bytes = add_saturating(group.size_bytes, joined[i].size_bytes);
      group.members.push_back(i);
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.size_bytes > b.size_bytes; });
  std::vector<size_t> order(joined.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return joined[a].size_bytes > joined[b].size_bytes; });
  std::vector<ScanItem> sorted;
  sorted.reserve(joined.size());
  for (size_t i : order) sorted.push_back(std::move(joined[i]));
  std::vector<ScanItem>().swap(joined);
  const std::uint64_t duration = duration_ms();
  HealthGrade health = compute_health(totals.total_bytes, totals.free_bytes, sums[0], sorted);

  // Each item once, on the pool, into its own text; the item goes as soon
  // as its text is made.
  std::vector<std::string> texts(sorted.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, sorted.size(), 16), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t k = r.begin(); k != r.end(); ++k) {
      texts[k] = json_text(Json(sorted[k]));
      sorted[k] = ScanItem{};
    }
  });
  std::vector<ScanItem>().swap(sorted);
  std::vector<size_t> text_of(order.size());  // position in `joined` -> its text
  for (size_t k = 0; k < order.size(); ++k) text_of[order[k]] = k;

  size_t length = 512;
  for (const std::string& t : texts) length += 2 * (t.size() + 1);
  for (const Group& g : groups) length += g.name.size() + 64;
  std::string out;
  out.reserve(length);
  auto field = [&](std::string_view key, const std::string& value_text, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += value_text;
  };
  auto number = [](std::uint64_t v) { return std::to_string(v); };
  out += '{';
  field("total_bytes", number(totals.total_bytes), true);
  field("used_bytes", number(totals.used_bytes));
  field("free_bytes", number(totals.free_bytes));
  field("safe_recovery_bytes", number(sums[0]));
  field("review_recovery_bytes", number(sums[1]));
  field("archive_recovery_bytes", number(sums[2]));
  out += ",\"categories\":[";
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g != 0) out += ',';
    out += "{\"name\":";
    out += json_text(Json(groups[g].name));
    out += ",\"size_bytes\":";
    out += number(groups[g].size_bytes);
    out += ",\"items\":[";
    for (size_t m = 0; m < groups[g].members.size(); ++m) {
      if (m != 0) out += ',';
      out += texts[text_of[groups[g].members[m]]];
    }
    out += "]}";
  }
  out += "],\"items\":[";
  for (size_t k = 0; k < texts.size(); ++k) {
    if (k != 0) out += ',';
    out += texts[k];
    std::string().swap(texts[k]);  // its category has it already
  }
  out += ']';
  field("scan_duration_ms", number(duration));
  field("health_score", number(health.score));
  field("health_grade", json_text(Json(health.grade)));
  field("health_factors", json_text(json_list(health.factors)));
  out += '}';
  return out;
}

Result<std::string> scan_storage_text() {
  const platform::HandleShortageWatch shortage;
  Gathered g = gather_parallel();
  // A size short of what the folder holds is never answered as a result.
  if (shortage.happened()) return Err{std::string(kScanShortOfHandles)};
  return scan_result_text(g.totals, std::move(g.joined), [&] { return elapsed_ms(g.start); });
}

Result<std::string> scan_storage_with_progress_text(const ProgressFn& progress) {
  auto tell = [&](std::string message) {
    if (progress) progress(message);
  };
  const platform::HandleShortageWatch shortage;
  Gathered g = gather_one_by_one(tell);
  if (shortage.happened()) return Err{std::string(kScanShortOfHandles)};
  return scan_result_text(g.totals, std::move(g.joined), [&] {
    const std::uint64_t ms = elapsed_ms(g.start);
    tell(done_message(ms));
    return ms;
  });
}

}  // namespace quorvane::scanner
