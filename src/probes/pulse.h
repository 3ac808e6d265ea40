#pragma once
// The live reading of the computer (CPU load, memory in use, time since boot,
// an activity level) and the short "why is it slow" diagnosis built on it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/time.h"

namespace quorvane::probes {

struct ProcessCpu {
  std::string name;
  double cpu_percent = 0;
  std::uint32_t pid = 0;
};

struct SystemPulse {
  double cpu_usage_percent = 0;
  std::optional<double> cpu_temperature_celsius;
  double memory_pressure_percent = 0;
  std::uint64_t disk_read_bytes_sec = 0;
  std::uint64_t disk_write_bytes_sec = 0;
  std::vector<ProcessCpu> top_cpu_processes;
  std::optional<std::uint32_t> fan_speed_rpm;
  std::uint64_t uptime_seconds = 0;
  std::string thermal_state;
  std::string overall_state;
  std::string plain_english;
  std::uint64_t timestamp = 0;
};

struct SlownessReport {
  bool is_slow = false;
  std::vector<std::string> reasons;
  std::vector<std::string> suggestions;
  std::string plain_english;
};

void to_json(Json& j, const ProcessCpu& p);
void to_json(Json& j, const SystemPulse& p);
void to_json(Json& j, const SlownessReport& r);

// The CSV answer of the CPU-load query: the first positive load of a line with
// at least two fields, else 0.
double parse_cpu_load(std::string_view wmic_output);

// The CSV answer of the free/total memory query (kilobytes): the share in use
// of the first line with a readable free and a positive total, else 0.
double parse_memory_percent(std::string_view wmic_output);

// The CSV answer of the boot-time query (a CIM date-time such as
// 20240115083012.500000+060, local time with its offset in minutes): the whole
// seconds from the first readable boot time to `now`, else 0.
std::uint64_t parse_uptime_seconds(std::string_view wmic_output, platform::TimePoint now);

// The activity level and the sentences for a CPU and memory percent.
std::string activity_level(double cpu, double memory);
std::string pulse_sentences(double cpu, double memory);

// The record for measured values, stamped with `now`.
SystemPulse make_pulse(double cpu, double memory, std::uint64_t uptime_seconds, platform::TimePoint now);

// The diagnosis of a CPU and memory percent.
SlownessReport diagnose(double cpu, double memory);

// Runs the three queries one after another; a query that cannot be started
// leaves its value at 0. Never fails.
SystemPulse get_system_pulse();
SlownessReport why_is_my_computer_slow();

}  // namespace quorvane::probes
