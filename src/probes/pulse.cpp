/*
 * Takes a live reading of CPU load, memory use and uptime from three wmic queries and turns it
 * into a labelled record and a slowness diagnosis. get_system_pulse runs the queries, and the
 * parse functions pull one number from each CSV answer. make_pulse fills the record with an
 * activity level and sentences chosen from CPU and memory thresholds. why_is_my_computer_slow
 * takes a fresh pulse and passes its two percentages to diagnose. Temperature, fan speed, disk
 * rates and the top-process list are left at their defaults.
 */
#include "probes/pulse.h"

#include <chrono>

#include "platform/text.h"
#include "probes/pulse_texts.h"
#include "probes/reading.h"

namespace quorvane::probes {

namespace texts = pulse_texts;
using platform::split_commas;
using platform::split_lines;
using platform::trim;

void to_json(Json& j, const ProcessCpu& p) {
  j = Json::object();
  j["name"] = p.name;
  j["cpu_percent"] = json_number(p.cpu_percent);
  j["pid"] = p.pid;
}

void to_json(Json& j, const SystemPulse& p) {
  j = Json::object();
  j["cpu_usage_percent"] = json_number(p.cpu_usage_percent);
  j["cpu_temperature_celsius"] = json_optional(p.cpu_temperature_celsius);
  j["memory_pressure_percent"] = json_number(p.memory_pressure_percent);
  j["disk_read_bytes_sec"] = p.disk_read_bytes_sec;
  j["disk_write_bytes_sec"] = p.disk_write_bytes_sec;
  j["top_cpu_processes"] = json_list(p.top_cpu_processes);
  j["fan_speed_rpm"] = json_optional(p.fan_speed_rpm);
  j["uptime_seconds"] = p.uptime_seconds;
  j["thermal_state"] = p.thermal_state;
  j["overall_state"] = p.overall_state;
  j["plain_english"] = p.plain_english;
  j["timestamp"] = p.timestamp;
}

void to_json(Json& j, const SlownessReport& r) {
  j = Json::object();
  j["is_slow"] = r.is_slow;
  j["reasons"] = r.reasons;
  j["suggestions"] = r.suggestions;
  j["plain_english"] = r.plain_english;
}

double parse_cpu_load(std::string_view wmic_output) {
  for (const std::string& line : split_lines(wmic_output)) {
    const auto fields = split_commas(line);
    if (fields.size() < 2) continue;
    // The blank first line and the header give no number; a processor at 0
    // is passed over so that the first busy one is shown.
    if (auto load = parse_decimal(trim(fields.back())); load && *load > 0) return *load;
  }
  // An idle CPU that reads 0 and an answer with no readable number both end here, so the two look
  // the same.
  return 0;
}

double parse_memory_percent(std::string_view wmic_output) {
  for (const std::string& line : split_lines(wmic_output)) {
    const auto fields = split_commas(line);
    // The free figure is read from the second field and the total from the third, both in
    // kilobytes.
    if (fields.size() < 3) continue;
    // An unreadable free figure says nothing about memory; counting it as 0
    // free would report memory as completely full.
    const auto free = platform::parse_unsigned(trim(fields[1]));
    const auto total = platform::parse_unsigned(trim(fields[2]));
    if (!free || !total || *total == 0) continue;
    // Example: free 4,000,000 and total 16,000,000 gives used 12,000,000, which is 75 %.
    const std::uint64_t used = *free <= *total ? *total - *free : 0;
    return static_cast<double>(used) / static_cast<double>(*total) * 100.0;
  }
  return 0;
}

namespace {

// A CIM date-time: yyyymmddHHMMSS, then optionally ".ffffff" and the offset
// from UTC in minutes ("+060", "-300"; "***" when unknown, taken as 0).
std::optional<platform::TimePoint> parse_cim_datetime(std::string_view s) {
  // Fewer than 14 characters cannot hold the fixed date and time digits.
  if (s.size() < 14) return std::nullopt;
  // Reads len digits starting at pos; any non-digit rejects the whole string. At most four digits
  // are read, so v cannot overflow.
  auto number = [&](size_t pos, size_t len) -> std::optional<unsigned> {
    unsigned v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
  };
  const auto year = number(0, 4), month = number(4, 2), day = number(6, 2);
  const auto hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                        std::chrono::day(*day)};
  // ok() rejects impossible dates such as day 30 of February; a second of 60 is allowed for a leap
  // second.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  size_t pos = 14;
  // The fraction digits are skipped and dropped, so the result has whole seconds.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  }
  long offset_minutes = 0;
  // Whatever follows the time or fraction must start with a sign; any other character rejects the
  // whole string.
  if (pos < s.size()) {
    if (s[pos] != '+' && s[pos] != '-') return std::nullopt;
    const bool negative = s[pos] == '-';
    std::string_view digits = s.substr(pos + 1);
    // An empty offset, or one made only of asterisks, leaves the offset at 0.
    if (digits.find_first_not_of('*') != std::string_view::npos) {
      const auto minutes = platform::parse_unsigned(digits);
      // An offset above 24 hours is treated as unreadable.
      if (!minutes || *minutes > 24 * 60) return std::nullopt;
      offset_minutes = negative ? -static_cast<long>(*minutes) : static_cast<long>(*minutes);
    }
  }
  // The offset is subtracted to get UTC: 08:30:12 at +060 becomes 07:30:12.
  const std::chrono::sys_seconds local = std::chrono::sys_days(ymd) + std::chrono::hours(*hour) +
                                         std::chrono::minutes(*minute) + std::chrono::seconds(*second);
  // A year the clock cannot hold (2526) is no boot time.
  return platform::time_point_from(local - std::chrono::minutes(offset_minutes));
}

}  // namespace

std::uint64_t parse_uptime_seconds(std::string_view wmic_output, platform::TimePoint now) {
  for (const std::string& line : split_lines(wmic_output)) {
    const auto fields = split_commas(line);
    if (fields.size() < 2) continue;
    const auto boot = parse_cim_datetime(trim(fields.back()));
    if (!boot) continue;
    // A boot time at or after now, for example from a clock set back, gives 0 instead of a
    // negative uptime.
    if (*boot >= now) return 0;
    // The difference is floored to whole seconds, so 59.9 s counts as 59.
    return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(now - *boot).count());
  }
  return 0;
}

// Checks run in order: CPU 5 with memory 60 is "Light", and CPU 20 with memory 80 passes both
// memory checks and lands on "Working".
std::string activity_level(double cpu, double memory) {
  if (cpu < 10 && memory < 50) return std::string(texts::kIdle);
  if (cpu < 30 && memory < 70) return std::string(texts::kLight);
  if (cpu < 60) return std::string(texts::kWorking);
  if (cpu < 85) return std::string(texts::kHeavy);
  return std::string(texts::kMaxed);
}

std::string pulse_sentences(double cpu, double memory) {
  std::string_view cpu_sentence;
  // The level counts memory below 30 % CPU: a calm CPU must not read as
  // "running smoothly" or "resting" beside a "Working" badge.
  if (cpu < 30 && memory >= 70) cpu_sentence = texts::kCpuCalmMemoryBusy;
  else if (cpu < 10) cpu_sentence = texts::kCpuResting;
  else if (cpu < 30) cpu_sentence = texts::kCpuLight;
  else if (cpu < 60) cpu_sentence = texts::kCpuModerate;
  else if (cpu >= 85) cpu_sentence = texts::kCpuMaxed;
  // Memory sentences start only above 70 %, so exactly 70 adds none.
  std::string_view memory_sentence;
  if (memory > 85) memory_sentence = texts::kMemoryTight;
  else if (memory > 70) memory_sentence = texts::kMemoryElevated;
  std::string out(cpu_sentence);
  // A space is added only when both sentences are present, so one alone has no stray space.
  if (!out.empty() && !memory_sentence.empty()) out += ' ';
  out += memory_sentence;
  return out;
}

SystemPulse make_pulse(double cpu, double memory, std::uint64_t uptime_seconds, platform::TimePoint now) {
  SystemPulse p;
  p.cpu_usage_percent = cpu;
  p.memory_pressure_percent = memory;
  p.uptime_seconds = uptime_seconds;
  p.thermal_state = std::string(texts::kThermalUnknown);
  p.overall_state = activity_level(cpu, memory);
  p.plain_english = pulse_sentences(cpu, memory);
  const std::int64_t seconds = platform::unix_seconds(now);
  // A clock before 1970 is stamped 0 rather than wrapping the unsigned field.
  p.timestamp = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  return p;
}

SlownessReport diagnose(double cpu, double memory) {
  SlownessReport r;
  // The bounds are strict: CPU at exactly 70 or memory at exactly 80 is not a reason. The percent
  // is shown with no decimals.
  if (cpu > 70) {
    r.reasons.push_back(platform::fill(texts::kCpuReason, {platform::format_fixed(cpu, 0)}));
    r.suggestions.emplace_back(texts::kCpuSuggestion);
  }
  if (memory > 80) {
    r.reasons.push_back(platform::fill(texts::kMemoryReason, {platform::format_fixed(memory, 0)}));
    r.suggestions.emplace_back(texts::kMemorySuggestion);
  }
  if (r.reasons.empty()) {
    r.plain_english = std::string(texts::kNotSlow);
    return r;
  }
  // Parts are separated by ". " with nothing after the last one, leaving the final stop to the
  // paragraph text.
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += ". ";
      out += parts[i];
    }
    return out;
  };
  r.is_slow = true;
  // The paragraph takes the joined reasons first and then the joined suggestions.
  r.plain_english = platform::fill(texts::kSlowParagraph, {join(r.reasons), join(r.suggestions)});
  return r;
}

SystemPulse get_system_pulse() {
  double cpu = 0;
  if (auto out = program_output("wmic", {"cpu", "get", "loadpercentage", "/format:csv"})) cpu = parse_cpu_load(*out);
  double memory = 0;
  if (auto out = program_output("wmic", {"OS", "get", "FreePhysicalMemory,TotalVisibleMemorySize", "/format:csv"})) {
    memory = parse_memory_percent(*out);
  }
  // The boot answer is kept as text, because parsing it needs the time taken after all three
  // queries.
  std::optional<std::string> boot = program_output("wmic", {"os", "get", "LastBootUpTime", "/format:csv"});
  // The clock is read once the queries are done.
  const platform::TimePoint now = platform::now();
  const std::uint64_t uptime = boot ? parse_uptime_seconds(*boot, now) : 0;
  return make_pulse(cpu, memory, uptime, now);
}

SlownessReport why_is_my_computer_slow() {
  // Each call runs all three queries again; only the CPU and memory percentages of that pulse
  // reach the diagnosis.
  const SystemPulse pulse = get_system_pulse();
  return diagnose(pulse.cpu_usage_percent, pulse.memory_pressure_percent);
}

}  // namespace quorvane::probes
