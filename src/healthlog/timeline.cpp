/*
 * Builds the health timeline for a given number of past hours. get_health_timeline opens the
 * health database, reads the snapshots from the window start onward and closes it. hourly_averages
 * then groups those samples by clock hour and averages each group, and the to_json overloads turn
 * both parts into the reply.
 */
#include <map>

#include "healthlog/reports.h"

namespace quorvane::healthlog {

void to_json(Json& j, const HourlyAverage& h) {
  j = Json::object();
  j["hour_timestamp"] = h.hour_timestamp;
  j["avg_cpu"] = json_number(h.avg_cpu);
  j["avg_memory"] = json_number(h.avg_memory);
  j["avg_disk_free"] = h.avg_disk_free;
}

void to_json(Json& j, const HealthTimeline& t) {
  j = Json::object();
  j["snapshots"] = json_list(t.snapshots);
  j["hourly_averages"] = json_list(t.hourly_averages);
}

std::vector<HourlyAverage> hourly_averages(const std::vector<HealthSnapshot>& samples) {
  struct Sums {
    double cpu = 0;
    double memory = 0;
    // Wide enough that the free bytes of any number of samples add up exactly.
    unsigned __int128 disk_free = 0;
    std::uint64_t count = 0;
  };
  std::map<std::uint64_t, Sums> hours;
  for (const auto& s : samples) {
    // Rounds the timestamp down to the start of its hour, so a sample at 7265 s falls in bucket
    // 7200; the ordered map then yields the buckets oldest first.
    Sums& h = hours[s.timestamp - s.timestamp % 3600];
    h.cpu += s.cpu_percent;
    h.memory += s.memory_percent;
    h.disk_free += s.disk_free_bytes;
    ++h.count;
  }
  std::vector<HourlyAverage> out;
  out.reserve(hours.size());
  for (const auto& [hour, h] : hours) {
    // A bucket exists only once a sample has been added to it, so its count is at least one and no
    // division is by zero.
    const double n = static_cast<double>(h.count);
    out.push_back(HourlyAverage{hour, h.cpu / n, h.memory / n,
                                static_cast<std::uint64_t>(h.disk_free / h.count)});
  }
  return out;
}

Result<HealthTimeline> get_health_timeline(std::uint64_t hours) {
  auto opened = open_health_db();
  if (!opened) return Err{opened.error()};
  Db db = std::move(opened).value();
  const std::uint64_t now = now_seconds();
  // However far back the window reaches, it stops at the epoch.
  const std::uint64_t span = hours > now / 3600 ? now : hours * 3600;
  auto samples = snapshots_since(db, seconds_before(now, span));
  db.close();
  if (!samples) return Err{"Query error: " + samples.error()};
  HealthTimeline t;
  t.snapshots = std::move(samples).value();
  t.hourly_averages = hourly_averages(t.snapshots);
  return t;
}

}  // namespace quorvane::healthlog
