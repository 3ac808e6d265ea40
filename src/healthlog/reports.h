#pragma once
// The reports computed from the health log on each request: timeline, weekly
// digest, proactive alerts, predictive insights and what changed since
// yesterday. None of them writes to the log.
#include <cstdint>
#include <string>
#include <vector>

#include "healthlog/health_db.h"
#include "platform/json.h"
#include "platform/result.h"

namespace quorvane::healthlog {

inline constexpr double kBytesPerGb = 1'073'741'824.0;
inline constexpr double kBytesPerMb = 1'048'576.0;

// Timeline.
struct HourlyAverage {
  std::uint64_t hour_timestamp = 0;
  double avg_cpu = 0;
  double avg_memory = 0;
  std::uint64_t avg_disk_free = 0;
};

struct HealthTimeline {
  std::vector<HealthSnapshot> snapshots;
  std::vector<HourlyAverage> hourly_averages;
};

void to_json(Json& j, const HourlyAverage& h);
void to_json(Json& j, const HealthTimeline& t);

// One average per clock hour of `samples` (which are oldest first).
std::vector<HourlyAverage> hourly_averages(const std::vector<HealthSnapshot>& samples);
Result<HealthTimeline> get_health_timeline(std::uint64_t hours);

// Weekly digest.
struct WeeklyDigest {
  std::uint64_t period_start = 0;
  std::uint64_t period_end = 0;
  double avg_cpu_percent = 0;
  double peak_cpu_percent = 0;
  double avg_memory_percent = 0;
  double peak_memory_percent = 0;
  std::int64_t disk_space_change_bytes = 0;
  std::string most_common_state;
  std::string heaviest_app;
  std::uint32_t heaviest_app_appearances = 0;
  std::uint32_t total_snapshots = 0;
  std::vector<std::string> alerts;
  std::string plain_english;
};

void to_json(Json& j, const WeeklyDigest& d);

// The digest of `samples` (oldest first) for the given period.
WeeklyDigest build_weekly_digest(const std::vector<HealthSnapshot>& samples, std::uint64_t period_start,
                                 std::uint64_t period_end);
Result<WeeklyDigest> get_weekly_digest();

// Proactive alerts.
struct ProactiveAlert {
  std::string alert_type;
  std::string severity;
  std::string title;
  std::string message;
  std::string suggestion;
  std::uint64_t detected_at = 0;
};

void to_json(Json& j, const ProactiveAlert& a);

// The alerts for the samples of the last two hours (oldest first).
std::vector<ProactiveAlert> build_proactive_alerts(const std::vector<HealthSnapshot>& samples,
                                                   std::uint64_t detected_at);
std::vector<ProactiveAlert> get_proactive_alerts();

// Predictive insights.
struct PredictiveInsight {
  std::string insight_type;
  std::string icon;
  std::string title;
  std::string detail;
  std::uint8_t confidence = 0;
};

void to_json(Json& j, const PredictiveInsight& i);
std::vector<PredictiveInsight> get_predictive_insights();

// What changed since yesterday.
struct FileEntry {
  std::string path;
  std::string name;
  std::uint64_t size_bytes = 0;
};

struct WhatChanged {
  std::int64_t disk_free_change_bytes = 0;
  std::vector<FileEntry> new_large_files;
  std::vector<FileEntry> removed_files;
  std::vector<std::string> app_changes;
  std::string plain_english;
};

void to_json(Json& j, const FileEntry& f);
void to_json(Json& j, const WhatChanged& w);

// The report's sentences for a change and the kept large files.
std::string what_changed_text(std::int64_t change, const std::vector<FileEntry>& files);
WhatChanged what_changed_since_yesterday();

}  // namespace quorvane::healthlog
