/*
 * Turns a list of health samples into a WeeklyDigest: average and peak CPU and memory, the change
 * in free disk space, the most frequent overall state, the busiest app, threshold alerts and a
 * paragraph built from the report_texts templates. build_weekly_digest expects the samples oldest
 * first, because the disk change is the last sample's free bytes minus the first's.
 * get_weekly_digest fetches the past week's samples, closes the database and then builds. to_json
 * writes each field under a fixed key.
 */
#include <limits>
#include <map>

#include "healthlog/report_texts.h"
#include "healthlog/reports.h"
#include "platform/text.h"

namespace quorvane::healthlog {

using platform::fill;
using platform::format_fixed;

namespace {

constexpr std::uint64_t kWeekSeconds = 604'800;

// Per-key tally: how often a text was seen and the index of the sample where it first appeared,
// used to break ties.
struct Count {
  std::uint64_t count = 0;
  std::size_t first_seen = 0;
};

// The text seen most often; among equal counts the one seen first, so the
// answer does not change from call to call.
std::pair<std::string, std::uint64_t> most_frequent(const std::map<std::string, Count>& counts) {
  // The map iterates keys alphabetically, so ties are settled by first_seen rather than by loop
  // order. Example: "b" seen twice from index 0 and "a" seen twice from index 3 gives "b".
  const std::pair<const std::string, Count>* best = nullptr;
  for (const auto& entry : counts) {
    if (best == nullptr || entry.second.count > best->second.count ||
        (entry.second.count == best->second.count && entry.second.first_seen < best->second.first_seen)) {
      best = &entry;
    }
  }
  // Reached only for an empty map. The caller checks apps for emptiness first, and states holds at
  // least one key whenever samples is non-empty.
  if (best == nullptr) return {std::string(), 0};
  return {best->first, best->second.count};
}

void tally(std::map<std::string, Count>& counts, const std::string& key, std::size_t index) {
  // try_emplace leaves an existing entry untouched, so first_seen keeps the earliest index for a
  // key.
  auto [it, inserted] = counts.try_emplace(key, Count{0, index});
  ++it->second.count;
}

// Saturates instead of wrapping when a count exceeds the 32-bit field.
std::uint32_t clamp_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

}  // namespace

void to_json(Json& j, const WeeklyDigest& d) {
  j = Json::object();
  j["period_start"] = d.period_start;
  j["period_end"] = d.period_end;
  j["avg_cpu_percent"] = json_number(d.avg_cpu_percent);
  j["peak_cpu_percent"] = json_number(d.peak_cpu_percent);
  j["avg_memory_percent"] = json_number(d.avg_memory_percent);
  j["peak_memory_percent"] = json_number(d.peak_memory_percent);
  j["disk_space_change_bytes"] = d.disk_space_change_bytes;
  j["most_common_state"] = d.most_common_state;
  j["heaviest_app"] = d.heaviest_app;
  j["heaviest_app_appearances"] = d.heaviest_app_appearances;
  j["total_snapshots"] = d.total_snapshots;
  j["alerts"] = d.alerts;
  j["plain_english"] = d.plain_english;
}

WeeklyDigest build_weekly_digest(const std::vector<HealthSnapshot>& samples, std::uint64_t period_start,
                                 std::uint64_t period_end) {
  WeeklyDigest d;
  d.period_start = period_start;
  d.period_end = period_end;
  // With no samples, the numeric fields keep their initial values and no alerts are made.
  if (samples.empty()) {
    d.most_common_state = texts::kDigestStateUnknown;
    d.heaviest_app = texts::kNoApp;
    d.plain_english = texts::kDigestEmpty;
    return d;
  }

  // samples holds at least one element here, so the divisions below never divide by zero.
  const double n = static_cast<double>(samples.size());
  double cpu_sum = 0, memory_sum = 0;
  std::map<std::string, Count> states, apps;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& s = samples[i];
    cpu_sum += s.cpu_percent;
    memory_sum += s.memory_percent;
    if (s.cpu_percent > d.peak_cpu_percent) d.peak_cpu_percent = s.cpu_percent;
    if (s.memory_percent > d.peak_memory_percent) d.peak_memory_percent = s.memory_percent;
    tally(states, s.overall_state, i);
    // Samples whose top process is empty or "idle" are not counted toward the heaviest app, but
    // they still count in total_snapshots.
    if (!s.top_process.empty() && s.top_process != "idle") tally(apps, s.top_process, i);
  }
  d.avg_cpu_percent = cpu_sum / n;
  d.avg_memory_percent = memory_sum / n;
  // Both values are stored as non-negative 64-bit integers, so the difference fits.
  d.disk_space_change_bytes = static_cast<std::int64_t>(samples.back().disk_free_bytes) -
                              static_cast<std::int64_t>(samples.front().disk_free_bytes);
  // A negative disk_space_change_bytes means free space shrank over the week.
  d.most_common_state = most_frequent(states).first;
  if (apps.empty()) {
    d.heaviest_app = texts::kNoApp;
  } else {
    auto [app, count] = most_frequent(apps);
    d.heaviest_app = app;
    d.heaviest_app_appearances = clamp_u32(count);
  }
  d.total_snapshots = clamp_u32(samples.size());

  // lost negates change_gb so that a loss prints as a positive amount; the same string serves both
  // the alert and the disk sentence.
  const double change_gb = static_cast<double>(d.disk_space_change_bytes) / kBytesPerGb;
  const std::string lost = format_fixed(-change_gb, 1);
  // Alerts are gathered before the sentences so the heads-up line at the end can list them. The
  // busy-app alert names heaviest_app, which is kNoApp when no process was counted.
  if (d.disk_space_change_bytes < -5'368'709'120LL) d.alerts.push_back(fill(texts::kDigestAlertSpaceDecreased, {lost}));
  if (d.peak_cpu_percent > 95) d.alerts.emplace_back(texts::kDigestAlertCpuMax);
  if (d.peak_memory_percent > 90) d.alerts.emplace_back(texts::kDigestAlertMemoryCritical);
  if (d.avg_cpu_percent > 50) d.alerts.push_back(fill(texts::kDigestAlertBusyApp, {d.heaviest_app}));

  std::vector<std::string> sentences;
  sentences.push_back(fill(texts::kDigestState, {d.most_common_state}));
  const std::string avg_cpu = format_fixed(d.avg_cpu_percent, 0);
  // Example: an average of 35 gives the normal sentence, and exactly 50 gives the high sentence
  // but no busy-app alert, since that alert needs more than 50.
  if (d.avg_cpu_percent < 20) {
    sentences.emplace_back(texts::kDigestCpuLow);
  } else if (d.avg_cpu_percent < 50) {
    sentences.push_back(fill(texts::kDigestCpuNormal, {avg_cpu, d.heaviest_app}));
  } else {
    sentences.push_back(fill(texts::kDigestCpuHigh, {avg_cpu, d.heaviest_app,
                                                     platform::format_uint(d.heaviest_app_appearances),
                                                     platform::format_uint(d.total_snapshots)}));
  }
  // A peak above 90 takes precedence, so the elevated-average sentence appears only when the peak
  // stayed at 90 or below.
  if (d.peak_memory_percent > 90) {
    sentences.push_back(fill(texts::kDigestMemoryPeak, {format_fixed(d.peak_memory_percent, 0)}));
  } else if (d.avg_memory_percent > 70) {
    sentences.push_back(fill(texts::kDigestMemoryElevated, {format_fixed(d.avg_memory_percent, 0)}));
  }
  // A change between -1'073'741'824 and 1'073'741'824 bytes inclusive adds no disk sentence.
  if (d.disk_space_change_bytes < -1'073'741'824LL) {
    sentences.push_back(fill(texts::kDigestDiskLost, {lost}));
  } else if (d.disk_space_change_bytes > 1'073'741'824LL) {
    sentences.push_back(fill(texts::kDigestDiskGained, {format_fixed(change_gb, 1)}));
  }
  if (!d.alerts.empty()) {
    // The heads-up prefix starts with a newline, which puts the alert list on its own line; the
    // alerts are joined by ". ".
    std::string heads_up(texts::kDigestHeadsUp);
    for (std::size_t i = 0; i < d.alerts.size(); ++i) {
      if (i > 0) heads_up += ". ";
      heads_up += d.alerts[i];
    }
    sentences.push_back(std::move(heads_up));
  }
  // Sentences are joined by single spaces.
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    if (i > 0) d.plain_english += ' ';
    d.plain_english += sentences[i];
  }
  return d;
}

Result<WeeklyDigest> get_weekly_digest() {
  auto opened = open_health_db();
  if (!opened) return Err{opened.error()};
  Db db = std::move(opened).value();
  const std::uint64_t end = now_seconds();
  // seconds_before gives 0 instead of wrapping when the clock is less than a week past the epoch.
  const std::uint64_t start = seconds_before(end, kWeekSeconds);
  auto samples = snapshots_since(db, start);
  // The samples are held by value, so the connection can be closed before the digest is built.
  db.close();
  if (!samples) return Err{"Query error: " + samples.error()};
  return build_weekly_digest(samples.value(), start, end);
}

}  // namespace quorvane::healthlog
