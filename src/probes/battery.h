#pragma once
// Battery health from the battery class of wmic: remaining capacity against
// the design capacity, charge, charging state and a plain recommendation.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace quorvane::probes {

struct BatteryInfo {
  std::uint32_t cycle_count = 0;
  std::uint32_t max_capacity_percent = 100;
  std::string condition;
  bool is_charging = false;
  std::uint32_t current_charge_percent = 0;
  std::string health_grade;
  std::string recommendation;
};

void to_json(Json& j, const BatteryInfo& b);

// Reads the CSV answer (Node, BatteryStatus, DesignCapacity,
// EstimatedChargeRemaining, FullChargeCapacity, Status). The last battery line
// decides charge and status; the capacity comes from the last line with both
// capacities non-zero.
BatteryInfo parse_battery(std::string_view wmic_output);

// Runs the query; a missing tool reads as no battery. Never fails.
BatteryInfo get_battery_info();

}  // namespace quorvane::probes
