/*
 * Keeps the program's clock and its UTC time conversions. now reads the system clock unless
 * set_test_now has pinned a moment in a shared atomic. The other functions convert TimePoint to
 * and from Unix seconds, file times and RFC 3339 text, or measure elapsed whole seconds and days.
 * Overflowing arithmetic is caught with the compiler's overflow builtins, so an out-of-range value
 * yields nullopt or a clamped limit instead of wrapping.
 */
#include "platform/time.h"

#include <atomic>
#include <charconv>
#include <ctime>
#include <type_traits>
#include <utility>

namespace quorvane::platform {

namespace {
// Nanoseconds since the epoch of the pinned moment; INT64_MIN when unpinned.
std::atomic<std::int64_t> g_test_now{INT64_MIN};

void two(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}
}  // namespace

TimePoint now() {
  // Relaxed ordering is enough because only the single pinned value is read, and no other data is
  // published with it.
  std::int64_t pinned = g_test_now.load(std::memory_order_relaxed);
  if (pinned != INT64_MIN) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(pinned)));
  }
  return std::chrono::system_clock::now();
}

void set_test_now(std::optional<TimePoint> t) {
  // An empty optional stores the INT64_MIN marker, which unpins the clock.
  g_test_now.store(t ? std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count()
                     : INT64_MIN);
}

std::int64_t unix_seconds(TimePoint t) {
  // floor rounds toward the past, so half a second before the epoch gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

TimePoint from_unix_seconds(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

std::optional<TimePoint> time_point_from(std::chrono::sys_seconds seconds, std::chrono::nanoseconds fraction) {
  static_assert(std::is_same_v<TimePoint::duration, std::chrono::nanoseconds>);
  std::int64_t ns = 0;
  // The seconds are scaled to nanoseconds and the fraction is added. If either step overflows
  // int64 (beyond roughly 292 years on either side of the epoch), the result is nullopt.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(seconds.time_since_epoch().count()), std::int64_t{1'000'000'000},
                             &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(fraction.count()), &ns)) {
    return std::nullopt;
  }
  return TimePoint(std::chrono::nanoseconds(ns));
}

TimePoint file_time(std::int64_t seconds, std::int64_t nanoseconds) {
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(ns, nanoseconds, &ns)) {
    // Overflow saturates toward the side the seconds point to instead of failing.
    return seconds < 0 ? TimePoint::min() : TimePoint::max();
  }
  return TimePoint(std::chrono::nanoseconds(ns));
}

std::string rfc3339(TimePoint t) {
  auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns_total / 1'000'000'000;
  std::int64_t frac = ns_total % 1'000'000'000;
  // C++ division truncates toward zero, and this step turns it into floor division, so -1 ns
  // becomes second -1 with 999999999 ns.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(secs)));
  std::chrono::year_month_day ymd(day);
  std::int64_t sod = secs - std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
  std::string out;
  out.reserve(35);
  int year = static_cast<int>(ymd.year());
  char ybuf[16];
  auto [p, ec] = std::to_chars(ybuf, ybuf + sizeof ybuf, year);
  std::string y(ybuf, p);
  while (y.size() < 4) y.insert(y.begin(), '0');
  out += y;
  out.push_back('-');
  two(out, static_cast<int>(static_cast<unsigned>(ymd.month())));
  out.push_back('-');
  two(out, static_cast<int>(static_cast<unsigned>(ymd.day())));
  out.push_back('T');
  two(out, static_cast<int>(sod / 3600));
  out.push_back(':');
  two(out, static_cast<int>(sod / 60 % 60));
  out.push_back(':');
  two(out, static_cast<int>(sod % 60));
  if (frac != 0) {
    char fbuf[10];
    std::int64_t f = frac;
    for (int i = 8; i >= 0; --i) {
      fbuf[i] = static_cast<char>('0' + f % 10);
      f /= 10;
    }
    // Trailing zeros are trimmed in groups of three: 500000000 ns prints ".500", 123456000 prints
    // ".123456", and 1500 prints ".000001500".
    int digits = frac % 1'000'000 == 0 ? 3 : (frac % 1'000 == 0 ? 6 : 9);
    out.push_back('.');
    out.append(fbuf, static_cast<size_t>(digits));
  }
  out += "+00:00";
  return out;
}

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
  // Digits only: from_chars alone would also take a sign ("-1" as an hour).
  auto num = [&](size_t pos, size_t len, int& v) {
    if (pos + len > s.size()) return false;
    v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  // The shortest accepted form, YYYY-MM-DDThh:mm:ssZ, is 20 characters long, so these index checks
  // stay in range.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  if (!num(0, 4, Y) || !num(5, 2, M) || !num(8, 2, D) || !num(11, 2, h) || !num(14, 2, m) || !num(17, 2, sec))
    return std::nullopt;
  size_t pos = 19;
  std::int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, which truncates the value to whole
      // nanoseconds.
      if (digits < 9) {
        frac_ns = frac_ns * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales the digits read so far to nanoseconds, so ".5" gives 500000000.
    for (int i = digits; i < 9; ++i) frac_ns *= 10;
  }
  std::string_view rest = s.substr(pos);
  if (rest != "Z" && rest != "+00:00" && rest != "z") return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(Y), std::chrono::month(static_cast<unsigned>(M)),
                                  std::chrono::day(static_cast<unsigned>(D))};
  // ymd.ok() rejects days such as the 31st of a 30-day month. A leap second of 60 is accepted and
  // lands on the first second of the next minute.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 60) return std::nullopt;
  const std::chrono::sys_seconds tp =
      std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(sec);
  return time_point_from(tp, std::chrono::nanoseconds(frac_ns));
}

std::string format_utc(TimePoint t, const char* format) {
  std::time_t secs = static_cast<std::time_t>(unix_seconds(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[256];
  // strftime returns 0 when the result does not fit in 256 bytes, which gives an empty string.
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::optional<std::uint64_t> whole_seconds_since(TimePoint then, TimePoint now_point) {
  if (then > now_point) return std::nullopt;
  // Apart into seconds and fractions first: the difference of the two
  // nanosecond counts may not fit in one.
  auto split = [](TimePoint t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t frac = ns % 1'000'000'000;
    if (frac < 0) {
      frac += 1'000'000'000;
      secs -= 1;
    }
    return std::pair{secs, frac};
  };
  const auto [then_secs, then_frac] = split(then);
  const auto [now_secs, now_frac] = split(now_point);
  std::int64_t secs = now_secs - then_secs;
  // Borrows from the seconds when the fraction goes backwards, so going from x.9 s to (x+1).1 s
  // counts as 0 whole seconds.
  if (now_frac < then_frac) secs -= 1;
  return static_cast<std::uint64_t>(secs);
}

std::optional<std::uint64_t> whole_days_since(TimePoint then, TimePoint now_point) {
  auto secs = whole_seconds_since(then, now_point);
  if (!secs) return std::nullopt;
  // Days are counted as 86400-second spans from then, not as calendar days.
  return *secs / 86400;
}

}  // namespace quorvane::platform
