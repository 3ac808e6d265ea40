/*
 * Derives predictive insights from the health log: a storage warning when free space has been
 * falling, and a pattern notice when one process was repeatedly the top consumer above 50% CPU.
 * get_predictive_insights opens the log once and passes the same connection and the same "now" to
 * both checks. Each check returns nothing when data is missing or a threshold is not met, and a
 * failed open gives an empty list rather than an error.
 */
#include "healthlog/report_texts.h"
#include "healthlog/reports.h"
#include "platform/text.h"

namespace quorvane::healthlog {

using platform::fill;

namespace {

constexpr std::uint64_t kWeekSeconds = 604'800;
constexpr std::uint64_t kPatternSeconds = 172'800;
constexpr std::uint64_t kWeeksWorthWarning = 12;
constexpr std::uint64_t kWeeksUrgent = 4;
// Example: a count of 3 is skipped and 4 qualifies.
constexpr std::uint32_t kPatternMinCount = 3;  // a count must exceed this

// A failed prepare or bind, a missing row or an unusable value all collapse to 0, which the caller
// treats as no data.
std::uint64_t free_bytes_query(Db& db, const char* sql, std::optional<std::uint64_t> since) {
  auto st = db.prepare(sql);
  if (!st) return 0;
  if (since && !st.value().bind_u64(1, *since)) return 0;
  return single_u64(st.value()).value_or(0);
}

std::optional<PredictiveInsight> storage_prediction(Db& db, std::uint64_t now) {
  // Among samples of one second, the first and the last recorded.
  const std::uint64_t oldest = free_bytes_query(
      db,
      "SELECT disk_free_bytes FROM health_snapshots WHERE timestamp >= ?1 AND disk_free_bytes > 0 "
      "ORDER BY timestamp ASC, id ASC LIMIT 1",
      seconds_before(now, kWeekSeconds));
  // The newest positive reading in the whole log, with no lower time bound.
  const std::uint64_t newest = free_bytes_query(
      db,
      "SELECT disk_free_bytes FROM health_snapshots WHERE disk_free_bytes > 0 "
      "ORDER BY timestamp DESC, id DESC LIMIT 1",
      std::nullopt);
  // Missing data (either value 0) and free space that rose or held steady give no insight.
  if (newest == 0 || oldest <= newest) return std::nullopt;
  // The drop from the week's first sample to the newest counts as one week.
  const std::uint64_t drop = oldest - newest;
  // Integer division rounds down. Example: newest 60 and drop 10 give 6 weeks, below 12 so it is
  // reported, with confidence 65 because 6 is not under 4. A drop larger than newest gives 0
  // weeks.
  const std::uint64_t weeks = newest / drop;
  if (weeks >= kWeeksWorthWarning) return std::nullopt;
  return PredictiveInsight{"storage_prediction", std::string(texts::kStorageIcon),
                           fill(texts::kStoragePredictionTitle, {platform::format_uint(weeks)}),
                           fill(texts::kStoragePredictionDetail,
                                {platform::format_fixed(static_cast<double>(drop) / kBytesPerGb, 1)}),
                           static_cast<std::uint8_t>(weeks < kWeeksUrgent ? 85 : 65)};
}

std::optional<PredictiveInsight> app_pattern(Db& db, std::uint64_t now) {
  // Equal counts are ordered by name so that the same log gives the same answer.
  auto st = db.prepare(
      "SELECT top_process, COUNT(*) as cnt FROM health_snapshots WHERE timestamp >= ?1 AND top_process_cpu > 50 "
      "GROUP BY top_process ORDER BY cnt DESC, top_process ASC LIMIT 3");
  if (!st) return std::nullopt;
  // The pattern window reaches kPatternSeconds back from now, clamped at the epoch.
  if (!st.value().bind_u64(1, seconds_before(now, kPatternSeconds))) return std::nullopt;
  while (st.value().step() == Step::Row) {
    auto name = st.value().column_text(0);
    auto count = st.value().column_u32(1);
    if (!name || !count || *count <= kPatternMinCount) continue;
    // Only the busiest name is looked at.
    if (name->empty() || *name == "kernel_task") return std::nullopt;
    // Rows come in falling count, so once a row is skipped for a low count every later row would
    // be too; the first qualifying row returns at once.
    return PredictiveInsight{"pattern", std::string(texts::kPatternIcon), fill(texts::kPatternTitle, {*name}),
                             fill(texts::kPatternDetail, {*name}), 72};
  }
  return std::nullopt;
}

}  // namespace

void to_json(Json& j, const PredictiveInsight& i) {
  j = Json::object();
  j["insight_type"] = i.insight_type;
  j["icon"] = i.icon;
  j["title"] = i.title;
  j["detail"] = i.detail;
  j["confidence"] = i.confidence;
}

std::vector<PredictiveInsight> get_predictive_insights() {
  auto opened = open_health_db();
  // An unopenable log gives no insights rather than an error.
  if (!opened) return {};
  Db db = std::move(opened).value();
  const std::uint64_t now = now_seconds();
  std::vector<PredictiveInsight> out;
  if (auto s = storage_prediction(db, now)) out.push_back(std::move(*s));
  if (auto p = app_pattern(db, now)) out.push_back(std::move(*p));
  return out;
}

}  // namespace quorvane::healthlog
