#pragma once
// UTC time for every module. The clock can be set by tests so that reports on
// a history of samples see a fixed "now"; nothing uses a local time zone.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform {

using TimePoint = std::chrono::system_clock::time_point;

TimePoint now();
// Pins now() to a given moment (nullopt: the real clock again).
void set_test_now(std::optional<TimePoint> t);

std::int64_t unix_seconds(TimePoint t);
TimePoint from_unix_seconds(std::int64_t seconds);

// The moment `seconds` (plus a fraction) after the epoch, or none when it lies
// outside what a TimePoint holds (about the years 1678 to 2261): a tool's or a
// record's time stamp from beyond that range is no time at all.
std::optional<TimePoint> time_point_from(std::chrono::sys_seconds seconds,
                                         std::chrono::nanoseconds fraction = std::chrono::nanoseconds(0));

// The moment a file's time stamp names (seconds and nanoseconds since the
// epoch, as the file system keeps them), held to the ends of what a TimePoint
// holds: a file dated after about 2262 reads as the latest moment, so it stays
// in the future, and one dated before about 1677 as the earliest, so it stays
// old. Every file time becomes a time point through here; multiplying out the
// nanoseconds directly would wrap the one into the far past and the other
// into the future.
TimePoint file_time(std::int64_t seconds, std::int64_t nanoseconds);

// RFC 3339 in UTC with the offset "+00:00"; the fraction is left out when it
// is zero, else written with 3, 6 or 9 digits (the fewest that hold it).
std::string rfc3339(TimePoint t);
// Reads the form above back (any 0-9 fraction digits, "+00:00" or "Z").
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// strftime-style text in UTC, e.g. "%Y%m%d_%H%M%S".
std::string format_utc(TimePoint t, const char* format);

// Whole seconds (rounded down) and whole days from `then` to `now_point`;
// nullopt when `then` lies after it. Exact over the whole range of TimePoint,
// whose extremes lie further apart than a nanosecond count can hold.
std::optional<std::uint64_t> whole_seconds_since(TimePoint then, TimePoint now_point);
std::optional<std::uint64_t> whole_days_since(TimePoint then, TimePoint now_point);

}  // namespace quorvane::platform
