#pragma once
// Physical memory (total, used, free), how tight it is, and the processes
// holding the most of it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace quorvane::probes {

struct ProcessMemory {
  std::string name;
  std::uint64_t memory_bytes = 0;
  std::uint32_t pid = 0;
};

struct MemoryInfo {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::string pressure;
  std::vector<ProcessMemory> top_consumers;
};

void to_json(Json& j, const ProcessMemory& p);
void to_json(Json& j, const MemoryInfo& m);

// The value of a one-property wmic CSV answer: the last non-zero number in the
// last field of a line with at least two fields; none when no line gives one.
std::optional<std::uint64_t> parse_wmic_value(std::string_view wmic_output);

// Every process of a `tasklist /FO CSV /NH` answer using more than 50,000 KB,
// in the order listed (not yet sorted or cut).
std::vector<ProcessMemory> parse_heavy_processes(std::string_view tasklist_output);

// The record from what the three programs gave (none: not started, or no
// value in the output). The free figure is in kilobytes.
MemoryInfo make_memory_info(std::optional<std::uint64_t> total_bytes, std::optional<std::uint64_t> free_kb,
                            std::vector<ProcessMemory> heavy);

// Runs the two wmic queries and tasklist, one after another. Never fails.
MemoryInfo get_memory_info();

}  // namespace quorvane::probes
