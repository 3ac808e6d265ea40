/*
 * Turns the health samples of the last two hours into proactive alerts. get_proactive_alerts reads
 * every snapshot since now minus the window from the health database, closes it, and passes the
 * samples to build_proactive_alerts. That builder treats the last sample as the newest and the
 * first as the oldest, and runs three independent checks in a fixed order: memory, then storage,
 * then heavy application.
 */
#include <algorithm>
#include <map>

#include "healthlog/report_texts.h"
#include "healthlog/reports.h"
#include "platform/text.h"

namespace quorvane::healthlog {

using platform::fill;
using platform::format_fixed;

namespace {
// Two hours; every check looks only at samples from this window.
constexpr std::uint64_t kWindowSeconds = 7'200;
constexpr std::size_t kMinSamples = 3;
constexpr std::size_t kMemorySamples = 6;
constexpr std::size_t kStorageMinSamples = 6;
constexpr std::size_t kHeavySamples = 12;
}  // namespace

void to_json(Json& j, const ProactiveAlert& a) {
  j = Json::object();
  j["alert_type"] = a.alert_type;
  j["severity"] = a.severity;
  j["title"] = a.title;
  j["message"] = a.message;
  j["suggestion"] = a.suggestion;
  j["detected_at"] = a.detected_at;
}

std::vector<ProactiveAlert> build_proactive_alerts(const std::vector<HealthSnapshot>& samples,
                                                   std::uint64_t detected_at) {
  std::vector<ProactiveAlert> out;
  // Fewer than three samples give no alert of any kind, not even the heavy-application one.
  if (samples.size() < kMinSamples) return out;

  // Memory pressure: the newest six samples, added newest first.
  {
    const std::size_t take = std::min(samples.size(), kMemorySamples);
    double sum = 0;
    for (std::size_t i = 0; i < take; ++i) sum += samples[samples.size() - 1 - i].memory_percent;
    // take is at least three here, so the division never sees zero; the mean must exceed 85
    // strictly, so an exact 85 raises nothing.
    const double mean = sum / static_cast<double>(take);
    if (mean > 85) {
      out.push_back(ProactiveAlert{"memory_pressure", "warning", std::string(texts::kMemoryTitle),
                                   fill(texts::kMemoryMessage, {format_fixed(mean, 0)}),
                                   std::string(texts::kMemorySuggestion), detected_at});
    }
  }

  // Storage declining: the oldest sample of the window against the newest.
  if (samples.size() >= kStorageMinSamples) {
    const std::uint64_t oldest = samples.front().disk_free_bytes;
    const std::uint64_t newest = samples.back().disk_free_bytes;
    if (oldest > newest) {
      const double lost = static_cast<double>(oldest - newest) / kBytesPerGb;
      // Example: 10 GB free at the oldest sample and 6.5 GB at the newest loses 3.5, a warning;
      // more than 5 is urgent. A disk that gained space is skipped.
      if (lost > 2.0) {
        out.push_back(ProactiveAlert{"storage_declining", lost > 5.0 ? "urgent" : "warning",
                                     std::string(texts::kStorageTitle),
                                     fill(texts::kStorageMessage, {format_fixed(lost, 1)}),
                                     std::string(texts::kStorageSuggestion), detected_at});
      }
    }
  }

  // Heavy application: names above 50 % CPU in more than 7 of the newest 12.
  {
    const std::size_t take = std::min(samples.size(), kHeavySamples);
    std::map<std::string, std::size_t> counts;
    std::vector<std::string> order;  // first seen, newest first
    for (std::size_t i = 0; i < take; ++i) {
      const auto& s = samples[samples.size() - 1 - i];
      // A sample without a process name says nothing about any application.
      if (s.top_process_cpu > 50 && !s.top_process.empty()) {
        if (counts[s.top_process]++ == 0) order.push_back(s.top_process);
      }
    }
    for (const auto& name : order) {
      // More than 7 of at most 12 samples means at most one name can pass, so this adds no more
      // than one alert.
      if (counts[name] > 7) {
        out.push_back(ProactiveAlert{"heavy_app", "info", fill(texts::kHeavyAppTitle, {name}),
                                     fill(texts::kHeavyAppMessage, {name}), fill(texts::kHeavyAppSuggestion, {name}),
                                     detected_at});
      }
    }
  }
  return out;
}

std::vector<ProactiveAlert> get_proactive_alerts() {
  const std::uint64_t now = now_seconds();
  auto opened = open_health_db();
  if (!opened) return {};
  Db db = std::move(opened).value();
  // A failed open or read gives an empty list, the same answer as a quiet window.
  auto samples = snapshots_since(db, seconds_before(now, kWindowSeconds));
  db.close();
  if (!samples) return {};
  return build_proactive_alerts(samples.value(), now);
}

}  // namespace quorvane::healthlog
