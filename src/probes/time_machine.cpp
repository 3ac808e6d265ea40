/*
 * Reads local snapshots from tmutil's listing and dates each one. parse_snapshots takes the
 * listing text and a fixed `now`, so it can be fed any text. detect_time_machine supplies tmutil's
 * output and the current time. Each snapshot line yields a display date and an age in whole days.
 * Snapshots more than a day old are counted as cleanable, and the total size is a flat estimate
 * per snapshot.
 */
#include "probes/time_machine.h"

#include <chrono>
#include <charconv>
#include <limits>

#include "platform/text.h"
#include "probes/reading.h"

namespace quorvane::probes {

void to_json(Json& j, const TimeMachineSnapshot& s) {
  j = Json::object();
  j["date"] = s.date;
  j["age_days"] = s.age_days;
}

void to_json(Json& j, const TimeMachineInfo& t) {
  j = Json::object();
  j["snapshots"] = json_list(t.snapshots);
  j["estimated_size_bytes"] = t.estimated_size_bytes;
  j["snapshot_count"] = t.snapshot_count;
  j["cleanable_count"] = t.cleanable_count;
}

namespace {

// A flat estimate for one snapshot; the total is this value times the snapshot count.
constexpr std::uint64_t kBytesPerSnapshot = 2'000'000'000;

std::vector<std::string_view> split_at(std::string_view s, char sep, size_t max_parts) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Returns at most max_parts pieces, the last holding the rest: ("a-b-c-d-e", '-', 4) gives a, b,
  // c and "d-e".
  while (parts.size() + 1 < max_parts) {
    const size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) break;
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

// A signed 32-bit decimal with an optional sign.
std::optional<std::int32_t> parse_signed32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const auto magnitude = platform::parse_unsigned(s);
  // A negative magnitude may reach 2147483648 so that the int32 minimum fits. Negating in 64 bits
  // keeps that case from overflowing.
  if (!magnitude || *magnitude > (negative ? 2147483648ull : 2147483647ull)) return std::nullopt;
  const auto v = static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int32_t>(negative ? -v : v);
}

std::uint64_t age_in_days(std::string_view stamp, platform::TimePoint now) {
  const auto pieces = split_at(stamp, '-', 4);
  if (pieces.size() < 3) return 0;
  const auto year = parse_signed32(pieces[0]);
  const auto month = platform::parse_unsigned32(pieces[1]);
  const auto day = platform::parse_unsigned32(pieces[2]);
  // A month or day of 0 passes here and is refused by date.ok() below.
  if (!year || !month || !day || *month > 12 || *day > 31) return 0;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                         std::chrono::day(*day)};
  // Years beyond the calendar's range are no date either.
  if (!date.ok() || *year < -32767 || *year > 32767) return 0;
  const auto today = std::chrono::floor<std::chrono::days>(now);
  const auto days = (today - std::chrono::sys_days(date)).count();
  // A stamp dated today or later ages 0 days, as does any stamp that could not be read above.
  return days > 0 ? static_cast<std::uint64_t>(days) : 0;
}

}  // namespace

TimeMachineInfo parse_snapshots(std::string_view tmutil_output, platform::TimePoint now) {
  TimeMachineInfo info;
  for (const std::string& line : platform::split_lines(tmutil_output)) {
    if (!platform::contains(line, "TimeMachine")) continue;
    // The stamp is the fourth dot-separated field of the line.
    const auto parts = split_at(line, '.', std::numeric_limits<size_t>::max());
    if (parts.size() < 4) continue;
    const std::string_view stamp = parts[3];
    TimeMachineSnapshot s;
    s.date = std::string(stamp);
    for (char& c : s.date) {
      if (c == '-') c = '/';
    }
    // The first ten characters (code points, not bytes).
    size_t cut = 0;
    // Continuation bytes (10xxxxxx) are skipped, so a multi-byte character is never cut in half.
    for (int chars = 0; cut < s.date.size() && chars < 10; ++chars) {
      ++cut;
      while (cut < s.date.size() && (static_cast<unsigned char>(s.date[cut]) & 0xC0) == 0x80) ++cut;
    }
    s.date.resize(cut);
    // The age is read from the untouched stamp, because the parser needs its '-' separators.
    s.age_days = age_in_days(stamp, now);
    if (s.age_days > 1) ++info.cleanable_count;
    info.snapshots.push_back(std::move(s));
  }
  info.snapshot_count = static_cast<std::uint32_t>(info.snapshots.size());
  info.estimated_size_bytes = static_cast<std::uint64_t>(info.snapshots.size()) * kBytesPerSnapshot;
  return info;
}

TimeMachineInfo detect_time_machine() {
  auto out = program_output("tmutil", {"listlocalsnapshots", "/"});
  if (!out) return {};
  return parse_snapshots(*out, platform::now());
}

}  // namespace quorvane::probes
