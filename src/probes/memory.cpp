/*
 * Gathers physical memory figures and the heaviest processes on Windows by running wmic and
 * tasklist and parsing their CSV text. get_memory_info collects the raw outputs, and the two parse
 * functions turn them into optional numbers and a list of heavy processes. make_memory_info
 * combines them into the record: free kilobytes become bytes, used is total minus free, a pressure
 * label is chosen, and the heavy list is sorted and cut to ten. A missing program or value leaves
 * a zero, "Unknown" or an empty list instead of failing.
 */
#include "probes/memory.h"

#include <algorithm>
#include <limits>

#include "platform/text.h"
#include "probes/reading.h"

namespace quorvane::probes {

using platform::split_commas;
using platform::split_lines;
using platform::trim;

namespace {

// A process must hold strictly more than this many kilobytes to be kept, so 50,000 K is dropped
// and 50,001 K is listed.
constexpr std::uint64_t kHeavyKilobytes = 50'000;
constexpr size_t kTopConsumers = 10;

// Removes every leading and trailing double quote, not just one pair, so a field such as ""x"
// becomes x; quotes in the middle stay.
std::string strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// Saturates at the largest uint64 instead of wrapping when kb is above max / 1024.
std::uint64_t times_1024(std::uint64_t kb) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return kb > kMax / 1024 ? kMax : kb * 1024;
}

}  // namespace

void to_json(Json& j, const ProcessMemory& p) {
  j = Json::object();
  j["name"] = p.name;
  j["memory_bytes"] = p.memory_bytes;
  j["pid"] = p.pid;
}

void to_json(Json& j, const MemoryInfo& m) {
  j = Json::object();
  j["total_bytes"] = m.total_bytes;
  j["used_bytes"] = m.used_bytes;
  j["free_bytes"] = m.free_bytes;
  j["pressure"] = m.pressure;
  j["top_consumers"] = json_list(m.top_consumers);
}

std::optional<std::uint64_t> parse_wmic_value(std::string_view wmic_output) {
  std::optional<std::uint64_t> value;
  for (const std::string& line : split_lines(wmic_output)) {
    const auto fields = split_commas(line);
    // The blank line and any line with fewer than two fields give no value.
    if (fields.size() < 2) continue;
    // A later qualifying line overwrites an earlier one, so the last wins; a zero is never taken
    // and never replaces a value already found.
    if (auto n = platform::parse_unsigned(trim(fields.back())); n && *n != 0) value = n;
  }
  return value;
}

std::vector<ProcessMemory> parse_heavy_processes(std::string_view tasklist_output) {
  std::vector<ProcessMemory> out;
  for (const std::string& line : split_lines(tasklist_output)) {
    const auto fields = split_commas(line);
    if (fields.size() < 5) continue;
    // The memory column ("123,456 K") is split by its own thousands comma:
    // everything from the fifth field on is the figure.
    std::string figure;
    // Example: the fields "123 and 456 K" from the fifth on are trimmed, unquoted and joined into
    // 123456 K.
    for (size_t i = 4; i < fields.size(); ++i) figure += strip_quotes(trim(fields[i]));
    // Only digits survive, so the " K" suffix drops out; a figure with no digits ends as 0 and
    // fails the threshold.
    std::string digits;
    for (char c : figure) {
      if (c >= '0' && c <= '9') digits.push_back(c);
    }
    const std::uint64_t kb = platform::parse_unsigned(digits).value_or(0);
    if (kb <= kHeavyKilobytes) continue;
    ProcessMemory p;
    p.name = strip_quotes(trim(fields[0]));
    // An unreadable PID is recorded as 0 rather than dropping the process.
    p.pid = platform::parse_unsigned32(strip_quotes(trim(fields[1]))).value_or(0);
    p.memory_bytes = times_1024(kb);
    out.push_back(std::move(p));
  }
  return out;
}

MemoryInfo make_memory_info(std::optional<std::uint64_t> total_bytes, std::optional<std::uint64_t> free_kb,
                            std::vector<ProcessMemory> heavy) {
  MemoryInfo m;
  m.total_bytes = total_bytes.value_or(0);
  // The free figure arrives in kilobytes, while the total is already in bytes.
  m.free_bytes = free_kb ? times_1024(*free_kb) : 0;
  m.pressure = "Unknown";
  // Without a free figure nothing is known about use: reading it as "nothing
  // free" would report a healthy computer as critically short of memory.
  if (m.total_bytes != 0 && free_kb) {
    // A free figure above the total gives used 0 instead of an unsigned wrap.
    m.used_bytes = m.free_bytes <= m.total_bytes ? m.total_bytes - m.free_bytes : 0;
    const double percent = static_cast<double>(m.used_bytes) / static_cast<double>(m.total_bytes) * 100.0;
    // Worked example: total 16,000,000,000 and used 14,000,000,000 gives 87.5 %, so "Warning". The
    // bounds are strict, so exactly 90 is still "Warning" and exactly 75 is "Normal".
    m.pressure = percent > 90 ? "Critical" : percent > 75 ? "Warning" : "Normal";
  }
  // The stable sort keeps tasklist order among equal sizes; the cut to ten comes after sorting, so
  // the ten largest remain.
  std::stable_sort(heavy.begin(), heavy.end(),
                   [](const ProcessMemory& a, const ProcessMemory& b) { return a.memory_bytes > b.memory_bytes; });
  if (heavy.size() > kTopConsumers) heavy.resize(kTopConsumers);
  m.top_consumers = std::move(heavy);
  return m;
}

// A wmic query that cannot be started leaves its optional empty, which make_memory_info treats as
// unknown.
MemoryInfo get_memory_info() {
  std::optional<std::uint64_t> total;
  if (auto out = program_output("wmic", {"ComputerSystem", "get", "TotalPhysicalMemory", "/format:csv"})) {
    total = parse_wmic_value(*out);
  }
  std::optional<std::uint64_t> free_kb;
  if (auto out = program_output("wmic", {"OS", "get", "FreePhysicalMemory", "/format:csv"})) {
    free_kb = parse_wmic_value(*out);
  }
  std::vector<ProcessMemory> heavy;
  if (auto out = program_output("tasklist", {"/FO", "CSV", "/NH"})) heavy = parse_heavy_processes(*out);
  return make_memory_info(total, free_kb, std::move(heavy));
}

}  // namespace quorvane::probes
