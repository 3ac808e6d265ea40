#pragma once
// The storage health grade of a scan: free space, safely cleanable data and
// the number of items worth archiving.
#include <cstdint>
#include <string>
#include <vector>

#include "scanner/records.h"

namespace quorvane::scanner {

struct HealthGrade {
  std::uint8_t score = 100;          // 30 to 100
  std::string grade;                 // "A+", "A", "B", "C", "D", "F"
  std::vector<std::string> factors;  // free space, cleanable data, archive candidates
};

// `part` over `total`, times 100, truncated to a whole number (0 below zero,
// the u32 maximum above it).
std::uint32_t whole_percent(std::uint64_t part, std::uint64_t total);

HealthGrade compute_health(std::uint64_t total_bytes, std::uint64_t free_bytes, std::uint64_t safe_recovery_bytes,
                           const std::vector<ScanItem>& items);

}  // namespace quorvane::scanner
